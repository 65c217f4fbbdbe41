#include "core/redaction.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/go_quote.hpp"
#include "base/panic.hpp"

namespace quillbox::core {

struct CredentialPatternDetector::Patterns {
  struct Entry {
    std::unique_ptr<const re2::RE2> regex;
    DetectorCheck check;
  };
  std::vector<Entry> entries;
  // All patterns in one automaton: one pass over a text tells which patterns match at all, so
  // that a text without credentials costs one scan instead of 24.
  std::unique_ptr<re2::RE2::Set> any;
};

namespace {

struct Span {
  std::size_t start;  // bytes, half-open
  std::size_t end;
};

// The built-in patterns, in the order findings are looked for. "\b" and "\d" are ASCII in RE2,
// as the patterns need; the texts are matched as Latin-1 so that every byte is a character
// (a byte that is not UTF-8 cannot hide a credential from a negated class), which on UTF-8 text
// finds exactly what matching by code points finds: every pattern starts and ends at ASCII.
struct PatternSource {
  const char* regex;
  DetectorCheck check;
};
constexpr PatternSource kPatterns[] = {
    // AWS access key identifier.
    {R"(\bAKIA[0-9A-Z]{16}\b)", DetectorCheck::kNone},
    // A 40-character secret such as an AWS secret access key.
    {R"(\b[A-Za-z0-9/+=]{40}\b)", DetectorCheck::kNone},
    // GitHub personal access, OAuth access and server-to-server tokens.
    {R"(\bghp_[A-Za-z0-9]{36,251}\b)", DetectorCheck::kNone},
    {R"(\bgho_[A-Za-z0-9]{36,251}\b)", DetectorCheck::kNone},
    {R"(\bghs_[A-Za-z0-9]{36,251}\b)", DetectorCheck::kNone},
    // Stripe live and test secret keys.
    {R"(\bsk_live_[A-Za-z0-9]{24,}\b)", DetectorCheck::kNone},
    {R"(\bsk_test_[A-Za-z0-9]{24,}\b)", DetectorCheck::kNone},
    // Slack tokens and incoming-webhook addresses.
    {R"(\bxox[baprs]-[A-Za-z0-9-]+\b)", DetectorCheck::kNone},
    {R"(\bhttps://hooks\.slack\.[a-z]+/services/T\w+/B\w+/\w+\b)", DetectorCheck::kNone},
    // OpenAI-style secret keys.
    {R"(\bsk-[A-Za-z0-9]{20,}-[A-Za-z0-9]{10,}\b)", DetectorCheck::kNone},
    // Key assignments in configuration text.
    {R"(\bapi[_-]?key[\t\n\f\r ]*[:=][\t\n\f\r ]*['"]?[a-zA-Z0-9_-]{16,}['"]?\b)",
     DetectorCheck::kNone},
    {R"(\bsecret[_-]?key[\t\n\f\r ]*[:=][\t\n\f\r ]*['"]?[a-zA-Z0-9_-]{16,}['"]?\b)",
     DetectorCheck::kNone},
    // A URL with a user name and password.
    {R"(\b[a-zA-Z]+://[^:]+:[^@]+@[^\t\n\f\r ]+\b)", DetectorCheck::kNone},
    // The BEGIN line of a PEM private key (the body is caught by nothing shorter).
    {R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----)", DetectorCheck::kNone},
    {R"(\bssh-rsa[\t\n\f\r ]+[A-Za-z0-9+/=]{100,}\b)", DetectorCheck::kNone},
    // A JSON web token.
    {R"(\beyJ[a-zA-Z0-9_-]*\.eyJ[a-zA-Z0-9_-]*\.[a-zA-Z0-9_-]*\b)", DetectorCheck::kNone},
    // An e-mail address.
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", DetectorCheck::kNone},
    // A payment card number.
    {R"(\b(?:\d[ -]*?){13,16}\b)", DetectorCheck::kLuhn},
    // An IBAN.
    {R"(\b[A-Z]{2}\d{2}[A-Z0-9]{1,30}\b)", DetectorCheck::kIban},
    // A telephone number.
    {R"(\b(?:\+?\d{1,3}[-. ]?)?\(?\d{2,4}\)?[-. ]?\d{2,4}[-. ]?\d{4,9}\b)", DetectorCheck::kNone},
    // An HTTP bearer token.
    {R"(\bBearer[\t\n\f\r ]+[A-Za-z0-9\-._~+/]+={0,2}\b)", DetectorCheck::kNone},
    // An AWS temporary session token.
    {R"(\bFwoGZXIvYXdzE[A-Za-z0-9_/+=]{100,}\b)", DetectorCheck::kNone},
    // A US social security number.
    {R"(\b\d{3}-\d{2}-\d{4}\b)", DetectorCheck::kNone},
    // An IPv4 address.
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", DetectorCheck::kNone},
};
static_assert(std::size(kPatterns) == 24);

const CredentialPatternDetector::Patterns& compiled_patterns() {
  // Compiled on first use, never at start-up; never destroyed, so a thread still redacting at
  // exit cannot see them go.
  static const CredentialPatternDetector::Patterns* const patterns = [] {
    auto* out = new CredentialPatternDetector::Patterns;
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    out->any = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
    for (const PatternSource& source : kPatterns) {
      auto regex = std::make_unique<const re2::RE2>(source.regex, options);
      if (!regex->ok() || out->any->Add(source.regex, nullptr) < 0) {
        panic("built-in redaction regex does not compile");
      }
      out->entries.push_back({std::move(regex), source.check});
    }
    if (!out->any->Compile()) panic("built-in redaction regex set does not compile");
    return out;
  }();
  return *patterns;
}

bool passes_check(DetectorCheck check, std::string_view match) {
  switch (check) {
    case DetectorCheck::kNone:
      return true;
    case DetectorCheck::kLuhn:
      return passes_luhn(match);
    case DetectorCheck::kIban:
      return passes_iban(match);
  }
  return true;
}

// Orders spans by start and replaces each merged run once. Overlapping spans merge; touching
// ones stay apart, so adjacent finds show as adjacent replacements.
Redacted replace_spans(std::string_view text, std::vector<Span>& spans,
                       std::string_view replacement) {
  if (spans.empty()) return {std::string(text), 0};
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  Redacted out;
  std::size_t copied = 0;
  for (const Span& span : merged) {
    out.text.append(text.substr(copied, span.start - copied));
    out.text.append(replacement);
    copied = span.end;
  }
  out.text.append(text.substr(copied));
  out.count = merged.size();
  return out;
}

Redacted replacement_only(std::string_view replacement) { return {std::string(replacement), 1}; }

std::size_t common_prefix(const char* a, const char* b, std::size_t limit) {
  std::size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

Redacted redact_secret_values(std::string_view text, std::span<const std::string_view> values,
                              std::string_view replacement) {
  if (replacement.empty()) replacement = kDefaultValueReplacement;
  std::vector<std::string_view> distinct;
  std::unordered_set<std::string_view> seen;
  for (std::string_view value : values) {
    if (value.empty() || seen.contains(value)) continue;
    if (distinct.size() == kMaxSecretValues) {
      if (text.empty()) break;
      return replacement_only(replacement);
    }
    seen.insert(value);
    distinct.push_back(value);
  }
  if (text.empty()) return {};
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

  // The cost is what a byte-by-byte scan compares (a mismatch: the equal bytes before it plus
  // one; a match: its length), counted in bulk where the first byte already differs.
  std::uint64_t compared = 0;
  std::vector<Span> spans;
  const std::size_t n = text.size();
  for (std::string_view value : distinct) {
    const std::size_t len = value.size();
    if (len > n) continue;
    const std::size_t last = n - len;
    std::size_t k = 0;
    while (k <= last) {
      const void* hit = std::memchr(text.data() + k, value[0], last - k + 1);
      if (hit == nullptr) {
        compared += last - k + 1;
        break;
      }
      std::size_t at = static_cast<const char*>(hit) - text.data();
      compared += at - k;
      std::size_t equal = common_prefix(text.data() + at, value.data(), len);
      if (equal == len) {
        compared += len;
        if (spans.size() == kMaxSecretSpans) return replacement_only(replacement);
        spans.push_back({at, at + len});
        k = at + len;
      } else {
        compared += equal + 1;
        k = at + 1;
      }
      if (compared > kMaxComparedBytes) return replacement_only(replacement);
    }
    if (compared > kMaxComparedBytes) return replacement_only(replacement);
  }
  return replace_spans(text, spans, replacement);
}

Redacted CredentialPatternDetector::redact_matches(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  std::vector<int> matching;
  re2::RE2::Set::ErrorInfo error{re2::RE2::Set::kNoError};
  if (!patterns_->any->Match(input, &matching, &error) && error.kind != re2::RE2::Set::kNoError) {
    // The combined automaton gave up (its memory budget): look with every pattern instead.
    matching.clear();
    for (std::size_t i = 0; i < patterns_->entries.size(); ++i) {
      matching.push_back(static_cast<int>(i));
    }
  }
  std::sort(matching.begin(), matching.end());

  std::vector<Span> spans;
  for (int index : matching) {
    const Patterns::Entry& entry = patterns_->entries[static_cast<std::size_t>(index)];
    std::size_t pos = 0;
    re2::StringPiece match;
    while (pos <= text.size() &&
           entry.regex->Match(input, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
      std::size_t start = match.data() - text.data();
      std::size_t end = start + match.size();
      if (passes_check(entry.check, text.substr(start, end - start))) spans.push_back({start, end});
      pos = end > start ? end : end + 1;
    }
  }
  return replace_spans(text, spans, replacement_);
}

CredentialPatternDetector build_redaction_detectors() {
  return CredentialPatternDetector(compiled_patterns());
}

bool passes_luhn(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

bool passes_iban(std::string_view text) {
  std::string iban;
  for (char c : text) {
    if (c == ' ') continue;
    iban += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (iban.size() < 15 || iban.size() > 34) return false;
  if (!upper(iban[0]) || !upper(iban[1]) || !digit(iban[2]) || !digit(iban[3])) return false;
  if (!std::all_of(iban.begin() + 4, iban.end(), [&](char c) { return upper(c) || digit(c); })) {
    return false;
  }
  std::rotate(iban.begin(), iban.begin() + 4, iban.end());
  unsigned remainder = 0;
  for (char c : iban) {
    remainder =
        upper(c) ? (remainder * 100 + (c - 'A' + 10)) % 97 : (remainder * 10 + (c - '0')) % 97;
  }
  return remainder == 1;
}

Result<RedactionOutcome, RedactionFailure> redact_detected_secrets(
    const Redactor& redactor, std::string_view text, const RedactionOptions& options) {
  std::string current(text);
  std::vector<RedactionFinding> findings;
  bool withhold_candidate = false;
  for (const auto& detector : redactor.detectors) {
    Result<Redacted, std::string> result = detector->redact(current);
    if (!result) {
      if (redactor.hook) {
        redactor.hook({std::string(detector->name()), redactor.source, options.label, 0,
                       detector->allows_partial_output(), true});
      }
      RedactionFailure failure;
      failure.outcome.text = std::string(kWithheldOutput);
      failure.outcome.withheld = true;
      failure.message =
          "redact: detector " + quote_debug_string(detector->name()) + " failed: " + result.error();
      return unexpected(std::move(failure));
    }
    current = std::move(result->text);
    if (result->count != 0) {
      findings.push_back(
          {std::string(detector->name()), result->count, detector->allows_partial_output()});
      if (!detector->allows_partial_output()) withhold_candidate = true;
    }
  }
  bool withheld = options.withhold_on_finding && withhold_candidate;
  if (redactor.hook) {
    for (const RedactionFinding& finding : findings) {
      redactor.hook({finding.detector, redactor.source, options.label, finding.count,
                     finding.allows_partial_output, withheld});
    }
  }
  RedactionOutcome outcome;
  outcome.text = withheld ? std::string(kWithheldOutput) : std::move(current);
  outcome.findings = std::move(findings);
  outcome.withheld = withheld;
  return outcome;
}

}  // namespace quillbox::core
