// Error texts shared by several subsystems (the value gate's refusals are in gate_refusal.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

// A message with an optional detail. Shown as "{message}: {detail}", or the message alone when
// there is no detail, or when the not-initialised flag is set and the message says the vault is
// not initialised (the detail would only repeat it).
struct DetailedError {
  std::string message;
  std::optional<std::string> detail;
  bool not_initialized = false;

  std::string display() const;
};

// Platform hooks that this platform does not support.
inline constexpr std::string_view kClipboardBackendUnavailable = "clipboard backend unavailable";
inline constexpr std::string_view kTouchIdBackendUnavailable = "touch id backend unavailable";
// What the hardened-keychain state reader reports for an absent required value.
inline constexpr std::string_view kValueIsMissing = "value is missing";

// The "expected ..." texts that decoding errors of the system's records use.
namespace expected_text {
inline constexpr std::string_view kJournalEntry = "struct JournalEntry";
inline constexpr std::string_view kJournal = "struct Journal";
inline constexpr std::string_view kStoredSession = "struct StoredSession";
inline constexpr std::string_view kStoredIdentity = "struct StoredIdentity";
inline constexpr std::string_view kOAuthRequest = "struct OAuthRequest";
inline constexpr std::string_view kOAuthPendingRecord = "struct OAuthPendingRecord";
inline constexpr std::string_view kLimiterState = "struct LimiterState";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kAnyYamlValue = "any YAML value";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kI64 = "i64";
}  // namespace expected_text

}  // namespace quillbox
