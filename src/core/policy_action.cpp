#include "core/policy_action.hpp"

#include <array>

namespace quillbox::core {
namespace {

// Indexed by PolicyActionKind.
constexpr std::array<std::string_view, 4> kWords = {"allow", "deny", "prompt", "require_biometry"};

}  // namespace

PolicyAction PolicyAction::from_text(std::string_view text) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == text) return PolicyAction(static_cast<PolicyActionKind>(i));
  }
  PolicyAction action;
  action.unrecognised_ = std::string(text);
  return action;
}

std::string_view PolicyAction::text() const {
  if (kind_ == PolicyActionKind::kUnrecognised) return unrecognised_;
  return kWords[static_cast<std::size_t>(kind_)];
}

}  // namespace quillbox::core
