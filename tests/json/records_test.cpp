#include "json/records.hpp"

#include <gtest/gtest.h>

namespace quillbox::json {
namespace {

TEST(Records, ErrorEnvelopeUsesStandardEscapes) {
  EXPECT_EQ(
      write_error_envelope_json(1, "invalid_value", 9, "bad \"x\"\n<y>&"),
      R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":9,"message":"bad \"x\"\n<y>&"}})");
}

TEST(Records, CapabilitiesLeaveOutEmptyFeatures) {
  AccessCapabilities caps;
  caps.approval = "passphrase_tty";
  caps.idle_lock = "15m0s";
  caps.hardening_state = "ok";
  caps.fields = caps.reveal = true;
  caps.keychain = {"ok", "native", "absent", 2, 7, "none", 0};
  const std::string keychain =
      R"("keychain":{"hardening":"ok","origin":"native","passphrase_presence":"absent",)"
      R"("presence_slots":2,"generation":7,"rotation":"none","legacy_pending":0}})";
  EXPECT_EQ(write_access_capabilities_json(caps),
            R"({"schema_version":1,"value_gate":"off","approval":"passphrase_tty",)"
            R"("idle_lock":"15m0s","hardening_state":"ok","capabilities":{"fields":true,)"
            R"("reveal":true,"copy":false,"totp":false,"set":false,"create":false},)" +
                keychain);
  caps.value_gate_required = true;
  caps.features = {"a", "b"};
  std::string with = write_access_capabilities_json(caps);
  EXPECT_NE(with.find(R"("value_gate":"required")"), std::string::npos);
  EXPECT_NE(with.find(R"("create":false},"features":["a","b"],"keychain")"), std::string::npos);
}

TEST(Records, EntryFields) {
  EXPECT_EQ(write_entry_fields_json({1, "work/aws", 255, 0, {}}),
            R"({"schema_version":1,"path":"work/aws","version":"ff00000000000000",)"
            R"("field_count":0,"fields":[]})");
  EXPECT_EQ(write_entry_fields_json({1, "p", 1, 1, {{"otp", "totp", true}}}),
            R"({"schema_version":1,"path":"p","version":"0100000000000000","field_count":1,)"
            R"("fields":[{"name":"otp","kind":"totp","revealable":true}]})");
}

}  // namespace
}  // namespace quillbox::json
