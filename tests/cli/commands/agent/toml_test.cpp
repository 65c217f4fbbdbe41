// The TOML reader and the managed-table update: the reader against Python's tomllib on a table of
// documents inside the subset it supports, its refusals by text, and updates that keep every
// line outside the managed table byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/agent/toml_reader.hpp"
#include "cli/commands/agent/toml_writer.hpp"
#include "json/shortest_float.hpp"
#include "json/writer.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli::agent {
namespace {

using test::run_program;
using test::TempDir;
using test::write_file;

// The value as the comparison script encodes tomllib's: integers and floats tagged, dates as
// their text.
void encode(json::JsonWriter& w, const AgentConfigValue& value) {
  switch (value.kind()) {
    case AgentConfigValue::Kind::kUnit:
      w.null();
      break;
    case AgentConfigValue::Kind::kBool:
      w.boolean(value.as_bool());
      break;
    case AgentConfigValue::Kind::kInteger:
      w.begin_object();
      w.key("int");
      w.string(std::to_string(value.as_integer()));
      w.end_object();
      break;
    case AgentConfigValue::Kind::kFloat:
      w.begin_object();
      w.key("float");
      w.string(json::format_shortest_float64(value.as_float()));
      w.end_object();
      break;
    case AgentConfigValue::Kind::kString:
      w.string(value.as_string());
      break;
    case AgentConfigValue::Kind::kArray:
      w.begin_array();
      for (const auto& item : value.as_array()) encode(w, item);
      w.end_array();
      break;
    case AgentConfigValue::Kind::kTable:
      w.begin_object();
      for (const auto& [key, item] : value.as_table()) {
        w.key(key);
        encode(w, item);
      }
      w.end_object();
      break;
  }
}

constexpr const char* kCompareScript = R"PY(
import json, math, sys, tomllib, datetime
def conv(v):
    if isinstance(v, bool): return v
    if isinstance(v, int): return {"int": str(v)}
    if isinstance(v, float): return {"float": v}
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return v.isoformat().replace("+00:00", "Z")
    if isinstance(v, list): return [conv(x) for x in v]
    if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}
    return v
def ours(v):
    if isinstance(v, dict) and set(v) == {"float"}: return {"float": float(v["float"])}
    if isinstance(v, dict): return {k: ours(x) for k, x in v.items()}
    if isinstance(v, list): return [ours(x) for x in v]
    return v
def same(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    return a == b
with open(sys.argv[1], "rb") as f: theirs = conv(tomllib.load(f))
with open(sys.argv[2]) as f: mine = ours(json.load(f))
if not same(theirs, mine):
    print("tomllib:", theirs); print("ours:   ", mine); sys.exit(1)
)PY";

TEST(TomlReader, ReadsWhatTomllibReads) {
  const std::vector<std::string> documents = {
      "a = 1\nb = -7\nc = +7\nd = 1_000\n",
      "h = 0xff\no = 0o17\nb = 0b101\n",
      "f = 1.5\ne = 1e3\ng = -2.5E-3\nz = 0.0\n",
      "i = inf\nj = -inf\nn = nan\n",
      "s = 'lit \\ eral'\nq = \"a\\tb\\n\\\"c\\\\ \\u00e9 \\U0001F600\"\nempty = ''\n",
      "t = true\nf = false\n",
      "d = 1979-05-27T07:32:00Z\nday = 1979-05-27\n",
      "x = [1, 2, ]\ny = []\nw = {}\nm = ['a', \"b\", 3]\n",
      "x = { a.b = 1, a.c = 2 }\nnested = [[1, 2], ['x']]\n",
      "# comment\n\n[a]  # note\nk = 'v' # trailing # text\n[a.b]\nk = 2\n",
      "[[p]]\nn = 1\n[[p]]\nn = 2\n",
      "'a.b'.c = 1\na . b = 2\n\"quoted key\" = 3\n",
      "arr = [\n  1,\n  2,\n  3,\n]\nafter = 'x'\n",
      "[mcp_servers.quillbox]\ncommand = 'quillbox'\nargs = ['mcp', '--stdio']\ntimeout = 120\n"
      "\n[mcp_servers.quillbox.env]\nA = '1'\n",
      "crlf = 1\r\n[t]\r\nk = 'v'\r\n",
      "unicode = 'ünï'\n'key_é' = 1\n",
  };
  TempDir dir;
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    auto read = read_toml_document(document);
    ASSERT_TRUE(read) << read.error();
    json::JsonWriter w(json::JsonEscaping::kStandard);
    encode(w, AgentConfigValue::table(*read));
    write_file(dir / "in.toml", document);
    write_file(dir / "ours.json", w.take());
    auto result = run_program({"python3", "-c", kCompareScript, (dir / "in.toml").string(),
                               (dir / "ours.json").string()});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
}

