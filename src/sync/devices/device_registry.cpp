#include "sync/devices/device_registry.hpp"

#include <algorithm>
#include <limits>

#include "base/gcc_false_positives.hpp"
#include "base/go_quote.hpp"
#include "json/go_decode_errors.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "store/store_error.hpp"
#include "sync/devices/pairing_file.hpp"

namespace quillbox::sync {
namespace {

using json::JsonKind;
using json::JsonValue;
using json::OrderedJson;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

DeviceRegistryError parse_error(std::string text) {
  return {DeviceRegistryErrorKind::kParse, {}, std::move(text)};
}
DeviceRegistryError time_error(const PairingArtifactError& error) {
  return {DeviceRegistryErrorKind::kTime, {}, error.display()};
}
DeviceRegistryError io_error(SafeFileError error) {
  return {DeviceRegistryErrorKind::kIo, std::move(error), {}};
}

std::string registry_path(std::string_view root) {
  return store::join_vault_path(root, kDeviceRegistryPath);
}

Result<std::string, DeviceRegistryError> time_text(const GoTime& time) {
  auto in_range = check_go_time_range(time);
  if (!in_range) return unexpected(time_error(in_range.error()));
  return format_rfc3339_nano(time);
}

// One member: a string (or null, which leaves the field alone), else the type error.
Result<const std::string*, DeviceRegistryError> string_member(const json::JsonObject& object,
                                                              std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_string()) {
    return unexpected(parse_error("cannot unmarshal a non-string into Device." + std::string(key)));
  }
  return &value->as_string();
}

Result<std::optional<GoTime>, DeviceRegistryError> time_member(const json::JsonObject& object,
                                                               std::string_view key) {
  const std::string* text = TRY(string_member(object, key));
  if (text == nullptr) return std::optional<GoTime>();
  auto time = parse_rfc3339_time(*text);
  if (!time) return unexpected(time_error(PairingArtifactError::time_text(time.error())));
  return std::optional<GoTime>(*time);
}

Result<Device, DeviceRegistryError> read_device(const JsonValue& value) {
  if (!value.is_object()) {
    return unexpected(parse_error("cannot unmarshal a non-object into a device"));
  }
  const json::JsonObject& object = value.as_object();
  Device device;
  if (const std::string* name = TRY(string_member(object, "name"))) device.name = *name;
  if (const std::string* key = TRY(string_member(object, "public_key"))) device.public_key = *key;
  if (auto added = TRY(time_member(object, "added_at"))) device.added_at = *added;
  device.last_seen = TRY(time_member(object, "last_seen"));
  return device;
}

}  // namespace

std::string DeviceRegistryError::display() const {
  switch (kind) {
    case DeviceRegistryErrorKind::kIo:
      return "device registry: " + io.text();
    case DeviceRegistryErrorKind::kParse:
    case DeviceRegistryErrorKind::kTime:
      return "parse devices file: " + text;
    case DeviceRegistryErrorKind::kNotFound:
      return "device " + quote_debug_string(text) + " not found";
  }
  return text;
}

Result<std::string, DeviceRegistryError> render_device_registry(std::span<const Device> devices) {
  OrderedJson::Items items;
  items.reserve(devices.size());
  for (const Device& device : devices) {
    OrderedJson::Members members;
    members.emplace_back("name", OrderedJson::leaf(device.name));
    members.emplace_back("public_key", OrderedJson::leaf(device.public_key));
    members.emplace_back("added_at", OrderedJson::leaf(TRY(time_text(device.added_at))));
    if (device.last_seen) {
      members.emplace_back("last_seen", OrderedJson::leaf(TRY(time_text(*device.last_seen))));
    }
    items.push_back(OrderedJson::object(std::move(members)));
  }
  std::string out;
  json::write_go_json_indented(OrderedJson::list(std::move(items)), 0, out);
  return out;
}

Result<std::vector<Device>, DeviceRegistryError> parse_device_registry(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return unexpected(parse_error(parsed.error().text()));
  std::vector<Device> devices;
  if (parsed->is_null()) return devices;
  if (!parsed->is_array()) {
    return unexpected(parse_error("cannot unmarshal " +
                                  std::string(json::go_json_kind_name(parsed->kind())) +
                                  " into a device array"));
  }
  for (const JsonValue& element : parsed->as_array()) devices.push_back(TRY(read_device(element)));
  return devices;
}

Result<std::vector<Device>, DeviceRegistryError> load_device_registry(std::string_view vault_root,
                                                                      FileOps& ops) {
  auto bytes = read_file_bounded(registry_path(vault_root), kNoLimit, ops);
  if (!bytes) return unexpected(io_error(std::move(bytes).error()));
  if (!*bytes) return std::vector<Device>();
  return parse_device_registry(**bytes);
}

Result<void, DeviceRegistryError> save_device_registry(std::string_view vault_root,
                                                       std::span<const Device> devices,
                                                       FileOps& ops) {
  std::string text = TRY(render_device_registry(devices));
  auto dir = ensure_private_dir(store::join_vault_path(vault_root, ".quillbox"), ops);
  if (!dir) return unexpected(io_error(SafeFileError::from(std::move(dir).error())));
  auto written = write_file_atomic(registry_path(vault_root), text, ops);
  if (!written) return unexpected(io_error(std::move(written).error()));
  return {};
}

Result<std::optional<Device>, DeviceRegistryError> find_registered_device(
    std::string_view vault_root, std::string_view name, FileOps& ops) {
  std::vector<Device> devices = TRY(load_device_registry(vault_root, ops));
  for (Device& device : devices) {
    if (device.name == name) return std::optional<Device>(std::move(device));
  }
  return std::optional<Device>();
}

// g++ 12 -O3: the error text inside the returned Result (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
Result<void, DeviceRegistryError> remove_registered_device(std::string_view vault_root,
                                                           std::string_view name, FileOps& ops) {
  std::vector<Device> devices = TRY(load_device_registry(vault_root, ops));
  std::size_t before = devices.size();
  std::erase_if(devices, [&](const Device& device) { return device.name == name; });
  if (devices.size() == before) {
    return unexpected(
        DeviceRegistryError{DeviceRegistryErrorKind::kNotFound, {}, std::string(name)});
  }
  return save_device_registry(vault_root, devices, ops);
}

Result<std::string, DeviceRegistryError> register_device(std::string_view vault_root,
                                                         std::string_view name,
                                                         std::string_view public_key,
                                                         const GoTime& added_at, FileOps& ops) {
  std::vector<Device> devices = TRY(load_device_registry(vault_root, ops));
  auto taken = [&](std::string_view candidate) {
    return std::ranges::any_of(devices,
                               [&](const Device& device) { return device.name == candidate; });
  };
  std::string unique(name);
  for (int n = 2; taken(unique); ++n) unique = std::string(name) + "-" + std::to_string(n);
  devices.push_back(Device{unique, std::string(public_key), added_at, std::nullopt});
  TRY(save_device_registry(vault_root, devices, ops));
  return unique;
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

}  // namespace quillbox::sync
