// The `device` commands that bring devices into a vault and take them out again: pair, join and
// add prepare a new device; accept shares every entry with it; revoke takes a device's access
// away; list shows the registry and the recipients no registered device accounts for. The steps
// are in sync/devices/; these bodies call them in order and print what they return.
//
// Each takes the vault directory the frame resolved; its error text goes to finish_device.
#pragma once

#include <string>
#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli {

// The registered devices and unmanaged recipients as text, JSON (--json or --output json) or
// YAML (--output yaml); nothing under --quiet.
CommandResult device_list(const std::string& vault, std::string_view output, bool json, bool quiet);

// A new vault for this device from an invitation: cloned from origin and read from its invite
// artifact (`join <remote-url> <token>`), or read from a copied file (`join --pairing-file`).
// The answer goes back as the response artifact or as a response file.
CommandResult device_join(const std::string& vault, const tree::Device::Join& record, bool quiet);

// `add --pair <token:publickey>`: the manual form of join; writes a "joined" response file.
CommandResult device_add(const std::string& vault, const tree::Device::Add& record);

// A new pairing token and its invitation: a pairing file, and over git the invite artifact.
CommandResult device_pair(const std::string& vault, bool quiet);

// The joining device's response found and checked, its key added to "recipients.txt", every
// entry re-encrypted, the result committed and delivered.
CommandResult device_accept(const std::string& vault, std::string_view token, bool quiet);

// The device taken out of the registry and "recipients.txt", every entry re-encrypted.
CommandResult device_revoke(const std::string& vault, std::string_view name, bool yes, bool quiet);

}  // namespace quillbox::cli
