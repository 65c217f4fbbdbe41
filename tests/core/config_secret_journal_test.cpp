#include "core/config_secret_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/config_secrets.hpp"

namespace quillbox::core {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

SecretsJournalEntry entry_for(std::string key, bool created = true, bool preexisting = false) {
  std::string path = config_secret_entry_path(key);
  return {std::move(key), std::move(path), "credential", created, preexisting};
}

SecretsJournal journal_in(SecretsJournalPhase phase) {
  SecretsJournal j = new_secrets_journal(kHashA);
  j.phase = phase;
  if (phase != SecretsJournalPhase::kJournaled && phase != SecretsJournalPhase::kRolledBack) {
    j.plaintext_source = "config.yaml.pre-migration";
  }
  if (phase >= SecretsJournalPhase::kConfigRewritten) j.new_hash = kHashB;
  if (phase != SecretsJournalPhase::kJournaled) j.entries.push_back(entry_for("agents.bot.token"));
  return j;
}

TEST(SecretsJournal, FreshJournalWritesAndReadsBack) {
  SecretsJournal fresh = new_secrets_journal(kHashA);
  std::string text = write_secrets_journal(fresh);
  EXPECT_EQ(text, "{\n  \"schema\": 1,\n  \"phase\": \"journaled\",\n  \"old_hash\": \"" + kHashA +
                      "\",\n  \"plaintext_source\": \"config.yaml\",\n  \"entries\": []\n}\n");
  auto back = read_secrets_journal(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, fresh);

  SecretsJournal full = journal_in(SecretsJournalPhase::kVerified);
  full.entries.push_back(entry_for("webhooks.0", true, true));
  text = write_secrets_journal(full);
  EXPECT_NE(text.find("\"new_hash\": \"" + kHashB + "\",\n  \"plaintext_source\""),
            std::string::npos);
  EXPECT_NE(text.find("    {\n      \"key\": \"webhooks.0\",\n      \"path\": "
                      "\"_config/webhooks/0\",\n      \"field\": \"credential\",\n      "
                      "\"created\": true,\n      \"preexisting\": true\n    }\n  ]\n}\n"),
            std::string::npos)
      << text;
  back = read_secrets_journal(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
}

TEST(SecretsJournal, ReadingRefusesAnythingButTheRecord) {
  const std::string head = "{\"schema\":1,\"phase\":\"journaled\",\"old_hash\":\"" + kHashA + "\"";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"extra member", head + ",\"plaintext_source\":\"config.yaml\",\"x\":1}",
       "the journal does not parse: unknown field `x`, expected one of `schema`, `phase`, "
       "`old_hash`, `new_hash`, `plaintext_source`, `entries` at line 1 column "},
      {"repeated member", head + ",\"phase\":\"journaled\",\"plaintext_source\":\"config.yaml\"}",
       "the journal does not parse: duplicate field `phase` at line 1 column "},
      {"missing source", head + "}",
       "the journal does not parse: missing field `plaintext_source`"},
      {"unknown phase", "{\"schema\":1,\"phase\":\"done\"}",
       "the journal does not parse: unknown variant `done`, expected one of `journaled`, "
       "`entries_created`, `config_rewritten`, `verified`, `complete`, `rolled_back`"},
      {"schema as text", "{\"schema\":\"1\"}",
       "the journal does not parse: invalid type: string \"1\", expected u32"},
      {"short array", "[1,\"journaled\"]",
       "the journal does not parse: invalid length 2, expected struct Journal with 6 elements"},
      {"entry member unknown",
       head + ",\"plaintext_source\":\"config.yaml\",\"entries\":[{\"key\":\"a\",\"k\":1}]}",
       "the journal does not parse: unknown field `k`, expected one of `key`, `path`, `field`, "
       "`created`, `preexisting`"},
      {"created as number",
       head + ",\"plaintext_source\":\"config.yaml\",\"entries\":[{\"key\":\"a\",\"path\":\"p\","
              "\"field\":\"f\",\"created\":1}]}",
       "the journal does not parse: invalid type: integer `1`, expected a boolean"},
      {"short entry array",
       head + ",\"plaintext_source\":\"config.yaml\",\"entries\":[[\"a\",\"p\",\"f\",true]]}",
       "the journal does not parse: invalid length 4, expected struct JournalEntry with 5 "
       "elements"},
      {"trailing text", head + ",\"plaintext_source\":\"config.yaml\"} x",
       "the journal does not parse: trailing characters"},
      {"schema 2",
       "{\"schema\":2,\"phase\":\"journaled\",\"old_hash\":\"" + kHashA +
           "\",\"plaintext_source\":\"config.yaml\"}",
       "unsupported journal schema 2 (expected 1)"},
  };
  for (const Case& c : cases) {
    auto read = read_secrets_journal(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().starts_with(c.error)) << c.name << ": " << read.error();
  }

