// `device list` below its command body: the registered devices, the recipients of
// "recipients.txt" that no registered device accounts for, and the three output forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

struct ListedDevice {
  std::string name;
  std::string public_key;
  std::string added_at;                  // format_rfc3339_seconds
  std::optional<std::string> last_seen;  // the same, or nothing
};

struct DeviceListing {
  std::vector<ListedDevice> devices;  // registry order
  // Lines of "recipients.txt" (file order, repeats kept) that match no device's key.
  std::vector<std::string> unmanaged_recipients;
};

// "list devices: {}" when the registry does not read; an unreadable "recipients.txt" counts as
// empty.
Result<DeviceListing, std::string> build_device_listing(std::string_view vault,
                                                        FileOps& ops = real_file_ops());

// format_rfc3339_nano without the fraction of a second.
std::string format_rfc3339_seconds(const GoTime& time);

// "Devices ({}):" with a block per device, or "No devices registered.", then the unmanaged
// recipients.
std::string render_device_list_text(const DeviceListing& listing);
// One compact line and "\n": {"count":..,"devices":[..],"unmanaged_recipients":[..]} (the last
// only when there are any), U+2028 and U+2029 escaped.
std::string render_device_list_json(const DeviceListing& listing);
// Go's YAML layout with four-space indentation; the times always double-quoted.
std::string render_device_list_yaml(const DeviceListing& listing);

}  // namespace quillbox::sync
