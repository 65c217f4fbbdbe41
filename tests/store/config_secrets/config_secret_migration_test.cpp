#include "store/config_secrets/config_secret_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config_secret_edit.hpp"
#include "core/config_secret_journal.hpp"
#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/test_vault.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using core::SecretsJournalPhase;
using test::TestVault;

constexpr std::string_view kConfig =
    "vaultDir: /vault\n"
    "# the agents\n"
    "agents:\n"
    "    bot:\n"
    "        token: 'bot-secret'   # the bot's\n"
    "mcp:\n"
    "    perplexity:\n"
    "        api_key: pplx-1\n"
    "webhooks:\n"
    "    - https://hooks/abc\n";

// key -> (entry path, plaintext) of a configuration's secrets.
using Secrets = std::map<std::string, std::pair<std::string, std::string>>;

const Secrets kSecrets = {
    {"agents.bot.token", {"_config/agents/bot/token", "bot-secret"}},
    {"mcp.perplexity.api_key", {"_config/perplexity/api_key", "pplx-1"}},
    {"webhooks.0", {"_config/webhooks/0", "https://hooks/abc"}},
};

class TestSource : public ConfigSecretVaultSource {
 public:
  explicit TestSource(TestVault& v) : v_(v) {}
  Result<UnlockedVault*, std::string> open_unlocked() override {
    ++opens;
    if (locked) return static_cast<UnlockedVault*>(nullptr);
    if (!unlocked_) unlocked_.emplace(*v_.store, v_.identity);
    return &*unlocked_;
  }
  bool locked = false;
  int opens = 0;

 private:
  TestVault& v_;
  std::optional<UnlockedVault> unlocked_;
};

class FakeRepository : public ConfigSecretRepository {
 public:
  Result<std::vector<std::string>, std::string> tracked_paths() override {
    if (fail) return unexpected(std::string("git failed"));
    return tracked;
  }
  Result<std::vector<std::string>, std::string> staged_credential_paths() override {
    return std::vector<std::string>{};
  }
  Result<std::vector<std::string>, std::string> untrack_credential_paths() override {
    std::vector<std::string> removed;
    std::erase_if(tracked, [&](const std::string& p) {
      bool credential = p == "config.yaml" || p.starts_with(".config-secret");
      if (credential) removed.push_back(p);
      return credential;
    });
    return removed;
  }
  std::vector<std::string> tracked;
  bool fail = false;
};

struct Harness {
  // The store stays open on the vault as TestVault made it; config.yaml is replaced after.
  explicit Harness(std::string_view config = kConfig, Secrets secrets = kSecrets)
      : secrets(std::move(secrets)) {
    test::write_file(v.at("config.yaml"), config);
  }

  ConfigSecretContext context(FileOps& ops = real_file_ops()) {
    ConfigSecretContext ctx;
    ctx.vault_dir = v.root.string();
    ctx.vault = source.get();
    ctx.repository = repository;
    ctx.environment = &env;
    ctx.ops = &ops;
    ctx.services.warnings = &warnings;
    return ctx;
  }

  MigrationResult<ConfigSecretReport> run(FileOps& ops = real_file_ops()) {
    return run_config_secret_journal(context(ops));
  }

  // A later command: a fresh store and vault over the directory.
  void restart(FileOps& ops = real_file_ops()) {
    bool was_locked = source->locked;
    source.reset();
    v.reopen(ops);
    source = std::make_unique<TestSource>(v);
    source->locked = was_locked;
  }

  std::optional<std::string> field(const std::string& path) {
    UnlockedVault vault(*v.store, v.identity);
    auto read = read_config_secret_entry_field(vault, path, "credential");
    EXPECT_TRUE(read.has_value()) << read.error().display();
    if (!read || !read->has_value()) return std::nullopt;
    return std::string((*read)->view());
  }

  std::optional<core::SecretsJournal> journal() {
    if (!fs::exists(v.at(".config-secret-migration.json"))) return std::nullopt;
    auto read = core::read_secrets_journal(test::read_file(v.at(".config-secret-migration.json")));
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? std::optional(std::move(*read)) : std::nullopt;
  }