  // The array form, a null new_hash and a missing preexisting are accepted.
  auto array = read_secrets_journal(
      "[1,\"entries_created\",\"" + kHashA +
      "\",null,\"config.yaml\",[{\"key\":\"token\",\"path\":\"_config/token\",\"field\":"
      "\"credential\",\"created\":true}]]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_FALSE(array->new_hash.has_value());
  EXPECT_FALSE(array->entries.at(0).preexisting);
}

TEST(SecretsJournal, ValidationNamesTheFirstBrokenRule) {
  using P = SecretsJournalPhase;
  struct Case {
    const char* name;
    SecretsJournal journal;
    std::string error;
  };
  auto with = [](SecretsJournal j, auto change) {
    change(j);
    return j;
  };
  Case cases[] = {
      {"upper-case digest",
       with(journal_in(P::kJournaled),
            [](SecretsJournal& j) { j.old_hash = std::string(64, 'A'); }),
       "the journal's old_hash is not a sha256 digest: \"" + std::string(64, 'A') + "\""},
      {"short new digest",
       with(journal_in(P::kVerified), [](SecretsJournal& j) { j.new_hash = "ab"; }),
       "the journal's new_hash is not a sha256 digest: \"ab\""},
      {"complete from config.yaml before the missing new_hash",
       with(journal_in(P::kComplete),
            [](SecretsJournal& j) {
              j.plaintext_source = "config.yaml";
              j.new_hash.reset();
            }),
       "the journal names \"config.yaml\" as plaintext_source, which phase complete does not "
       "allow"},
      {"rewritten without new_hash",
       with(journal_in(P::kConfigRewritten), [](SecretsJournal& j) { j.new_hash.reset(); }),
       "the journal has phase config_rewritten without new_hash"},
      {"entries_created without entries",
       with(journal_in(P::kEntriesCreated), [](SecretsJournal& j) { j.entries.clear(); }),
       "the journal has phase entries_created without entries"},
      {"slash in key",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) {
              j.entries.push_back({"a/b", "_config/a/b", "credential"});
            }),
       "the journal names \"a/b\", which is not a config key"},
      {"leading dot",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) {
              j.entries.push_back({".a", "_config/_/a", "credential"});
            }),
       "the journal names \".a\", which is not a config key"},
      {"two dots",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) {
              j.entries.push_back({"a..b", "_config/a/_/b", "credential"});
            }),
       "the journal names \"a..b\", which is not a config key"},
      {"other field",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) { j.entries[0].field = "password"; }),
       "the journal names field \"password\" for agents.bot.token; only \"credential\" is a "
       "config secret"},
      {"path by another rule",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) { j.entries[0].path = "_config/agents.bot.token"; }),
       "the journal names \"_config/agents.bot.token\" for agents.bot.token; a config secret lives "
       "at \"_config/agents/bot/token\""},
      {"preexisting without write",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) {
              j.entries[0].created = false;
              j.entries[0].preexisting = true;
            }),
       "the journal calls _config/agents/bot/token preexisting without recording its write"},
      {"same key twice",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) { j.entries.push_back(entry_for("agents.bot.token")); }),
       "the journal names agents.bot.token twice"},
      {"same path twice",
       with(journal_in(P::kEntriesCreated),
            [](SecretsJournal& j) {
              j.entries.push_back(entry_for("my key"));
              j.entries.push_back(entry_for("my_key"));
            }),
       "the journal names the entry _config/my_key twice (my key and my_key)"},
  };
  for (const Case& c : cases) {
    auto valid = validate_secrets_journal(c.journal);
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error(), c.error) << c.name;
  }
  for (P phase : {P::kJournaled, P::kEntriesCreated, P::kConfigRewritten, P::kVerified,
                  P::kComplete, P::kRolledBack}) {
    EXPECT_TRUE(validate_secrets_journal(journal_in(phase))) << secrets_journal_phase_name(phase);
  }
}

