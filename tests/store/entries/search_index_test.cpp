#include "store/entries/search_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace quillbox::store {
namespace {

std::vector<std::string> texts(const IndexTokens& tokens) {
  std::vector<std::string> out;
  for (const SecretString& token : tokens) out.emplace_back(token.view());
  return out;
}

// The tokens of every member of a "data" object, in member order.
std::vector<std::string> tokens_of(std::string_view data_json, std::uint64_t budget = 1 << 20) {
  json::JsonValue data = json::parse_json(data_json).value();
  IndexTokens tokens;
  for (const json::JsonMember& member : data.as_object().members()) {
    auto collected = collect_index_tokens(tokens, member.key, member.value, budget);
    EXPECT_TRUE(collected) << collected.error().display();
  }
  return texts(tokens);
}

TEST(SearchIndexTokens, WhichValuesGiveTokens) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"backup codes by line", R"({"backup_codes":"AB-1\n  Cd-2 \n\n"})", {"ab-1", "cd-2"}},
      {"the same text elsewhere", R"({"notes":"AB-1\n  Cd-2 \n\n"})", {"ab-1\n  cd-2 \n\n"}},
      {"nested backup codes are plain", R"({"x":{"backup_codes":"A\nB"}})", {"a\nb"}},
      {"equal values twice", R"({"a":"Same","b":"same"})", {"same", "same"}},
      {"capital dotted I", "{\"a\":\"\xC4\xB0stanbul\"}", {"istanbul"}},
      {"scalars give none", R"({"n":12,"b":true,"z":null,"e":""})", {}},
      {"nested in name order", R"({"o":{"z":"Z","a":["A",{"m":"M"}],"k":3}})", {"a", "m", "z"}},
      {"member names give none", R"({"Secret":{"Key":"v"}})", {"v"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.data), c.tokens) << c.name;
}

TEST(SearchIndexTokens, EveryTokenIsChargedBeforeItIsKept) {
  json::JsonValue value = std::string("abcd");
  IndexTokens tokens;
  std::uint64_t budget = index_token_charge(4);
  ASSERT_TRUE(collect_index_tokens(tokens, "a", value, budget));
  EXPECT_EQ(budget, 0u);
  auto refused = collect_index_tokens(tokens, "a", value, budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::kResourceLimit);
  EXPECT_EQ(tokens.size(), 1u);
}

TEST(SearchIndexText, CompactWithMapsInNameOrder) {
  SearchIndex index;
  IndexTokens tokens;
  tokens.emplace_back(std::string_view("akia"));
  tokens.emplace_back(std::string_view("q\"t"));
  index.values.emplace("work/aws", std::move(tokens));
  index.names = {"work/aws", "notes", "b"};
  index.count = 3;
  for (std::size_t i = 0; i < index.salt.size(); ++i) index.salt[i] = static_cast<std::uint8_t>(i);
  SecretString text = serialize_search_index_json(index);
  EXPECT_EQ(text.view(),
            R"({"v":{"work/aws":["akia","q\"t"]},"c":3,"ps":{"b":{},"notes":{},"work/aws":{}},)"
            R"("s":"AAECAwQFBgcICQoLDA0ODw=="})");

  index.sealed = {0xAA, 0xBB};
  Bytes file = search_index_file_bytes(index);
  ASSERT_EQ(file.size(), 1u + 16u + 2u);
  EXPECT_EQ(file[0], kSearchIndexFormat);
  EXPECT_EQ(file[1], 0);
  EXPECT_EQ(file[16], 15);
  EXPECT_EQ(file[17], 0xAA);
}

}  // namespace
}  // namespace quillbox::store
