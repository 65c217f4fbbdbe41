#include "base/config_write_gate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox {
namespace {

class NamedGate final : public ConfigWriteGate {
 public:
  explicit NamedGate(std::string text) : text_(std::move(text)) {}
  Result<void, std::string> before_config_write(std::string_view path) override {
    seen_ = std::string(path);
    return unexpected(text_);
  }
  const std::string& seen() const { return seen_; }

 private:
  std::string text_;
  std::string seen_;
};

// One test, since the slot is process-wide and can be filled only once.
TEST(ConfigWriteGate, EmptyUntilInstalledThenTheFirstGateStays) {
  EXPECT_TRUE(gate_config_write("/v/config.yaml").has_value());

  static NamedGate first("vault needs a backup first");
  static NamedGate second("second gate");
  install_config_write_gate(first);
  install_config_write_gate(second);

  auto verdict = gate_config_write("/v/config.yaml");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "vault needs a backup first");
  EXPECT_EQ(first.seen(), "/v/config.yaml");
  EXPECT_EQ(second.seen(), "");
}

}  // namespace
}  // namespace quillbox
