#include "store/audit/audit_verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::unhex;

const Bytes kCurrent = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kOld = unhex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");

// Records chained under key, the first over `previous`; with kid set unless anonymous.
std::vector<LogEntry> chain_of(int count, const Bytes& key, bool anonymous = false,
                               Bytes previous = {}) {
  std::vector<LogEntry> records;
  for (int i = 0; i < count; ++i) {
    LogEntry e;
    e.ts = "2025-01-02T03:04:0" + std::to_string(i) + "Z";
    e.agent = "claude";
    e.action = "read";
    e.path = "work/item" + std::to_string(i);
    e.ok = true;
    if (!anonymous) e.kid = audit_key_id(key);
    e.hmac = compute_audit_mac(key, previous, e);
    previous = *decode_mac_hex(e.hmac);
    records.push_back(std::move(e));
  }
  return records;
}

AuditKeySet key_set(std::initializer_list<const Bytes*> keys) {
  AuditKeySet set;
  for (const Bytes* key : keys) set.emplace(audit_key_id(*key), SecretBytes(ByteView(*key)));
  return set;
}

// One letter per record: Verified, Legacy, Tampered, Unverifiable.
std::string letters(const AuditChainReport& report) {
  std::string out;
  for (AuditStatus s : report.statuses) {
    out.push_back(static_cast<char>(std::toupper(audit_status_text(s)[0])));
  }
  return out;
}

TEST(AuditVerify, TamperingShowsWhereItHappened) {
  struct Case {
    std::string name;
    std::function<void(std::vector<LogEntry>&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"intact", [](auto&) {}, "VVVVV"},
      {"a field changed", [](auto& r) { r[2].path = "work/other"; }, "VVTVV"},
      {"the kid changed", [](auto& r) { r[2].kid = "00000000"; }, "VVUVV"},
      {"a record removed", [](auto& r) { r.erase(r.begin() + 2); }, "VVTV"},
      {"two records swapped", [](auto& r) { std::swap(r[1], r[2]); }, "VTTTV"},
      {"a record inserted", [](auto& r) { r.insert(r.begin() + 2, r[0]); }, "VVTTVV"},
      {"the tag stripped", [](auto& r) { r[2].hmac.clear(); }, "VVTTV"},
      {"a tag of odd length", [](auto& r) { r[2].hmac.pop_back(); }, "VVTTV"},
      {"a tag with a g", [](auto& r) { r[2].hmac[0] = 'g'; }, "VVTTV"},
      {"a tag with a non-ASCII character", [](auto& r) { r[2].hmac.replace(0, 2, "\u00e9"); },
       "VVTTV"},
      {"the tail cut off", [](auto& r) { r.resize(3); }, "VVV"},
      {"the head cut off", [](auto& r) { r.erase(r.begin()); }, "TVVV"},
      {"tags in upper case",
       [](auto& r) {
         for (LogEntry& e : r) {
           for (char& c : e.hmac)
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }
       },
       "VVVVV"},
  };
  AuditKeySet keys = key_set({&kCurrent});
  for (const Case& c : cases) {
    std::vector<LogEntry> records = chain_of(5, kCurrent);
    c.change(records);
    AuditChainReport report = verify_audit_chain(records, keys, audit_key_id(kCurrent));
    EXPECT_EQ(letters(report), c.expected) << c.name;
    EXPECT_EQ(report.total, records.size()) << c.name;
    std::size_t tampered = std::count(c.expected.begin(), c.expected.end(), 'T');
    EXPECT_EQ(report.tampered, tampered) << c.name;
    EXPECT_EQ(report.intact, tampered == 0) << c.name;
    EXPECT_EQ(report.first_tampered.has_value(), tampered != 0) << c.name;
    if (tampered != 0) {
      EXPECT_EQ(*report.first_tampered, c.expected.find('T')) << c.name;
    }
    EXPECT_EQ(report.verified + report.legacy + report.tampered + report.unverifiable, report.total)
        << c.name;
  }
}

TEST(AuditVerify, KeysAndLegacyRecords) {
  std::string current = audit_key_id(kCurrent);
  std::vector<LogEntry> untagged = chain_of(2, kCurrent);
  for (LogEntry& e : untagged) {
    e.hmac.clear();
    e.kid.clear();
  }

  struct Case {
    std::string name;
    std::vector<LogEntry> records;
    AuditKeySet keys;
    std::string expected;
  };
  auto join = [](std::vector<LogEntry> a, const std::vector<LogEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases;
  cases.push_back({"no tags at all", untagged, key_set({&kCurrent}), "LL"});
  cases.push_back({"tags begin after legacy records", join(untagged, chain_of(2, kCurrent)),
                   key_set({&kCurrent}), "LLVV"});
  cases.push_back({"an old key not supplied", chain_of(2, kOld), key_set({&kCurrent}), "UU"});
  cases.push_back({"an old key supplied", chain_of(2, kOld), key_set({&kCurrent, &kOld}), "VV"});
  cases.push_back({"no kid, the second key of the order", chain_of(2, kOld, true),
                   key_set({&kCurrent, &kOld}), "VV"});
  cases.push_back(
      {"no kid and no key that fits", chain_of(2, kOld, true), key_set({&kCurrent}), "UU"});
  cases.push_back({"an empty key set", join(untagged, join(chain_of(2, kCurrent), untagged)),
                   AuditKeySet(), "LLUUTT"});
  {
    // Names the current key but was tagged with another one.
    std::vector<LogEntry> forged = chain_of(2, kOld);
    for (LogEntry& e : forged) e.kid = current;
    cases.push_back(
        {"the named key does not reproduce the tag", forged, key_set({&kCurrent, &kOld}), "TT"});
  }
  for (const Case& c : cases) {
    AuditChainReport report = verify_audit_chain(c.records, c.keys, current);
    EXPECT_EQ(letters(report), c.expected) << c.name;
    EXPECT_EQ(report.legacy,
              static_cast<std::uint64_t>(std::count(c.expected.begin(), c.expected.end(), 'L')))
        << c.name;
    EXPECT_EQ(report.unverifiable,
              static_cast<std::uint64_t>(std::count(c.expected.begin(), c.expected.end(), 'U')))
        << c.name;
  }
}

TEST(AuditVerify, ChainsFromAKeyRotationVerifyWithBothKeys) {
  // After a key rotation the new key's first record chains over the old key's last tag.
  std::vector<LogEntry> records = chain_of(2, kOld);
  std::vector<LogEntry> after = chain_of(2, kCurrent, false, *decode_mac_hex(records.back().hmac));
  records.insert(records.end(), after.begin(), after.end());
  EXPECT_EQ(
      letters(verify_audit_chain(records, key_set({&kCurrent, &kOld}), audit_key_id(kCurrent))),
      "VVVV");
  EXPECT_EQ(letters(verify_audit_chain(records, key_set({&kCurrent}), audit_key_id(kCurrent))),
            "UUVV");
}

}  // namespace
}  // namespace quillbox::store