  // Every secret is still in config.yaml, or config.yaml references an entry that holds it.
  void expect_no_secret_lost(const std::string& when) {
    std::string text = test::read_file(v.at("config.yaml"));
    auto root = yaml::read_yaml_value(text);
    ASSERT_TRUE(root.has_value()) << when;
    for (const auto& [key, target] : secrets) {
      const yaml::Value* at = core::lookup_yaml_path(*root, key);
      ASSERT_TRUE(at != nullptr && at->is_string()) << when << ": " << key;
      if (at->text() == target.second) continue;
      EXPECT_EQ(at->text(), core::format_entry_secret_ref(target.first, "credential"))
          << when << ": " << key;
      EXPECT_EQ(field(target.first), target.second) << when << ": " << key;
    }
  }

  void expect_migrated(const std::string& when) {
    std::string text = test::read_file(v.at("config.yaml"));
    for (const auto& [key, target] : secrets) {
      EXPECT_NE(text.find("quillbox://" + target.first + "#credential"), std::string::npos)
          << when << ": " << key;
      EXPECT_EQ(text.find(target.second), std::string::npos) << when << ": " << key;
      EXPECT_EQ(field(target.first), target.second) << when << ": " << key;
    }
    EXPECT_FALSE(fs::exists(v.at("config.yaml.pre-migration"))) << when;
    for (const std::string& name : test::names_in(v.root)) {
      EXPECT_FALSE(name.starts_with(".config.yaml.tmp-")) << when << ": " << name;
    }
  }

  Secrets secrets;
  TestVault v;
  std::unique_ptr<TestSource> source = std::make_unique<TestSource>(v);
  FakeRepository* repository = nullptr;
  test::FixedEnvironment env;
  struct : WarningSink {
    void warn(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
  } warnings;
};

TEST(ConfigSecretMigration, MovesEverySecretAndKeepsTheRestOfTheFile) {
  Harness h;
  auto report = h.run();
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->phase, SecretsJournalPhase::kComplete);
  EXPECT_EQ(report->migrated,
            (std::vector<std::string>{"agents.bot.token", "mcp.perplexity.api_key", "webhooks.0"}));
  EXPECT_FALSE(report->deferred.has_value());
  h.expect_migrated("first run");
  EXPECT_EQ(test::read_file(h.v.at("config.yaml")),
            "vaultDir: /vault\n"
            "# the agents\n"
            "agents:\n"
            "    bot:\n"
            "        token: quillbox://_config/agents/bot/token#credential   # the bot's\n"
            "mcp:\n"
            "    perplexity:\n"
            "        api_key: quillbox://_config/perplexity/api_key#credential\n"
            "webhooks:\n"
            "    - quillbox://_config/webhooks/0#credential\n");
  ASSERT_TRUE(h.journal().has_value());
  EXPECT_EQ(h.journal()->phase, SecretsJournalPhase::kComplete);
  EXPECT_EQ(test::file_mode(h.v.at(".config-secret-migration.json")), 0600u);

  // The next run checks the finished journal against the vault and removes it.
  h.restart();
  report = h.run();
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_TRUE(report->terminal_journal_removed);
  EXPECT_FALSE(report->phase.has_value());
  EXPECT_FALSE(h.journal().has_value());
  h.expect_migrated("second run");
}

TEST(ConfigSecretMigration, PromptlessSourceAsksForTheIdentityOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::string config;
    bool identity;
    int asked;
    std::optional<SecretsJournalPhase> phase;
  } cases[] = {
      {"nothing to move", "vaultDir: /vault\n", true, 0, std::nullopt},
      {"no identity without a prompt", std::string(kConfig), false, 1, std::nullopt},
      {"unlocked", std::string(kConfig), true, 1, SecretsJournalPhase::kComplete},
  };
  for (const Case& c : cases) {
    Harness h(c.config);
    int asked = 0;
    PromptlessVaultSource source(h.v.root.string(), [&]() -> std::optional<crypto::IdentityList> {
      ++asked;
      if (!c.identity) return std::nullopt;
      return test::fixture_identity();
    });
    ConfigSecretContext ctx = h.context();
    ctx.vault = &source;
    auto report = run_config_secret_journal(ctx);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(report->phase, c.phase) << c.name;
    EXPECT_EQ(report->deferred.has_value(), !c.identity) << c.name;
  }
}

