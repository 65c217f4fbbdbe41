// The action of a policy rule. A word outside the four known actions is kept exactly as written,
// so that it can be shown back to the user and refused by validation rather than guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox::core {

enum class PolicyActionKind : std::uint8_t {
  kAllow,
  kDeny,
  kPrompt,
  kRequireBiometry,
  kUnrecognised,
};

class PolicyAction {
 public:
  // The unrecognised action with the empty text: what a rule without an action holds.
  PolicyAction() = default;
  static PolicyAction allow() { return PolicyAction(PolicyActionKind::kAllow); }
  static PolicyAction deny() { return PolicyAction(PolicyActionKind::kDeny); }
  static PolicyAction prompt() { return PolicyAction(PolicyActionKind::kPrompt); }
  static PolicyAction require_biometry() {
    return PolicyAction(PolicyActionKind::kRequireBiometry);
  }
  // "allow", "deny", "prompt", "require_biometry" compared exactly (case included); any other
  // word, "Allow" and "" among them, is the unrecognised action holding it.
  static PolicyAction from_text(std::string_view text);

  PolicyActionKind kind() const { return kind_; }
  bool is_recognised() const { return kind_ != PolicyActionKind::kUnrecognised; }
  // The action's word; for an unrecognised action the text it was read from.
  std::string_view text() const;

  friend bool operator==(const PolicyAction&, const PolicyAction&) = default;

 private:
  explicit PolicyAction(PolicyActionKind kind) : kind_(kind) {}

  PolicyActionKind kind_ = PolicyActionKind::kUnrecognised;
  std::string unrecognised_;
};

}  // namespace quillbox::core
