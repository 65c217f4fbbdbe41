#include "sync/devices/device_list.hpp"

#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "sync/devices/device_registry.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/recipients_file.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::sync {
namespace {

// JSON's line and paragraph separators, which some JavaScript readers take for line breaks.
std::string escape_separators(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\u2028") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (json.compare(i, 3, "\u2029") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace

std::string format_rfc3339_seconds(const GoTime& time) {
  GoTime whole = time;
  whole.nanosecond = 0;
  return format_rfc3339_nano(whole);
}

Result<DeviceListing, std::string> build_device_listing(std::string_view vault, FileOps& ops) {
  auto devices = load_device_registry(vault, ops);
  if (!devices) return unexpected("list devices: " + devices.error().display());
  DeviceListing listing;
  for (const Device& device : *devices) {
    ListedDevice listed{device.name, device.public_key, format_rfc3339_seconds(device.added_at),
                        std::nullopt};
    if (device.last_seen) listed.last_seen = format_rfc3339_seconds(*device.last_seen);
    listing.devices.push_back(std::move(listed));
  }
  auto lines = read_recipients_file(vault, ops);
  if (!lines) return listing;
  for (std::string& line : *lines) {
    bool managed = false;
    for (const Device& device : *devices) managed = managed || device.public_key == line;
    if (!managed) listing.unmanaged_recipients.push_back(std::move(line));
  }
  return listing;
}

std::string render_device_list_text(const DeviceListing& listing) {
  std::string out;
  if (listing.devices.empty()) {
    out += "No devices registered.\n";
    if (!listing.unmanaged_recipients.empty()) out += "\n";
  } else {
    out += "Devices (" + std::to_string(listing.devices.size()) + "):\n\n";
    for (const ListedDevice& device : listing.devices) {
      out += "  " + device.name + "\n    Public Key: " + shorten_for_display(device.public_key);
      out += "\n    Added:      " + device.added_at +
             "\n    Last Seen:  " + device.last_seen.value_or("never") + "\n\n";
    }
  }
  if (!listing.unmanaged_recipients.empty()) {
    out += "Unmanaged recipients in recipients.txt:\n";
    for (const std::string& recipient : listing.unmanaged_recipients) {
      out += "  " + shorten_for_display(recipient) + "\n";
    }
    if (!listing.devices.empty()) out += "\n";
  }
  return out;
}

std::string render_device_list_json(const DeviceListing& listing) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("count");
  w.unsigned_integer(listing.devices.size());
  w.key("devices");
  w.begin_array();
  for (const ListedDevice& device : listing.devices) {
    w.begin_object();
    w.key("name");
    w.string(device.name);
    w.key("public_key");
    w.string(device.public_key);
    w.key("added_at");
    w.string(device.added_at);
    if (device.last_seen) {
      w.key("last_seen");
      w.string(*device.last_seen);
    }
    w.end_object();
  }
  w.end_array();
  if (!listing.unmanaged_recipients.empty()) {
    w.key("unmanaged_recipients");
    w.begin_array();
    for (const std::string& recipient : listing.unmanaged_recipients) w.string(recipient);
    w.end_array();
  }
  w.end_object();
  return escape_separators(w.take()) + "\n";
}

std::string render_device_list_yaml(const DeviceListing& listing) {
  json::GoSequence devices;
  for (const ListedDevice& device : listing.devices) {
    json::GoMapping members = {{"name", json::GoValue::string(device.name)},
                               {"public_key", json::GoValue::string(device.public_key)},
                               {"added_at", json::GoValue::string(device.added_at)}};
    if (device.last_seen)
      members.emplace_back("last_seen", json::GoValue::string(*device.last_seen));
    devices.push_back(json::GoValue::mapping(std::move(members)));
  }
  json::GoMapping document = {
      {"count", json::GoValue::integer(static_cast<std::int64_t>(listing.devices.size()))},
      {"devices", json::GoValue::sequence(std::move(devices))}};
  if (!listing.unmanaged_recipients.empty()) {
    json::GoSequence unmanaged;
    for (const std::string& recipient : listing.unmanaged_recipients) {
      unmanaged.push_back(json::GoValue::string(recipient));
    }
    document.emplace_back("unmanaged_recipients", json::GoValue::sequence(std::move(unmanaged)));
  }
  return yaml::to_go_yaml_string(json::GoValue::mapping(std::move(document)));
}

}  // namespace quillbox::sync