TEST(ConfigSecretMigration, NothingToDoLeavesEverythingAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
  } cases[] = {
      {"no config.yaml", std::nullopt},
      {"no secrets", std::string("vaultDir: /vault\nnotes: hello\n")},
      {"only references",
       std::string("vaultDir: /vault\ntoken: quillbox://_config/token#credential\n")},
  };
  for (const Case& c : cases) {
    Harness h(c.config.value_or(""));
    if (!c.config) fs::remove(h.v.at("config.yaml"));
    auto before = test::names_in(h.v.root);
    auto report = h.run();
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
    EXPECT_FALSE(report->phase.has_value()) << c.name;
    EXPECT_FALSE(report->deferred.has_value()) << c.name;
    EXPECT_EQ(h.source->opens, 0) << c.name;
    EXPECT_EQ(test::names_in(h.v.root), before) << c.name;
  }
}

TEST(ConfigSecretMigration, DefersWithoutChangingAnythingWhenItCannotGoOn) {
  struct Case {
    const char* name;
    std::string config;
    bool locked;
    const char* deferred;
  } cases[] = {
      {"locked vault", std::string(kConfig), true,
       "vault locked (config secrets stay plaintext until a command can unlock)"},
      {"unclassifiable", "vaultDir: /vault\nm:\n  <<: {token: x}\n", false,
       "config.yaml cannot be analysed for secret-bearing keys (the command reports it)"},
  };
  for (const Case& c : cases) {
    Harness h(c.config);
    h.source->locked = c.locked;
    auto before = test::names_in(h.v.root);
    auto report = h.run();
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->deferred, c.deferred) << c.name;
    EXPECT_EQ(test::names_in(h.v.root), before) << c.name;
    EXPECT_EQ(test::read_file(h.v.at("config.yaml")), c.config) << c.name;
  }
}

TEST(ConfigSecretMigration, CrashPointMarkerIsClearedUnlessATestRunAsksForIt) {
  for (bool test_run : {false, true}) {
    Harness h("vaultDir: /vault\n");
    test::write_file(h.v.at(".config-secret-crash-point"), "x");
    if (test_run) h.env.set("QUILLBOX_TEST_CRASH_AT", "rewrite");
    ASSERT_TRUE(h.run().has_value());
    EXPECT_EQ(fs::exists(h.v.at(".config-secret-crash-point")), test_run);
  }
}

