#include "mcp/guards/approval_gate.hpp"

#include <unistd.h>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

constexpr char kEsc = 0x1b;

bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

// The length of the CSI or OSC sequence at text[i] (an ESC), or 0 when none starts there.
std::size_t escape_length(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return 0;
  if (text[i + 1] == '[') {
    std::size_t j = i + 2;
    while (j < text.size() &&
           ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == '[')) {
      ++j;
    }
    if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7e) return j + 1 - i;
    return 0;
  }
  if (text[i + 1] == ']') {
    for (std::size_t j = i + 2; j < text.size(); ++j) {
      if (text[j] == '\a' || text[j] == '\\') return j + 1 - i;
    }
  }
  return 0;
}

std::string current_directory() {
  std::string buffer(4096, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return utf8_lossy(std::string_view(buffer.c_str()));
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

// The question the tool's row asks; a tool without one is asked as a deletion.
WriteQuestion write_question(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  return row ? row->write_question : WriteQuestion::kNone;
}

}  // namespace

std::string strip_terminal_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == kEsc) {
      if (std::size_t length = escape_length(text, i); length != 0) {
        i += length;
        continue;
      }
    }
    if (!is_control(static_cast<unsigned char>(text[i]))) out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string remember_key(std::string_view agent, std::string_view tool, std::string_view path) {
  return std::string(agent) + ":" + std::string(tool) + ":" + normalize_entry_path(path);
}

std::string approval_details(std::string_view tool, std::string_view entry_path,
                             std::optional<std::string_view> field) {
  std::string path = strip_terminal_controls(entry_path);
  switch (write_question(tool)) {
    case WriteQuestion::kStoreValue:
      return std::string(tool) + " for " + path;
    case WriteQuestion::kSetField: {
      std::string stripped = field ? strip_terminal_controls(*field) : std::string();
      if (!stripped.empty()) return "set field on " + path + " field " + stripped;
      return "set field on " + path;
    }
    case WriteQuestion::kCopy:
      return "copy password from " + path + " to clipboard";
    case WriteQuestion::kDelete:
    case WriteQuestion::kNone:
      break;
  }
  return "delete entry on " + path;
}

void forget_remembered_approvals(RuntimeGuards& guards) {
  auto guard = guards.remembered.mutex.lock();
  guards.remembered.keys.clear();
}

Result<void, std::string> gate_tool_approval(RuntimeGuards& guards, std::string_view tool,
                                             std::string_view entry_path,
                                             std::optional<std::string_view> field,
                                             std::string_view approval_mode) {
  const ToolAuditContext& audit = guards.audit;
  std::string name(tool);
  auto record = [&](std::string_view step, bool ok) {
    append_tool_audit_record(audit, "approval." + name + "." + std::string(step), entry_path, ok);
  };

  if (approval_mode == "none" || approval_mode == "auto") return {};
  if (approval_mode == "deny") {
    record("denied", false);
    return unexpected(name + " denied: approval mode is 'deny'");
  }
  if (approval_mode != "prompt") {
    record("denied", false);
    return unexpected(name + " denied: unknown approval mode " + quote_go_string(approval_mode));
  }

  if (!guards.dialog || !guards.dialog->terminal_is_available()) {
    record("denied", false);
    return unexpected(name + " requires approval but no TTY or GUI dialog available");
  }
  // A copy's approval may be remembered for the runtime's life; no other is.
  const bool copy = write_question(tool) == WriteQuestion::kCopy;
  std::optional<std::string> key;
  if (copy) {
    key = remember_key(audit.agent_name, tool, entry_path);
    bool remembered = false;
    {
      auto guard = guards.remembered.mutex.lock();
      remembered = !guard.poisoned() && guards.remembered.keys.contains(*key);
    }
    if (remembered) {
      record("remembered", true);
      return {};
    }
  }
  record("requested", true);

  platform::ApprovalPromptRequest request;
  request.operation = name;
  request.details = approval_details(tool, entry_path, field);
  request.agent = audit.agent_name;
  request.directory = current_directory();
  request.timeout =
      guards.approval_timeout.count() == 0 ? std::chrono::seconds(30) : guards.approval_timeout;
  request.secrets_accessed = guards.approvals_granted.load(std::memory_order_acquire);
  request.allow_remember = copy;
  request.risk = copy ? platform::RiskLevel::kHigh : platform::RiskLevel::kCritical;

  auto answer = guards.dialog->ask(request);
  if (!answer) return unexpected(name + " approval failed: " + answer.error().text());
  if (!answer->approved) {
    record("denied", false);
    return unexpected(name + " denied: user did not approve");
  }
  if (answer->remember && key) {
    {
      auto guard = guards.remembered.mutex.lock();
      if (!guard.poisoned()) guards.remembered.keys.insert(*key);
    }
    record("remembered", true);
  }
  guards.approvals_granted.fetch_add(1, std::memory_order_acq_rel);
  record("granted", true);
  return {};
}

}  // namespace quillbox::mcp