TEST(TomlReader, RefusesWhatItDoesNotReadWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a = 1\n# c\n\nb = [\n1,\n2\n]\nc = x\n", "line 5: invalid value x"},
      {"b = [ # open\n1]\n", "line 1: unterminated array"},
      {"x = True\n", "line 1: invalid value True"},
      {"t = 07:32:00\n", "line 1: invalid value 07:32:00"},
      {"[a]\nk = 1\n[a]\nk = 2\n", "line 4: duplicate key k"},
      {"a = 1\n[a.b]\n", "line 2: conflicting key a"},
      {"a.b = 1\na = 2\n", "line 2: duplicate key a"},
      {"[[p]]\n[p.q]\n", "line 2: conflicting key p"},
      {"[a\n", "line 1: malformed table header"},
      {"[[a]\n", "line 1: malformed array-of-tables header"},
      {"[]\n", "line 1: empty table header"},
      {"a b = 1\n", "line 1: expected dot between keys"},
      {"a..b = 1\n", "line 1: invalid bare key"},
      {"= 1\n", "line 1: empty table header"},
      {"x = [1,,2]\n", "line 1: invalid value "},
      {"x = { a = 1, a = 2 }\n", "line 1: duplicate key a"},
      {"s = \"\\q\"\n", "line 1: unsupported escape '\\q'"},
      {"s = \"\\uD800\"\n", "line 1: invalid unicode escape"},
      {"s = \"\"\"\nab\n\"\"\"\n", "line 2: expected '=' in table entry"},
      {"s = \"open\n", "line 1: unterminated string"},
      {"k\n", "line 1: expected '=' in table entry"},
      {"x = ['a\n", "line 1: unterminated array"},
  };
  for (const Case& c : cases) {
    auto read = read_toml_document(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(TomlReader, OneLineTripleQuotesAreTheQuotedText) {
  auto read = read_toml_document("s = \"\"\"ab\"\"\"\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("s").as_string(), "\"\"ab\"\"");
}

AgentConfigValue entry() {
  ConfigTable env{{"A", AgentConfigValue::string("it's")}};
  ConfigTable table{{"command", AgentConfigValue::string("quillbox")},
                    {"args", AgentConfigValue::array({AgentConfigValue::string("mcp"),
                                                      AgentConfigValue::string("--stdio")})},
                    {"timeout", AgentConfigValue::floating(120.0)},
                    {"ratio", AgentConfigValue::floating(1.5)},
                    {"env", AgentConfigValue::table(env)}};
  return AgentConfigValue::table(table);
}

const ManagedPath kManaged{"mcp_servers", "quillbox"};

constexpr const char* kBody =
    "args = ['mcp', '--stdio']\ncommand = 'quillbox'\nratio = 1.5\ntimeout = 120\n"
    "\n[mcp_servers.quillbox.env]\nA = \"it's\"\n";

std::string update(const std::string& text) {
  auto document = read_toml_document(text);
  EXPECT_TRUE(document) << document.error();
  auto updated = render_updated_toml_file(text, *document, entry(), kManaged);
  EXPECT_TRUE(updated) << updated.error();
  return updated ? *updated : std::string();
}

TEST(TomlWriter, FreshDocumentHasBothHeadersAndTheEntry) {
  ConfigTable root{{"mcp_servers", AgentConfigValue::table({{"quillbox", entry()}})}};
  auto text = render_toml_document(root);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string("[mcp_servers]\n[mcp_servers.quillbox]\n") + kBody);
}

TEST(TomlWriter, UpdatesKeepEveryForeignLine) {
  const std::string block = std::string("[mcp_servers.quillbox]\n") + kBody;
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  std::string crlf_block;
  for (char c : block) crlf_block += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string block_no_final_newline = block.substr(0, block.size() - 1);
  const Case cases[] = {
      {"no final newline", "model = 'o3'", "model = 'o3'\n" + block},
      {"final newline", "model = 'o3'\n", "model = 'o3'\n" + block},
      {"crlf", "model = 'o3'\r\n# keep\r\n", "model = 'o3'\r\n# keep\r\n" + crlf_block},
      {"replaced up to the next header",
       "a = 1\n[mcp_servers.quillbox]\ncommand = 'old' # c\n# old comment\n\n[other]\nx = 'y'\n",
       "a = 1\n" + block + "[other]\nx = 'y'\n"},
      {"sub-table replaced too",
       "[mcp_servers.quillbox]\ncommand = 'old'\n[mcp_servers.quillbox.env]\nB = '2'\n"
       "[mcp_servers.other]\ncommand = 'x'\n",
       block + "[mcp_servers.other]\ncommand = 'x'\n"},
      {"last table without final newline", "top = 1\n[mcp_servers.quillbox]\ncommand = 'old'",
       "top = 1\n" + block_no_final_newline},
      {"unrelated array of tables closes the range",
       "[mcp_servers.quillbox]\ncommand = 'old'\n[[profiles]]\nname = 'a'\n",
       block + "[[profiles]]\nname = 'a'\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update(c.before), c.after) << c.name;
  }
}

TEST(TomlWriter, RefusesWhatALineUpdateCannotReplace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"mcp_servers = { x = 1 }\n",
       "cannot safely update managed entry mcp_servers.quillbox: inline table on line 1"},
      {"[mcp_servers]\nquillbox = { command = 'x' }\n",
       "cannot safely update managed entry mcp_servers.quillbox: inline table on line 2"},
      {"[mcp_servers.quillbox]\nenv = { A = '1' }\n",
       "cannot safely update managed entry mcp_servers.quillbox: inline table on line 2"},
      {"[[mcp_servers]]\nx = 1\n",
       "cannot safely update managed entry mcp_servers.quillbox: array-of-tables header "
       "[[mcp_servers]]"},
      {"[[mcp_servers.quillbox.env]]\nx = 1\n",
       "cannot safely update managed entry mcp_servers.quillbox: array-of-tables header "
       "[[mcp_servers.quillbox.env]]"},
      {"[mcp_servers.quillbox]\n[mcp_servers.quillbox.env]\n[mcp_servers.quillbox]\n",
       "duplicate managed TOML table mcp_servers.quillbox"},
      {"x = [\n[1, 2],\n]\n", "unsafe TOML header on line 2: malformed table header"},
      {"[mcp_servers]\nquillbox.command = 'x'\n",
       "cannot safely update managed entry mcp_servers.quillbox: dotted key on line 2"},
      {"mcp_servers = 5\n", "TOML root mcp_servers is not a table"},
      {"[mcp_servers]\nquillbox = 'x'\n", "TOML server quillbox is not a table"},
  };
  for (const Case& c : cases) {
    auto document = read_toml_document(c.text);
    ConfigTable empty;
    auto updated =
        render_updated_toml_file(c.text, document ? *document : empty, entry(), kManaged);
    ASSERT_FALSE(updated) << c.text;
    EXPECT_EQ(updated.error(), c.error) << c.text;
  }
}