TEST(ConfigSecretMigration, RefusesWhatItCannotSortOut) {
  struct Case {
    const char* name;
    std::string config;                  // empty: no config.yaml
    std::optional<std::string> journal;  // the journal file's text
    std::string error;
  };
  core::SecretsJournal verified = core::new_secrets_journal(std::string(64, 'a'));
  verified.phase = SecretsJournalPhase::kVerified;
  verified.new_hash = std::string(64, 'b');
  verified.plaintext_source = "config.yaml.pre-migration";
  verified.entries.push_back(
      {"agents.bot.token", "_config/agents/bot/token", "credential", true, false});
  core::SecretsJournal journaled = core::new_secrets_journal(std::string(64, 'a'));
  Case cases[] = {
      {"two documents", "a: 1\n---\nb: 2\n", std::nullopt,
       "config secret migration conflict (config_migration_conflict): the stream holds more than "
       "one YAML document, so it cannot be classified as a whole; nothing was written or deleted"},
      {"journal without config.yaml", "", core::write_secrets_journal(journaled),
       "config secret migration conflict (config_migration_conflict): "
       ".config-secret-migration.json records phase journaled but config.yaml is missing; nothing "
       "was written or deleted"},
      {"unknown document", std::string(kConfig), core::write_secrets_journal(verified),
       "config secret migration conflict (config_migration_conflict): config.yaml matches neither "
       "the journaled old nor the new document (keys: agents.bot.token); nothing was written or "
       "deleted, run 'quillbox doctor'"},
      {"broken journal", std::string(kConfig), std::string("{\"schema\":1}"),
       "config secret migration conflict: the journal does not parse: missing field `phase`"},
  };
  for (const Case& c : cases) {
    Harness h(c.config);
    if (c.config.empty()) fs::remove(h.v.at("config.yaml"));
    if (c.journal) test::write_file(h.v.at(".config-secret-migration.json"), *c.journal);
    auto before = test::names_in(h.v.root);
    auto report = h.run();
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_TRUE(report.error().message.starts_with(c.error))
        << c.name << ": " << report.error().message;
    EXPECT_EQ(report.error().exit_status(), 9) << c.name;
    EXPECT_EQ(report.error().code(), "config_migration_conflict") << c.name;
    EXPECT_EQ(test::names_in(h.v.root), before) << c.name;
  }
}

TEST(ConfigSecretMigration, AJournalThatIsALinkIsNeverFollowed) {
  Harness h;
  test::write_file(h.v.at("elsewhere.json"), "{}");
  fs::create_symlink(h.v.at("elsewhere.json"), h.v.at(".config-secret-migration.json"));
  auto report = h.run();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            "config secret migration conflict (config_migration_conflict): "
            ".config-secret-migration.json is not a regular file (a symlink); the migration "
            "refuses to follow it");
}

TEST(ConfigSecretMigration, AnEntryHoldingAnotherValueIsNeverOverwritten) {
  Harness h;
  Entry other;
  other.data.set("credential", json::JsonValue(std::string("someone-else")));
  ASSERT_TRUE(
      create_entry(*h.v.store, "_config/perplexity/api_key", other, h.v.identity).has_value());
  auto report = h.run();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            "config secret conflict (config_secret_conflict): mcp.perplexity.api_key already holds "
            "a different value for _config/perplexity/api_key; nothing was overwritten");
  EXPECT_EQ(report.error().code(), "config_secret_conflict");
  EXPECT_EQ(h.field("_config/perplexity/api_key"), "someone-else");
  EXPECT_EQ(test::read_file(h.v.at("config.yaml")), kConfig);
  ASSERT_TRUE(h.journal().has_value());
  EXPECT_EQ(h.journal()->phase, SecretsJournalPhase::kJournaled);
}

TEST(ConfigSecretMigration, AFailedRewriteRollsBackAndKeepsPreexistingEntries) {
  Harness h;
  Entry same;
  same.data.set("credential", json::JsonValue(std::string("pplx-1")));
  ASSERT_TRUE(
      create_entry(*h.v.store, "_config/perplexity/api_key", same, h.v.identity).has_value());
  test::FaultFileOps ops;
  ops.fail = [failed = false](std::string_view op,
                              std::string_view name) mutable -> std::optional<Errno> {
    if (failed || op != "renameat" || !name.ends_with("/config.yaml")) return std::nullopt;
    failed = true;
    return Errno{EIO};
  };
  test::write_file(h.v.at(".config.yaml.tmp-1"), "left by a crash");
  auto report = h.run(ops);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            "config secret migration failed and was rolled back: cannot replace config.yaml: "
            "Input/output error (os error 5)");
  EXPECT_EQ(report.error().exit_status(), 1);
  EXPECT_EQ(test::read_file(h.v.at("config.yaml")), kConfig);
  EXPECT_FALSE(h.field("_config/agents/bot/token").has_value());
  EXPECT_EQ(h.field("_config/perplexity/api_key"), "pplx-1");
  EXPECT_FALSE(h.journal().has_value());
  EXPECT_FALSE(fs::exists(h.v.at("config.yaml.pre-migration")));
  for (const std::string& name : test::names_in(h.v.root)) {
    EXPECT_FALSE(name.starts_with(".config.yaml.tmp-")) << name;
  }

  // Nothing stops the next run from finishing.
  report = h.run();
  ASSERT_TRUE(report.has_value()) << report.error().message;
  h.expect_migrated("after the rollback");
}