TEST(SecretsJournal, CrossCheckWithTheConfiguration) {
  SecretsJournal j = journal_in(SecretsJournalPhase::kEntriesCreated);
  j.entries.push_back(entry_for("port_password"));
  struct Case {
    const char* name;
    const char* config;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"plaintext still in place", "agents:\n  bot:\n    token: abc\nport_password: 1\n", nullptr},
      {"references in place",
       "agents:\n  bot:\n    token: quillbox://_config/agents/bot/token#credential\n"
       "port_password: 'quillbox://_config/port_password#credential'\n",
       nullptr},
      {"key missing", "port_password: 1\n",
       "the journal names agents.bot.token which config.yaml does not hold"},
      {"not a scalar", "agents:\n  bot:\n    token: [a]\nport_password: 1\n",
       "the journal names agents.bot.token which config.yaml does not hold as a scalar"},
      {"null", "agents:\n  bot:\n    token:\nport_password: 1\n",
       "the journal names agents.bot.token which config.yaml does not hold as a scalar"},
      {"other reference",
       "agents:\n  bot:\n    token: quillbox://_config/x#credential\nport_password: 1\n",
       "the journal names _config/agents/bot/token for agents.bot.token, but config.yaml holds a "
       "different reference"},
      {"does not parse", "a: [\n", "the document does not parse: "},
  };
  for (const Case& c : cases) {
    auto checked = check_journal_against_config(j, c.config);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_TRUE(checked.error().starts_with(c.error)) << c.name << ": " << checked.error();
    }
  }
}

TEST(SecretsJournal, MigrationStateTable) {
  using P = SecretsJournalPhase;
  using S = SecretMigrationState;
  struct Case {
    const char* name;
    std::optional<std::string> digest;
    std::optional<P> phase;
    bool plaintext, copy, resolves;
    S state;
  } cases[] = {
      {"clean", kHashA, std::nullopt, false, false, false, S::kNoJournalClean},
      {"plaintext", kHashA, std::nullopt, true, false, false, S::kNoJournalPlaintext},
      {"complete resolves", kHashB, P::kComplete, false, false, true, S::kTerminalConsistent},
      {"complete broken", kHashB, P::kComplete, false, false, false,
       S::kConflictCompletedUnresolvable},
      {"rolled back same", kHashA, P::kRolledBack, true, false, false, S::kTerminalConsistent},
      {"rolled back missing", std::nullopt, P::kRolledBack, false, false, false,
       S::kConflictRolledBackChanged},
      {"journaled other", std::string(64, 'c'), P::kJournaled, true, false, false,
       S::kConflictUnknownDocument},
      {"journaled new hash unknown", kHashB, P::kJournaled, false, false, false,
       S::kConflictUnknownDocument},
      {"verified missing", std::nullopt, P::kVerified, false, true, true,
       S::kConflictUnknownDocument},
      {"journaled", kHashA, P::kJournaled, true, false, false, S::kResumeJournaled},
      {"entries created", kHashA, P::kEntriesCreated, true, false, false, S::kResumeEntriesCreated},
      {"rewritten with copy", kHashB, P::kConfigRewritten, false, true, false,
       S::kResumeConfigRewrittenWithCopy},
      {"rewritten old text", kHashA, P::kConfigRewritten, true, false, false,
       S::kResumeConfigRewrittenWithoutCopy},
      {"verified", kHashB, P::kVerified, false, true, false, S::kResumeVerified},
  };
  for (const Case& c : cases) {
    std::optional<SecretsJournal> journal;
    if (c.phase) journal = journal_in(*c.phase);
    std::optional<std::string_view> digest;
    if (c.digest) digest = *c.digest;
    EXPECT_EQ(classify_secret_migration_state(digest, journal ? &*journal : nullptr, c.plaintext,
                                              c.copy, c.resolves),
              c.state)
        << c.name;
  }
}

}  // namespace
}  // namespace quillbox::core
