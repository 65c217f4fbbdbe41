// Who approves a value access on the command line: the person at this computer, by typing the
// vault passphrase on "/dev/tty" (TerminalApprover), or nobody (RefusingApprover) when the
// process is headless or has no terminal. A gate whose vault does not require approval never
// asks either of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/gate/value_gate.hpp"
#include "crypto/age/identities.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kTerminalDevice = "/dev/tty";

// Where the terminal approver writes the lines that say what is asked.
enum class PromptDestination : std::uint8_t { kStandardError, kTerminal };

// An open store and the identity it was unlocked with; both borrowed.
struct VaultStoreSource {
  const store::VaultStore* store = nullptr;
  const crypto::IdentityList* identity = nullptr;
};
// What an approver is bound to: a vault directory (its "identity.age"), or an open store.
using ApproverSource = std::variant<std::string, VaultStoreSource>;

// Never available; every approval is approval_unavailable.
class RefusingApprover final : public core::ValueApprover {
 public:
  std::optional<core::ApprovalMethod> is_available() override { return std::nullopt; }
  Result<core::ApprovalMethod, GateRefusal> approve(const core::ApprovalDescription&,
                                                    std::chrono::nanoseconds, bool) override {
    return unexpected(GateRefusal::kApprovalUnavailable);
  }
};

// Approves when the typed vault passphrase opens the bound identity: the identity file as it was
// when the prompt began (its SHA-256 is taken first), or the store's "identity.age" whose
// identity must have the recipient of the open vault. The first and last lines of the
// description go to the destination; the passphrase is read on the terminal with echo off and
// wiped. The time limit and the fallback flag are not used.
//
// Answers: passphrase_tty; approval_unavailable when the terminal or the destination cannot be
// used; approval_busy when the identity file changed or went away while the user typed;
// approval_denied for a passphrase that is empty or does not open the identity.
class TerminalApprover final : public core::ValueApprover {
 public:
  TerminalApprover(ApproverSource source, PromptDestination destination);

  std::optional<core::ApprovalMethod> is_available() override;
  Result<core::ApprovalMethod, GateRefusal> approve(const core::ApprovalDescription& description,
                                                    std::chrono::nanoseconds time_limit,
                                                    bool allow_device_password) override;

 private:
  std::string identity_path_;  // the identity file, when bound to a directory
  const store::VaultStore* store_ = nullptr;
  std::string recipient_;  // when bound to a store
  PromptDestination destination_;
};

// A RefusingApprover when the process is headless (platform/headless.hpp) or the terminal does
// not open for reading; otherwise a TerminalApprover bound to the source.
std::shared_ptr<core::ValueApprover> make_value_approver(const ApproverSource& source,
                                                         PromptDestination destination);

}  // namespace quillbox::cli