TEST(ConfigSecretMigration, AResumedRewriteThatDoesNotHoldTheReferencesIsRolledBack) {
  Harness h;
  std::string plain(kConfig);
  core::SecretsJournal j = core::new_secrets_journal(core::hash_config_text(plain));
  j.phase = SecretsJournalPhase::kConfigRewritten;
  j.new_hash = std::string(64, 'b');
  j.plaintext_source = "config.yaml.pre-migration";
  j.entries.push_back({"agents.bot.token", "_config/agents/bot/token", "credential", true, false});
  test::write_file(h.v.at(".config-secret-migration.json"), core::write_secrets_journal(j));
  test::write_file(h.v.at("config.yaml.pre-migration"), plain);
  fs::permissions(h.v.at("config.yaml.pre-migration"),
                  fs::perms::owner_read | fs::perms::owner_write);
  auto report = h.run();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message,
            "config secret migration failed and was rolled back: config.yaml does not hold the "
            "reference for agents.bot.token after the rewrite");
  EXPECT_EQ(test::read_file(h.v.at("config.yaml")), plain);
  EXPECT_FALSE(h.journal().has_value());
}

TEST(ConfigSecretMigration, UntracksTheMigrationFilesFromTheRepository) {
  struct Case {
    const char* name;
    bool git_fails;
    std::optional<SecretsJournalPhase> phase;
    std::vector<std::string> untracked;
    bool deferred;
  } cases[] = {
      {"tracked config.yaml", false, SecretsJournalPhase::kComplete, {"config.yaml"}, false},
      {"git fails", true, SecretsJournalPhase::kVerified, {}, true},
  };
  for (const Case& c : cases) {
    Harness h;
    fs::create_directory(h.v.at(".git"));
    FakeRepository repository;
    repository.tracked = {"config.yaml", "entries/a.age"};
    repository.fail = c.git_fails;
    h.repository = &repository;
    auto report = h.run();
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->phase, c.phase) << c.name;
    EXPECT_EQ(report->untracked, c.untracked) << c.name;
    EXPECT_EQ(report->deferred.has_value(), c.deferred) << c.name;
    // Until the repository is clear, the plaintext copy stays for the next run.
    EXPECT_EQ(fs::exists(h.v.at("config.yaml.pre-migration")), c.git_fails) << c.name;
    h.expect_no_secret_lost(c.name);
  }
}

TEST(ConfigSecretMigration, ReportsAsTheCommandPrintsThem) {
  ConfigSecretReport empty;
  EXPECT_EQ(render_config_secret_report(empty, true),
            "{\"deferred\":null,\"migrated\":[],\"phase\":null,\"terminal_journal_removed\":false,"
            "\"untracked\":[]}\n");
  EXPECT_EQ(render_config_secret_report(empty, false), "phase: none\n");
  ConfigSecretReport full;
  full.migrated = {"a.token"};
  full.untracked = {"config.yaml"};
  full.deferred = "why";
  full.terminal_journal_removed = true;
  full.phase = SecretsJournalPhase::kVerified;
  EXPECT_EQ(render_config_secret_report(full, true),
            "{\"deferred\":\"why\",\"migrated\":[\"a.token\"],\"phase\":\"verified\","
            "\"terminal_journal_removed\":true,\"untracked\":[\"config.yaml\"]}\n");
  EXPECT_EQ(
      render_config_secret_report(full, false),
      "migrated: a.token\nphase: verified\ndeferred: why\nterminal journal: removed after its "
      "evidence check\nuntracked: config.yaml\n");

  auto refused = precheck_config_secrets("m:\n  <<: {a: 1}\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "config secret migration conflict (config_migration_conflict): config.yaml holds a "
            "YAML construct the secret classifier does not understand at m; nothing was written or "
            "deleted");
  EXPECT_TRUE(precheck_config_secrets(kConfig).has_value());
}

