#include "cli/command_error.hpp"

#include <gtest/gtest.h>

namespace quillbox::cli {
namespace {

TEST(CommandError, RefusalBecomesItsEnvelope) {
  CommandError e = command_error_from_refusal(GateRefusal::kInvalidVersion);
  EXPECT_EQ(e.code, "invalid_version");
  EXPECT_EQ(e.exit_code, 9);
  EXPECT_EQ(error_envelope_json(e),
            R"({"schema_version":1,"error":{"code":"invalid_version","exit_code":9,)"
            R"("message":"invalid version token: expected 16 hex characters"}})");
}

}  // namespace
}  // namespace quillbox::cli
