#include "cli/commands/hardening_commands.hpp"

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "cli/frame/error_report.hpp"
#include "json/writer.hpp"
#include "store/hk/state_record.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kStateNames[] = {"none",    "prepared", "written",        "verified",
                                            "cutover", "complete", "needs_attention"};
constexpr std::string_view kPresenceNames[] = {"migrated", "absent", "declined"};
constexpr std::string_view kRotationNames[] = {"none", "in_progress", "incomplete",
                                               "postcheck_failed"};

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::string canonicalize_existing_prefix(std::string_view path) {
  FileOps& ops = real_file_ops();
  std::string absolute(path);
  if (!absolute.starts_with('/')) {
    if (auto cwd = ops.getcwd()) absolute = join(*cwd, path);
  }
  absolute = clean_path_lexically(absolute);
  // Walk back to the longest prefix that resolves; the rest is appended as written.
  std::string head = absolute, tail;
  while (true) {
    if (auto real = ops.realpath(head)) {
      return tail.empty() ? *real : clean_path_lexically(join(*real, tail));
    }
    std::size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return absolute;
    std::string last = head.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

Result<bool, std::string> check_vault_kind_path(std::string_view home, std::string_view vault,
                                                std::optional<std::string_view> kind) {
  std::string main_vault = canonicalize_existing_prefix(join(home, ".quillbox"));
  std::string agent_vault = canonicalize_existing_prefix(join(home, ".quillbox-agent"));
  std::string target = canonicalize_existing_prefix(vault);
  if (kind == "main") {
    if (target == agent_vault) {
      return unexpected(std::string(
          "--vault-kind main is refused on the canonical agent vault (~/.quillbox-agent)"));
    }
    return false;
  }
  if (kind == "agent") {
    if (target == main_vault) {
      return unexpected(std::string(
          "--vault-kind agent is refused on the canonical main vault (~/.quillbox); use a "
          "separate vault such as ~/.quillbox-agent"));
    }
    return true;
  }
  return target == agent_vault;
}

Result<void, store::hk::HkErrorCode> write_hardening_status(bool json, std::string_view action,
                                                            const std::string& vault_dir) {
  if (action != "status") return unexpected(store::hk::HkErrorCode::kKeychainHardeningUnavailable);
  auto record = store::hk::read_hk_state(vault_dir);
  if (!record) return unexpected(record.error());
  store::hk::StateRecord none;
  none.origin = "unknown";
  const store::hk::StateRecord& r = *record ? **record : none;

  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("generation");
  w.unsigned_integer(r.generation);
  w.key("hardening_state");
  w.string(kStateNames[static_cast<std::size_t>(r.state)]);
  if (json) {
    w.key("legacy_pending");
    w.begin_array();
    for (const std::string& item : r.legacy_pending) w.string(item);
    w.end_array();
    w.key("origin");
    w.string(r.origin);
  } else {
    w.key("legacy_pending_n");
    w.unsigned_integer(r.legacy_pending.size());
  }
  w.key("passphrase_presence");
  w.string(kPresenceNames[static_cast<std::size_t>(r.passphrase_presence)]);
  w.key("presence_slots");
  w.unsigned_integer(r.presence_slots);
  w.key("rotation");
  w.string(kRotationNames[static_cast<std::size_t>(r.rotation.state)]);
  if (json) {
    w.key("schema_version");
    w.integer(1);
  }
  w.end_object();
  write_stdout(w.take() + "\n");
  return {};
}

}  // namespace quillbox::cli