// Removal takes out the managed range only; what it cannot take out whole it refuses.
TEST(TomlWriter, RemovalKeepsEveryForeignLine) {
  struct Case {
    const char* text;
    const char* result;  // nullptr: no managed table
    const char* error;   // nullptr: no refusal
  };
  const Case cases[] = {
      {"a = 1\n[mcp_servers.quillbox]\ncommand = 'q'", "a = 1\n", nullptr},
      {"[mcp_servers.quillbox]\nx = 1\n\n[mcp_servers.quillbox.env]\nA = '1'\n# c\n[[other]]\n"
       "y = 2\n",
       "[[other]]\ny = 2\n", nullptr},
      {"[mcp_servers.other]\r\nx = 1\r\n", nullptr, nullptr},
      {"[mcp_servers.quillbox]\n[x]\n[mcp_servers.quillbox.env]\n", nullptr,
       "cannot safely remove managed entry mcp_servers.quillbox: it is also defined outside its "
       "table"},
      {"[mcp_servers.quillbox]\n[mcp_servers.quillbox]\n", nullptr,
       "duplicate managed TOML table mcp_servers.quillbox"},
      {"[mcp_servers]\nquillbox = { command = 'x' }\n", nullptr,
       "cannot safely update managed entry mcp_servers.quillbox: inline table on line 2"},
  };
  for (const Case& c : cases) {
    auto removed = remove_managed_toml_table(c.text, kManaged);
    if (c.error != nullptr) {
      ASSERT_FALSE(removed) << c.text;
      EXPECT_EQ(removed.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(removed) << c.text << ": " << removed.error();
    if (c.result == nullptr) {
      EXPECT_FALSE(removed->has_value()) << c.text;
    } else {
      EXPECT_EQ(removed->value_or("<none>"), c.result) << c.text;
    }
  }
}

TEST(TomlWriter, ScalarsTakeTheLiteralFormOnlyWhenItHoldsThem) {
  struct Case {
    AgentConfigValue value;
    const char* text;
  };
  const Case cases[] = {
      {AgentConfigValue::string("plain"), "'plain'"},
      {AgentConfigValue::string("it's"), "\"it's\""},
      {AgentConfigValue::string("a\nb\t\"\\"), "\"a\\nb\\t\\\"\\\\\""},
      {AgentConfigValue::string("bell\x07"), "\"bell\\u0007\""},
      {AgentConfigValue::string("next\xC2\x85"), "\"next\\u0085\""},
      {AgentConfigValue::floating(-0.0), "0"},
      {AgentConfigValue::floating(1e20), "100000000000000000000"},
      {AgentConfigValue::floating(1e-7), "0.0000001"},
      {AgentConfigValue::integer(-3), "-3"},
  };
  for (const Case& c : cases) {
    auto text = format_toml_scalar(c.value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
  EXPECT_FALSE(format_toml_scalar(AgentConfigValue()));
}

}  // namespace
}  // namespace quillbox::cli::agent