TEST(ConfigSecretMigration, RefusesAPlaintextCopyOthersCanRead) {
  Harness h;
  test::write_file(h.v.at("copy"), "x");
  fs::permissions(h.v.at("copy"), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
  auto checked =
      require_private_mode(h.context(), h.v.at("copy").string(), "config.yaml.pre-migration");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message,
            "config.yaml.pre-migration was created with mode 644; the migration needs 0600 and "
            "refuses to continue");
}

// Interruptions are simulated, so nothing needs to reach the disk itself; real syncs would make
// the test below wait on the disk for most of its time.
class UnsyncedFaultOps : public test::FaultFileOps {
 public:
  SysResult<void> fsync(int) override {
    calls.emplace_back("fsync");
    if (fail) {
      if (auto e = fail("fsync", "")) return unexpected(*e);
    }
    return {};
  }
};

// The calls that change something on disk: an interruption before any of them is a place where
// a crash can leave the migration.
bool is_mutation(std::string_view op) {
  return op == "write" || op == "fsync" || op == "renameat" || op == "unlinkat" || op == "linkat" ||
         op == "mkdirat" || op == "fchmod";
}

int count_mutations(const std::vector<std::string>& calls) {
  int n = 0;
  for (const std::string& call : calls) n += is_mutation(call.substr(0, call.find(' ')));
  return n;
}

// Interrupts the migration before each of its changes in turn, in one of two ways: the process
// dies there (that call and every later one fail, so nothing after reaches the disk), or only that
// call fails and the run handles it. After the interruption no secret may be lost, and the runs
// that follow must finish the migration.
void interrupt_every_step(bool crash) {
  // Two secrets, so that an interruption can fall between the two entry writes.
  constexpr std::string_view kTwo =
      "vaultDir: /vault\nagents:\n    bot:\n        token: t1 # kept\napi_keys: [k2]\n";
  const Secrets two = {{"agents.bot.token", {"_config/agents/bot/token", "t1"}},
                       {"api_keys.0", {"_config/api_keys/0", "k2"}}};
  int total = 0;
  {
    UnsyncedFaultOps counting;
    Harness h(kTwo, two);
    h.restart(counting);
    ASSERT_TRUE(h.run(counting).has_value());
    total = count_mutations(counting.calls);
  }
  ASSERT_GT(total, 20);
  for (int k = 1; k <= total; ++k) {
    std::string name = (crash ? "crash before change " : "failure of change ") + std::to_string(k);
    UnsyncedFaultOps ops;
    Harness h(kTwo, two);
    auto seen = std::make_shared<int>(0);
    auto dead = std::make_shared<bool>(false);
    ops.fail = [=](std::string_view op, std::string_view) -> std::optional<Errno> {
      if (*dead) return Errno{EIO};
      if (!is_mutation(op) || ++*seen != k) return std::nullopt;
      *dead = crash;
      return Errno{EIO};
    };
    h.restart(ops);
    (void)h.run(ops);
    ops.fail = nullptr;
    h.expect_no_secret_lost(name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      h.restart(ops);
      auto report = h.run(ops);
      ASSERT_TRUE(report.has_value())
          << name << ", run " << attempt << ": " << report.error().message;
      h.expect_no_secret_lost(name);
      // Done: completed in this run, or completed and cleaned up (or nothing left to do).
      if (report->phase == SecretsJournalPhase::kComplete || (!h.journal() && !report->phase)) {
        break;
      }
    }
    h.expect_migrated(name);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ConfigSecretMigration, EveryCrashResumesWithoutLosingASecret) { interrupt_every_step(true); }

TEST(ConfigSecretMigration, EveryFailedStepIsFinishedLaterWithoutLosingASecret) {
  interrupt_every_step(false);
}

}  // namespace
}  // namespace quillbox::store
