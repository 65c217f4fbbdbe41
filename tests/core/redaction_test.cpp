#include "core/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::core {
namespace {

Redacted redact_values(std::string_view text, std::vector<std::string_view> values,
                       std::string_view replacement = "***") {
  return redact_secret_values(text, values, replacement);
}

TEST(SecretValues, ReplacesOccurrences) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> values;
    std::string_view replacement;
    std::string_view expected;
    std::size_t count;
  } cases[] = {
      {"longest first, inner merged", "xabcdefx", {"abc", "abcdef"}, "***", "x***x", 1},
      {"adjacent stay apart", "abab", {"ab"}, "***", "******", 2},
      {"no overlap with itself", "aaa", {"aa"}, "***", "***a", 1},
      {"overlapping values merge", "abcde", {"abc", "cde"}, "***", "***", 1},
      {"empty, long and repeated values", "a-b", {"", "a-b-c", "b", "b"}, "***", "a-***", 1},
      {"empty text", "", {"a"}, "***", "", 0},
      {"no occurrence", "hello", {"xyz"}, "***", "hello", 0},
      {"empty replacement is ***", "pw=hunter2", {"hunter2"}, "", "pw=***", 1},
      {"other replacement", "pw=hunter2;", {"hunter2"}, "[REDACTED]", "pw=[REDACTED];", 1},
      {"bytes, not characters", "\xc3\xa9t\xc3\xa9", {"\xc3\xa9"}, "*", "*t*", 2},
  };
  for (const Case& c : cases) {
    Redacted out = redact_values(c.text, c.values, c.replacement);
    EXPECT_EQ(out.text, c.expected) << c.name;
    EXPECT_EQ(out.count, c.count) << c.name;
  }
}

TEST(SecretValues, FailClosedPastTheirLimits) {
  std::vector<std::string> many;
  for (int i = 0; i < 1025; ++i) many.push_back("value-" + std::to_string(i));
  std::vector<std::string_view> views(many.begin(), many.end());

  std::vector<std::string_view> first_1024(views.begin(), views.begin() + 1024);
  Redacted at_limit = redact_values("see value-7 here", first_1024);
  EXPECT_EQ(at_limit.text, "see *** here");
  Redacted past = redact_values("see value-7 here", views);
  EXPECT_EQ(past.text, "***");
  EXPECT_EQ(past.count, 1u);
  Redacted duplicates_count_once = redact_values("see value-7 here", [&] {
    std::vector<std::string_view> v = first_1024;
    v.push_back("value-0");
    v.push_back("");
    return v;
  }());
  EXPECT_EQ(duplicates_count_once.text, "see *** here");
  EXPECT_EQ(redact_values("", views).count, 0u) << "an empty text stays empty";

  Redacted spans_at_limit = redact_values(std::string(4096, 'a'), {"a"}, "-");
  EXPECT_EQ(spans_at_limit.count, 4096u);
  Redacted spans_past = redact_values(std::string(5000, 'a'), {"a"}, "[REDACTED]");
  EXPECT_EQ(spans_past.text, "[REDACTED]");
  EXPECT_EQ(spans_past.count, 1u);
}

TEST(SecretValues, ByteComparisonBudget) {
  // 1024 two-byte values whose first byte never occurs: each offset costs one comparison, so
  // a text of 65537 bytes costs exactly 2^26 and one byte more is past the budget.
  std::vector<std::string> values;
  for (int i = 0; i < 1024; ++i) {
    values.push_back(std::string(1, static_cast<char>('b' + i % 20)) + std::to_string(1000 + i));
  }
  std::vector<std::string_view> views(values.begin(), values.end());
  std::string text(65540, 'a');  // values are 5 bytes: 65536 offsets each
  Redacted within = redact_values(text, views);
  EXPECT_EQ(within.text, text);
  EXPECT_EQ(within.count, 0u);
  text += 'a';
  Redacted past = redact_values(text, views);
  EXPECT_EQ(past.text, "***");
  EXPECT_EQ(past.count, 1u);

  // Near misses cost their equal bytes plus one at every offset.
  std::string long_text(1 << 20, 'a');
  std::string near_miss = std::string(99, 'a') + "b";
  EXPECT_EQ(redact_values(long_text, {near_miss}).text, "***");
}

