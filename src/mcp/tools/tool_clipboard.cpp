#include "mcp/tools/tool_clipboard.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include "mcp/guards/approval.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/runtime/value_release.hpp"
#include "mcp/runtime/vault_dispatch.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "platform/clipboard_clear.hpp"

namespace quillbox::mcp {
namespace {

// The message channel between a copy and its clear worker: one message, or none ever.
struct ClearChannel {
  std::mutex mutex;
  std::condition_variable wake;
  bool messaged = false;

  void send() {
    std::lock_guard lock(mutex);
    messaged = true;
    wake.notify_all();
  }
};

void clear_worker(std::shared_ptr<ClearChannel> channel, std::int64_t delay_seconds,
                  std::shared_ptr<std::atomic<bool>> cleared,
                  std::shared_ptr<platform::Clipboard> clipboard,
                  std::optional<platform::PendingClearSlot> slot, std::uint64_t list_id) {
  bool message = false;
  {
    std::unique_lock lock(channel->mutex);
    constexpr std::int64_t kMaxWait = std::numeric_limits<std::int64_t>::max() / 1000000000;
    if (delay_seconds >= kMaxWait) {
      channel->wake.wait(lock, [&] { return channel->messaged; });
    } else {
      channel->wake.wait_for(lock, std::chrono::seconds(delay_seconds),
                             [&] { return channel->messaged; });
    }
    message = channel->messaged;
  }
  if (!message && !cleared->exchange(true)) (void)clipboard->clear();
  // The slot disarms itself when it goes; a list entry is removed here.
  slot.reset();
  if (list_id != 0) platform::unregister_pending_clipboard_clear(list_id);
}

}  // namespace

void schedule_clipboard_clear(StoreRuntime& runtime) {
  std::int64_t delay = runtime.config().clipboard_clear_seconds;
  std::shared_ptr<platform::Clipboard> clipboard = runtime.config().clipboard;
  if (delay < 1 || !clipboard) return;
  auto channel = std::make_shared<ClearChannel>();
  {
    std::lock_guard lock(runtime.clear_mutex);
    if (runtime.cancel_pending_clear) runtime.cancel_pending_clear();
    runtime.cancel_pending_clear = [channel] { channel->send(); };
  }
  auto cleared = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t list_id = 0;
  std::function<void()> wake = [channel] { channel->send(); };
  std::optional<platform::PendingClearSlot> slot =
      platform::signal_router_state() ? platform::register_pending_clear_slot(wake, cleared)
                                      : std::nullopt;
  if (!slot) list_id = platform::register_pending_clipboard_clear(wake, cleared, clipboard);
  std::thread(clear_worker, std::move(channel), delay, std::move(cleared), std::move(clipboard),
              std::move(slot), list_id)
      .detach();
}

Result<std::int64_t, std::string> copy_totp_to_clipboard(StoreRuntime& runtime,
                                                         std::string_view text) {
  std::shared_ptr<platform::Clipboard> clipboard = runtime.config().clipboard;
  if (!clipboard) return unexpected(std::string("clipboard copy failed: clipboard not available"));
  auto copied = clipboard->copy(as_bytes(text));
  if (!copied) return unexpected("clipboard copy failed: " + copied.error().text());
  schedule_clipboard_clear(runtime);
  return runtime.config().clipboard_clear_seconds;
}

ToolCallOutcome copy_entry_to_clipboard(StoreRuntime& runtime, const json::JsonValue& arguments,
                                        const ApprovedReadSet* approved) {
  constexpr std::string_view kTool = "copy_to_clipboard";
  auto request = check_clipboard_request(runtime.facts(), arguments);
  if (!request) {
    ToolCallOutcome& refusal = request.error();
    if (!refusal) {
      auto path = arguments.is_object() ? arguments.as_object().find("path") : nullptr;
      runtime.audit_record(
          kTool, path && path->is_string() ? path->as_string() : "<clipboard-denied>", false);
    } else {
      runtime.audit_record(kTool, "<invalid>", false);
    }
    return std::move(refusal);
  }
  const std::string& path = request->path;
  std::string mode = runtime.approval_mode();
  if (!approved_by_person(approved)) {
    if (runtime.config().approval_queue && mode == "prompt") {
      runtime.audit_record("approval.copy_to_clipboard.requested", path, true);
      auto granted = request_approval_and_wait(runtime.config().approval_queue.get(),
                                               runtime.config().facts.agent_name, kTool, path,
                                               "copy password to clipboard");
      if (!granted) {
        if (granted.error().refused()) {
          runtime.audit_record("approval.copy_to_clipboard.denied", path, false);
        }
        return call_failure(std::move(granted.error().message));
      }
      runtime.guards().approvals_granted.fetch_add(1);
      runtime.audit_record("approval.copy_to_clipboard.granted", path, true);
    } else if (auto gate = gate_tool_approval(runtime.guards(), kTool, path, std::nullopt, mode);
               !gate) {
      return call_failure(std::move(gate.error()));
    }
  }
  auto fail = [&](ToolCallOutcome outcome) {
    runtime.audit_record(kTool, path, false);
    return outcome;
  };
  if (!approved) {
    auto record = runtime.adapter().load_entry_record_for_tool(path);
    if (record && !*record) return fail(ToolResult::error("Entry \"\" not found"));
    return fail(std::move(require_approved_call(nullptr, kTool).error()));
  }
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, path);
  if (!read) return fail(call_failure("read entry: " + read.error()));
  if (!*read) return fail(ToolResult::error("Entry \"\" not found"));
  const json::JsonValue* password = (*read)->entry.data.find("password");
  if (!password) return fail(ToolResult::error("password field not found"));
  if (!password->is_string()) return fail(ToolResult::error("password field is not a string"));
  if (!runtime.config().clipboard) {
    return fail(ToolResult::error("clipboard copy failed: clipboard backend unavailable"));
  }
  if (auto copied = runtime.config().clipboard->copy(as_bytes(password->as_string())); !copied) {
    return fail(ToolResult::error("clipboard copy failed: " + copied.error().text()));
  }
  schedule_clipboard_clear(runtime);
  runtime.audit_record(kTool, path, true);
  return ToolResult::success(kToolSuccessJson);
}

}  // namespace quillbox::mcp
