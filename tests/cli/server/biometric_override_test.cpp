#include "cli/server/biometric_override.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cli/server/vault_runtime.hpp"
#include "core/config_read.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "platform/clipboard.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::cli {
namespace {

// The biometric pair of a runtime built for the vault's one agent.
BiometricBackends runtime_pair(test::TestVault& vault) {
  test::write_file(vault.root / "config.yaml",
                   "vault:\n  pseudonymize_paths: false\nagents:\n  bot:\n    allowedPaths: ['*']\n"
                   "defaultAgent: bot\n");
  core::Config config = core::load_config((vault.root / "config.yaml").string()).value();
  AgentRuntimeRequest request;
  request.vault_dir = vault.root.string();
  request.agent_name = "bot";
  request.profile = core::find_agent_config(config, "bot");
  request.config = &config;
  request.transport = "http";
  request.auth_method = "passphrase";
  request.identities = &vault.identity;
  request.keyring = std::make_shared<core::MemoryKeyring>();
  request.clipboard = platform::new_unavailable_clipboard();
  auto built = build_vault_runtime(request);
  EXPECT_TRUE(built.has_value()) << built.error();
  if (!built) return {};
  const mcp::StoreRuntimeConfig& runtime = dynamic_cast<mcp::StoreRuntime&>(**built).config();
  return {runtime.touch_id, runtime.biometric};
}

// The slot is process-wide and set once, so each test fills it in a child process of its own.
TEST(BiometricOverride, FilledOnceItGivesEveryLaterRuntimeItsPair) {
  test::in_child_process([] {
    test::TestVault vault;
    BiometricBackends before = runtime_pair(vault);
    EXPECT_EQ(biometric_override(), nullptr);
    ASSERT_NE(before.biometric, nullptr);
    EXPECT_FALSE(before.biometric->is_available());
    EXPECT_EQ(before.touch_id, nullptr);

    BiometricBackends first = new_unavailable_biometric_backends();
    install_biometric_override(first);
    BiometricBackends second = new_unavailable_biometric_backends();
    install_biometric_override(second);
    ASSERT_NE(biometric_override(), nullptr);
    for (int i = 0; i < 2; ++i) {
      BiometricBackends after = runtime_pair(vault);
      EXPECT_EQ(after.biometric, first.biometric);
      EXPECT_EQ(after.touch_id, first.touch_id);
    }
    EXPECT_EQ(second.biometric.use_count(), 1);  // dropped by the slot

    // Without a sensor: the check fails as unavailable, and there is no unlock item to clear.
    EXPECT_FALSE(first.biometric->is_available());
    auto checked = first.biometric->authenticate("reason", std::chrono::seconds(1));
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().unavailable);
    EXPECT_TRUE(first.touch_id->clear_item("vault").has_value());
  });
}

TEST(BiometricOverride, RacingFillsLeaveOneWholePair) {
  test::in_child_process([] {
    std::vector<BiometricBackends> pairs;
    for (int i = 0; i < 8; ++i) pairs.push_back(new_unavailable_biometric_backends());
    std::vector<std::thread> threads;
    for (const BiometricBackends& pair : pairs) {
      threads.emplace_back([pair] { install_biometric_override(pair); });
    }
    for (std::thread& thread : threads) thread.join();
    const BiometricBackends* kept = biometric_override();
    ASSERT_NE(kept, nullptr);
    int matches = 0;
    for (const BiometricBackends& pair : pairs) {
      if (pair.biometric == kept->biometric) {
        ++matches;
        EXPECT_EQ(pair.touch_id, kept->touch_id);
      }
    }
    EXPECT_EQ(matches, 1);
  });
}

}  // namespace
}  // namespace quillbox::cli