TEST(CredentialPatterns, EachBuiltInDetector) {
  const std::string body36 = "0123456789abcdefghijABCDEFGHIJ012345";
  const std::string base64_100(100, 'A');
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"aws key id", "key AKIAIOSFODNN7EXAMPLE end", "key [REDACTED] end"},
      {"aws key id, short", "key AKIAIOSFODNN7EXAMPL end", "key AKIAIOSFODNN7EXAMPL end"},
      {"40 characters", "s wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "s [REDACTED]"},
      {"41 characters", "s wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEYS",
       "s wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEYS"},
      {"github personal", "t=ghp_" + body36, "t=[REDACTED]"},
      {"github oauth", "gho_" + body36, "[REDACTED]"},
      {"github server", "ghs_" + body36, "[REDACTED]"},
      {"github short", "ghp_" + body36.substr(1), "ghp_" + body36.substr(1)},
      {"stripe live", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "[REDACTED]"},
      {"stripe test", "sk_test_4eC39HqLyjWDarjtT1zdp7dc.", "[REDACTED]."},
      {"stripe short", "sk_test_4eC39HqLyjWDarjtT1zdp7d", "sk_test_4eC39HqLyjWDarjtT1zdp7d"},
      {"slack token", "xoxb-1234-abcd rest", "[REDACTED] rest"},
      {"slack other type", "xoxz-1234-abcd", "xoxz-1234-abcd"},
      {"slack webhook", "post https://hooks.slack.com/services/T000/B111/XYZ now",
       "post [REDACTED] now"},
      {"ai key", "sk-abcdefghij0123456789-ABCDEFGHIJ", "[REDACTED]"},
      {"api key assignment", "api_key: abcdefghijklmnop1234", "[REDACTED]"},
      {"api key quoted", "apikey=\"abcdefghijklmnop1234\"", "[REDACTED]\""},
      {"api key too short", "api-key = abcdefghijklmno", "api-key = abcdefghijklmno"},
      {"secret key assignment", "secret-key=abcdefghijklmnop1234", "[REDACTED]"},
      {"url with password", "DB postgres://user:hunter2@db.example.com:5432/app ok",
       "DB [REDACTED] ok"},
      {"pem header", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n", "[REDACTED]\nabc\n"},
      {"pem rsa header", "x-----BEGIN RSA PRIVATE KEY-----", "x[REDACTED]"},
      {"pem public", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
      {"ssh rsa key", "ssh-rsa " + base64_100 + " me@host", "[REDACTED] me@host"},
      {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_x", "[REDACTED]"},
      {"email", "mail alice@example.com now", "mail [REDACTED] now"},
      {"card", "4111 1111 1111 1111", "[REDACTED]"},
      {"card with dashes", "card 4111-1111-1111-1111.", "card [REDACTED]."},
      {"card failing luhn", "4111 1111 1111 1112", "[REDACTED] 1112"},
      {"iban", "GB82WEST12345698765432", "[REDACTED]"},
      {"iban failing check", "GB82WEST12345698765433", "GB82WEST12345698765433"},
      {"telephone", "call 415-555-0132", "call [REDACTED]"},
      {"bearer", "token: Bearer abcDEF", "token: [REDACTED]"},
      {"bearer with padding", "Bearer abc.def-ghi~jk+l/m==", "[REDACTED]=="},
      {"aws session token", "FwoGZXIvYXdzE" + base64_100, "[REDACTED]"},
      {"national id", "x 123-45-6789 y", "x [REDACTED] y"},
      {"ipv4", "192.168.1.10", "[REDACTED]"},
      {"nothing", "just words, 1234567 and a:b", "just words, 1234567 and a:b"},
  };
  CredentialPatternDetector detector = build_redaction_detectors();
  for (const Case& c : cases) {
    Redacted out = detector.redact_matches(c.text);
    EXPECT_EQ(out.text, c.expected) << c.name;
    EXPECT_EQ(out.count, c.expected == c.text ? 0u : 1u) << c.name;
  }
}

TEST(CredentialPatterns, SpansMergeOrStandApart) {
  CredentialPatternDetector detector = build_redaction_detectors();
  detector.set_replacement("***");
  Redacted two = detector.redact_matches("1.2.3.4 5.6.7.8 and alice@example.com");
  EXPECT_EQ(two.text, "*** *** and ***");
  EXPECT_EQ(two.count, 3u);
  // Bytes that are not UTF-8 neither hide nor break a match.
  Redacted raw = detector.redact_matches("\xff 10.0.0.1\xfe");
  EXPECT_EQ(raw.text, "\xff ***\xfe");
  EXPECT_EQ(build_redaction_detectors().replacement(), "[REDACTED]")
      << "a copy keeps its own replacement";
}

TEST(CredentialPatterns, Checks) {
  struct Case {
    std::string_view text;
    bool luhn;
    bool iban;
  } cases[] = {
      {"4111111111111111", true, false},        {"4111 1111 1111 1112", false, false},
      {"411111111111", false, false},  // twelve digits
      {"4111111111111111000", false, false},    {"79927398713000000", true, false},
      {"GB82WEST12345698765432", false, true},  {"gb82 west 1234 5698 7654 32", false, true},
      {"GB82WEST12345698765433", false, false}, {"GB28WEST12345698765432", false, false},
      {"DE89370400440532013000", false, true},  {"GB82-WEST12345698765432", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes_luhn(c.text), c.luhn) << c.text;
    EXPECT_EQ(passes_iban(c.text), c.iban) << c.text;
  }
}

class FailingDetector final : public RedactionDetector {
 public:
  std::string_view name() const override { return "broken\n"; }
  bool allows_partial_output() const override { return true; }
  Result<Redacted, std::string> redact(std::string_view) const override {
    return unexpected(std::string("engine stopped"));
  }
};

class WordDetector final : public RedactionDetector {
 public:
  std::string_view name() const override { return "word"; }
  bool allows_partial_output() const override { return true; }
  Result<Redacted, std::string> redact(std::string_view text) const override {
    std::string_view word = "hunter2";
    return redact_secret_values(text, std::span(&word, 1), "<pw>");
  }
};

Redactor make_redactor(std::vector<RedactionEvent>* events, bool failing = false) {
  Redactor redactor;
  redactor.detectors.push_back(std::make_unique<WordDetector>());
  redactor.detectors.push_back(
      std::make_unique<CredentialPatternDetector>(build_redaction_detectors()));
  if (failing) redactor.detectors.push_back(std::make_unique<FailingDetector>());
  redactor.source = "run";
  redactor.hook = [events](const RedactionEvent& event) { events->push_back(event); };
  return redactor;
}

TEST(DetectedSecrets, RunsDetectorsInTurn) {
  std::vector<RedactionEvent> events;
  Redactor redactor = make_redactor(&events);
  auto outcome = redact_detected_secrets(redactor, "pw hunter2 for alice@example.com and hunter2",
                                         RedactionOptions{"tool", false});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "pw <pw> for [REDACTED] and <pw>");
  EXPECT_FALSE(outcome->withheld);
  EXPECT_EQ(outcome->findings,
            (std::vector<RedactionFinding>{{"word", 2, true}, {"credential_pattern", 1, false}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].detector, "credential_pattern");
  EXPECT_EQ(events[1].source, "run");
  EXPECT_EQ(events[1].label, "tool");
  EXPECT_EQ(events[1].count, 1u);

  events.clear();
  auto clean = redact_detected_secrets(redactor, "nothing here", {});
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->text, "nothing here");
  EXPECT_TRUE(clean->findings.empty());
  EXPECT_TRUE(events.empty());
}

TEST(DetectedSecrets, WithholdsOnRequest) {
  std::vector<RedactionEvent> events;
  Redactor redactor = make_redactor(&events);
  RedactionOptions withhold{std::nullopt, true};

  auto partial_only = redact_detected_secrets(redactor, "pw hunter2", withhold);
  ASSERT_TRUE(partial_only);
  EXPECT_EQ(partial_only->text, "pw <pw>") << "a detector with partial output never withholds";

  events.clear();
  auto found = redact_detected_secrets(redactor, "ip 10.0.0.1", withhold);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, kWithheldOutput);
  EXPECT_TRUE(found->withheld);
  EXPECT_EQ(found->findings.size(), 1u) << "findings are still returned";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].withheld);
}

TEST(DetectedSecrets, FailureWithholdsEverything) {
  std::vector<RedactionEvent> events;
  Redactor redactor = make_redactor(&events, true);
  auto outcome = redact_detected_secrets(redactor, "ip 10.0.0.1 pw hunter2", {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().outcome.text, kWithheldOutput);
  EXPECT_TRUE(outcome.error().outcome.withheld);
  EXPECT_TRUE(outcome.error().outcome.findings.empty());
  EXPECT_EQ(outcome.error().message, R"(redact: detector "broken\n" failed: engine stopped)");
  ASSERT_EQ(events.size(), 1u) << "only the failure is reported";
  EXPECT_EQ(events[0].detector, "broken\n");
  EXPECT_EQ(events[0].count, 0u);
  EXPECT_TRUE(events[0].withheld);
}

}  // namespace
}  // namespace quillbox::core
