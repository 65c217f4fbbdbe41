// `device approval-list` and `device approval-revoke`: the command-line side of the approval
// devices' sessions in ".quillbox/device-sessions.json" (the server issues and checks them),
// and the bounded reader the health checks use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/devices/device_sessions.hpp"

namespace quillbox::cli {

struct DeviceApprovalStore {
  std::optional<std::string> path;  // none: never written
  sync::DeviceSessionMap sessions;
};

struct ParsedDeviceSessions {
  sync::DeviceSessionMap sessions;
  bool changed = false;  // legacy plaintext keys were moved to their digests
};

Result<ParsedDeviceSessions, std::string> parse_approval_device_sessions(std::string_view bytes);
Result<DeviceApprovalStore, std::string> load_approval_device_store(
    const std::optional<std::string>& vault_dir, FileOps& ops = real_file_ops());
Result<void, std::string> save_approval_device_store(const DeviceApprovalStore& store,
                                                     FileOps& ops = real_file_ops());

// "2025-01-31T10:00:00Z" shows as "2025-01-31 10:00"; other texts unchanged.
std::string short_device_time(std::string_view text);

struct ApprovalDeviceIo {
  std::function<void(std::string_view)> out;  // standard output when unset
  std::function<void(std::string_view)> err;  // standard error when unset
  // One line of standard input for the confirmation; nothing at its end.
  std::function<std::optional<std::string>()> read_line;
  const SessionClock* clock = &system_clock();
  FileOps* ops = &real_file_ops();
};

Result<void, std::string> run_device_approval_list(const std::string& vault_dir, bool quiet,
                                                   ApprovalDeviceIo io = {});
Result<void, std::string> run_device_approval_revoke(const std::string& vault_dir,
                                                     std::string_view device_id, bool yes,
                                                     bool quiet, ApprovalDeviceIo io = {});

// The health checks' reader: the bytes, or nothing when the file is absent.
Result<std::optional<std::string>, std::string> read_approval_device_store(
    int quillbox_dir_fd, std::string_view path_for_messages, FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
