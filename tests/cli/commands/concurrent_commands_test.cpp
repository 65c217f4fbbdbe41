// Commands on one vault at the same time: writers replace files (and leave temporary names for
// a moment) while readers walk the vault.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

TEST(ConcurrentCommands, WritersAndReadersNeverFailOnEachOther) {
  constexpr int kWorkers = 16;
  constexpr int kRounds = 3;
  CliVault vault;
  vault.write_entry("shared", R"({"data":{"password":"first"}})");
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> words =
            w % 2 == 0 ? std::vector<std::string>{"set",
                                                  "w" + std::to_string(w) + "/e" +
                                                      std::to_string(round) + ".password",
                                                  "--value", "Qv7#mL2!xR9$wT4k", "--force"}
                       : std::vector<std::string>{w % 4 == 1 ? "list" : "find", "shared"};
        if (words.front() == "list") words.pop_back();
        RunResult done = vault.run_unlocked(words);
        if (done.exit_status != 0) {
          std::lock_guard guard(lock);
          failures.push_back(words.front() + ": " + std::to_string(done.exit_status) + " " +
                             done.err);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();

  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_NE(
      verified.err.find("Manifest verification: " + std::to_string(1 + kWorkers / 2 * kRounds) +
                        " entries match, 0 missing, 0 tampered, 0 unknown\n"),
      std::string::npos)
      << verified.err;
}

}  // namespace
}  // namespace quillbox::test
