// Keeping secrets out of text that leaves the system on an agent's behalf: what a child process
// printed, what an outside service answered.
//
// Two filters, both on byte offsets of the text, both merging overlapping finds into one span
// (spans that merely touch stay apart) and replacing each merged span once:
// - redact_secret_values replaces the values the caller knows (those it injected or sent);
// - the built-in CredentialPatternDetector replaces whatever looks like a credential, found by
//   24 regular expressions, card numbers and IBANs only when their check digits hold.
// redact_detected_secrets runs detectors in turn and withholds the whole output when one fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::core {

inline constexpr std::string_view kDefaultValueReplacement = "***";
inline constexpr std::string_view kDefaultPatternReplacement = "[REDACTED]";
inline constexpr std::string_view kWithheldOutput = "[REDACTED: output withheld]";

struct Redacted {
  std::string text;
  std::size_t count = 0;  // merged spans replaced
};

// Limits past which redact_secret_values returns the replacement alone (count 1): no part of
// a text escapes because it was too costly to search.
inline constexpr std::size_t kMaxSecretValues = 1024;
inline constexpr std::size_t kMaxSecretSpans = 4096;
inline constexpr std::uint64_t kMaxComparedBytes = std::uint64_t{1} << 26;

// Every occurrence of the values replaced; values are tried longest first (equal lengths in the
// order given), each scanned left to right without overlapping itself. Empty values are ignored
// and equal ones count once. An empty replacement means "***". An empty text stays empty.
Redacted redact_secret_values(std::string_view text, std::span<const std::string_view> values,
                              std::string_view replacement = kDefaultValueReplacement);

// One detector of redact_detected_secrets.
class RedactionDetector {
 public:
  virtual ~RedactionDetector() = default;
  virtual std::string_view name() const = 0;
  // Whether output may still be shown once this detector's finds were replaced.
  virtual bool allows_partial_output() const = 0;
  virtual Result<Redacted, std::string> redact(std::string_view text) const = 0;
};

// The check a pattern's match must also pass to count.
enum class DetectorCheck : std::uint8_t { kNone, kLuhn, kIban };

// The built-in detector: "credential_pattern", no partial output. Its patterns are compiled
// once per process, on first use, and shared by every copy.
class CredentialPatternDetector final : public RedactionDetector {
 public:
  struct Patterns;

  std::string_view name() const override { return "credential_pattern"; }
  bool allows_partial_output() const override { return false; }
  Result<Redacted, std::string> redact(std::string_view text) const override {
    return redact_matches(text);
  }

  // Each pattern's non-overlapping leftmost-first matches, kept when the pattern's check
  // passes, merged and replaced. Never fails.
  Redacted redact_matches(std::string_view text) const;

  const std::string& replacement() const { return replacement_; }
  void set_replacement(std::string replacement) { replacement_ = std::move(replacement); }

 private:
  friend CredentialPatternDetector build_redaction_detectors();
  explicit CredentialPatternDetector(const Patterns& patterns) : patterns_(&patterns) {}

  const Patterns* patterns_;
  std::string replacement_{kDefaultPatternReplacement};
};

// The built-in detector with the replacement "[REDACTED]".
CredentialPatternDetector build_redaction_detectors();

// The checks, exposed for their tests: 13 to 19 ASCII digits (others ignored) passing Luhn; an
// ISO 13616 account number (spaces dropped, letters upper-cased) passing mod 97.
bool passes_luhn(std::string_view text);
bool passes_iban(std::string_view text);

// Owns its texts, so that a hook may keep events.
struct RedactionEvent {
  std::string detector;
  std::string source;
  std::optional<std::string> label;
  std::size_t count = 0;
  bool allows_partial_output = false;
  bool withheld = false;
};
using RedactionHook = std::function<void(const RedactionEvent&)>;

struct Redactor {
  std::vector<std::unique_ptr<RedactionDetector>> detectors;  // applied in order
  std::string source;
  RedactionHook hook;  // may be empty
};

struct RedactionOptions {
  std::optional<std::string> label;
  // Withhold the whole output when a detector without partial output found something.
  bool withhold_on_finding = false;
};

struct RedactionFinding {
  std::string detector;
  std::size_t count = 0;
  bool allows_partial_output = false;

  friend bool operator==(const RedactionFinding&, const RedactionFinding&) = default;
};

struct RedactionOutcome {
  std::string text;
  std::vector<RedactionFinding> findings;  // detectors that replaced something, in order
  bool withheld = false;
};

// A detector failed: the outcome is kWithheldOutput with no findings; message says why.
struct RedactionFailure {
  RedactionOutcome outcome;
  std::string message;  // "redact: detector {quoted name} failed: {error}"
};

Result<RedactionOutcome, RedactionFailure> redact_detected_secrets(const Redactor& redactor,
                                                                   std::string_view text,
                                                                   const RedactionOptions& options);

}  // namespace quillbox::core
