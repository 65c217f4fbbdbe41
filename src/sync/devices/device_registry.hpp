// The device registry ".quillbox/devices.json": the devices that share a vault, by name, with
// their public age recipient and times.
//
// The file is a JSON array written in Go's indented layout (two-space indent, no final line
// feed; "[]" when empty) and read with Go's rules for a list of records, so the earlier tool's
// files and ours are the same bytes:
//
//   [
//     {
//       "name": "laptop",
//       "public_key": "age1…",
//       "added_at": "2025-01-31T10:00:00Z",
//       "last_seen": "2025-02-01T08:00:00Z"
//     }
//   ]
//
// The registry is this device's own record (it never leaves the device); `device accept`
// registers the device it lets in, and "recipients.txt" (which travels with the vault) holds the
// keys. Neither takes the vault lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kDeviceRegistryPath = ".quillbox/devices.json";

struct Device {
  std::string name;        // the key devices are found by (exact comparison)
  std::string public_key;  // an age recipient text; not checked when read
  GoTime added_at;         // Go's zero time when the file gives none
  std::optional<GoTime> last_seen;

  friend bool operator==(const Device&, const Device&) = default;
};

enum class DeviceRegistryErrorKind : std::uint8_t {
  kIo,        // "device registry: {file error}"
  kParse,     // "parse devices file: {text}"
  kTime,      // "parse devices file: {time error}"
  kNotFound,  // "device {quoted name} not found"
};

struct DeviceRegistryError {
  DeviceRegistryErrorKind kind = DeviceRegistryErrorKind::kParse;
  SafeFileError io;  // kIo
  std::string text;  // kParse, kTime: the text; kNotFound: the name

  std::string display() const;
};

// The registry's bytes; a time Go cannot marshal is the time kind.
Result<std::string, DeviceRegistryError> render_device_registry(std::span<const Device> devices);
// The devices of a registry text (a top-level null is no devices).
Result<std::vector<Device>, DeviceRegistryError> parse_device_registry(std::string_view text);

// The devices in file order; a missing file is an empty registry.
Result<std::vector<Device>, DeviceRegistryError> load_device_registry(
    std::string_view vault_root, FileOps& ops = real_file_ops());
// Creates ".quillbox" (0700) when missing and replaces the file atomically.
Result<void, DeviceRegistryError> save_device_registry(std::string_view vault_root,
                                                       std::span<const Device> devices,
                                                       FileOps& ops = real_file_ops());
// The first device of that name, or nothing.
Result<std::optional<Device>, DeviceRegistryError> find_registered_device(
    std::string_view vault_root, std::string_view name, FileOps& ops = real_file_ops());
// Drops every device of that name and saves the rest; none: the not-found kind, nothing written.
Result<void, DeviceRegistryError> remove_registered_device(std::string_view vault_root,
                                                           std::string_view name,
                                                           FileOps& ops = real_file_ops());

// Appends the device and saves; a name already registered gets "-2", "-3", ... so that revoking
// by name finds exactly this device. The name registered.
Result<std::string, DeviceRegistryError> register_device(std::string_view vault_root,
                                                         std::string_view name,
                                                         std::string_view public_key,
                                                         const GoTime& added_at,
                                                         FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
