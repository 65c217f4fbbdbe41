#include "cli/frame/value_approvers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "cli/commands/session.hpp"
#include "crypto/hash.hpp"
#include "platform/headless.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kIdentityReadLimit = 16 * 1024 * 1024;

bool terminal_opens_for_reading() {
  int fd = ::open(std::string(kTerminalDevice).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The SHA-256 of the file in hex; nothing when it cannot be read.
std::optional<std::string> file_digest(const std::string& path) {
  auto content = read_file_bounded(path, kIdentityReadLimit);
  if (!content || !*content) return std::nullopt;
  std::string& bytes = **content;
  std::string digest = hex_encode(crypto::sha256(as_bytes(bytes)));
  secure_wipe(bytes.data(), bytes.size());
  return digest;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

TerminalApprover::TerminalApprover(ApproverSource source, PromptDestination destination)
    : destination_(destination) {
  if (const auto* dir = std::get_if<std::string>(&source)) {
    identity_path_ = *dir + "/identity.age";
    return;
  }
  const auto& vault = std::get<VaultStoreSource>(source);
  store_ = vault.store;
  if (vault.identity != nullptr) recipient_ = crypto::identity_to_recipient(*vault.identity);
}

std::optional<core::ApprovalMethod> TerminalApprover::is_available() {
  if (!terminal_opens_for_reading()) return std::nullopt;
  return core::ApprovalMethod::kPassphraseTty;
}

Result<core::ApprovalMethod, GateRefusal> TerminalApprover::approve(
    const core::ApprovalDescription& description, std::chrono::nanoseconds, bool) {
  if (!terminal_opens_for_reading()) return unexpected(GateRefusal::kApprovalUnavailable);

  std::optional<std::string> digest;
  if (store_ == nullptr) digest = file_digest(identity_path_);
  VaultBinding binding{
      store_ != nullptr
          ? decltype(VaultBinding::source)(VaultBinding::AcquiredRoot{store_, recipient_})
          : decltype(VaultBinding::source)(
                VaultBinding::IdentityFile{identity_path_, digest.value_or("")})};

  std::unique_ptr<std::FILE, FileCloser> terminal;
  std::FILE* out = stderr;
  if (destination_ == PromptDestination::kTerminal) {
    terminal.reset(std::fopen(std::string(kTerminalDevice).c_str(), "we"));
    if (!terminal) return unexpected(GateRefusal::kApprovalUnavailable);
    out = terminal.get();
  }

  switch (prompt_unlock_identity(description.lines, out, binding)) {
    case TerminalApproval::kApproved:
      return core::ApprovalMethod::kPassphraseTty;
    case TerminalApproval::kUnavailable:
      return unexpected(GateRefusal::kApprovalUnavailable);
    case TerminalApproval::kDenied:
      break;
  }
  // A file that changed under the prompt is not the user's refusal: they may simply retry.
  if (store_ == nullptr && (!digest || file_digest(identity_path_) != digest)) {
    return unexpected(GateRefusal::kApprovalBusy);
  }
  return unexpected(GateRefusal::kApprovalDenied);
}

std::shared_ptr<core::ValueApprover> make_value_approver(const ApproverSource& source,
                                                         PromptDestination destination) {
  if (platform::detect_headless_environment() || !terminal_opens_for_reading()) {
    return std::make_shared<RefusingApprover>();
  }
  return std::make_shared<TerminalApprover>(source, destination);
}

}  // namespace quillbox::cli
