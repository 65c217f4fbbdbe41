#include "gotemplate/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/template_data.hpp"

namespace quillbox::gotemplate {
namespace {

using test::render_data;

enum class Data { kApp, kEmpty, kAbc, kKv };

RenderData make(Data which) {
  switch (which) {
    case Data::kApp:
      return render_data("app", {{"API_KEY", "s3cr3t"}, {"DB_URL", "postgres://x"}});
    case Data::kEmpty:
      return render_data("x", {});
    case Data::kAbc:
      return render_data("abc", {{"c", "c"}, {"a", "a"}, {"b", "b"}});
    case Data::kKv:
      return render_data("kv", {{"k", "v"}});
  }
  return {};
}

struct Case {
  std::string text;
  std::string expected;  // the output, or the whole error text
  bool error = false;
  Data data = Data::kApp;
};

void check(const Case& c) {
  RenderData data = make(c.data);
  auto out = render_go_template("t", c.text, data);
  if (c.error) {
    ASSERT_FALSE(out.has_value()) << "template " << c.text;
    EXPECT_EQ(out.error().message, c.expected) << "template " << c.text;
  } else {
    ASSERT_TRUE(out.has_value()) << "template " << c.text << ": " << out.error().message;
    EXPECT_EQ(out->view(), c.expected) << "template " << c.text;
  }
}

std::string exec_error(std::string_view location, std::string_view context,
                       std::string_view message) {
  return "execute template \"t\": template: t:" + std::string(location) + ": executing \"t\" at <" +
         std::string(context) + ">: " + std::string(message);
}

std::string parse_error(int line, std::string_view message) {
  return "parse template \"t\": template: t:" + std::to_string(line) + ": " + std::string(message);
}

TEST(Render, FieldsVariablesAndControl) {
  const Case cases[] = {
      {"", ""},
      {"{{define `a`}}A{{end}}{{define `b`}}{{template `a`}}B{{end}}", ""},
      {"{{define `a`}}A{{end}}{{define `b`}}{{template `a`}}B{{end}}{{template `b`}}", "AB"},
      {"{{.Name}}", "app"},
      {"{{.Values.API_KEY}}", "s3cr3t"},
      {"{{.Values.missing}}", "<no value>"},
      {"{{.Values.missing.x}}", "<no value>"},
      {"{{$x := 1}}", ""},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{range $k, $v := .Values}}{{$k}}={{$v}};{{end}}", "API_KEY=s3cr3t;DB_URL=postgres://x;"},
      {"{{range .Refs}}{{.}} {{end}}", "vault:API_KEY vault:DB_URL "},
      {"{{range .Values}}{{else}}empty{{end}}", "empty", false, Data::kEmpty},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range $i := 3}}{{$i}}{{end}}", "012"},
      {"{{range 0}}x{{else}}y{{end}}", "y"},
      {"{{range (index \"\\x02\" 0)}}{{.}}{{end}}", "01"},
      {"{{range .Values}}{{if eq . `b`}}{{break}}{{end}}{{.}}{{end}}", "a", false, Data::kAbc},
      {"{{range .Values}}{{if eq . `b`}}{{continue}}{{end}}{{.}}{{end}}", "ac", false, Data::kAbc},
      {"{{range $i, $e := .Values}}{{range 2}}{{if eq . 1}}{{break}}{{end}}{{$e}}{{end}}{{end}}",
       "abc", false, Data::kAbc},
      {"{{$v := 0}}{{range $v = 2}}{{$v}}{{end}}", "01"},
      {"{{template `x` .Name}}{{define `x`}}{{$}}{{end}}", "app"},
      {"{{with $x := .Name}}{{$x}}{{else}}none{{end}}", "app"},
      {"{{with .Values.missing}}{{.}}{{else}}none{{end}}", "none"},
      {"{{if .Values.missing}}a{{else if .Name}}b{{else}}c{{end}}", "b"},
      {"{{with .Values.missing}}a{{else with .Name}}{{.}}{{end}}", "app"},
      {"{{block `b` .Name}}[{{.}}]{{end}}", "[app]"},
      {"a  {{- 3 -}}  b", "a3b"},
      {"{{-3}}", "-3"},
      {"x{{/* note */}}y", "xy"},
      {"x {{- /* c\n */ -}} y", "xy"},
      {"{{(.Values).API_KEY}}", "s3cr3t"},
      {"{{$.Values.DB_URL}}", "postgres://x"},
      {"{{.}}",
       "{app map[API_KEY:vault:API_KEY DB_URL:vault:DB_URL] map[API_KEY:s3cr3t "
       "DB_URL:postgres://x]}"},
      {"{{and 0 (len 3)}}", "0"},
      {"{{or `` 0}}", "0"},
      {"{{or 0 `x` (len 3)}}", "x"},
      {"{{1 | and}}", "1"},
      {"{{0x10}} {{1e3}} {{'a'}} {{1.0}} {{2i}} {{1_0}} {{1+2i}} {{0i}} {{-0}}",
       "16 1000 97 1 (0+2i) 10 (1+2i) (0+0i) 0"},
      {"{{\"a\\tb\"}}{{`c\\d`}}", "a\tbc\\d"},
      {"{{true}} {{false}} {{not .}}", "true false false"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Render, Functions) {
  const Case cases[] = {
      {"{{b64enc `ab`}} {{b64enc \"\\xfb\\xff\"}} {{b64url \"\\xfb\\xff\"}}", "YWI= +/8= -_8="},
      {"{{upper \"straße\"}} {{lower \"ÀB\"}} {{lower \"İ\"}}", "STRAßE àb i"},
      {"{{upper \"\\xff\"}}{{lower \"\\xff\"}}", "\uFFFD\uFFFD"},
      {"{{tojson \"<a&b>\"}}", "\"\\u003ca\\u0026b\\u003e\""},
      {"{{tojson 1e21}} {{tojson 0.0000001}} {{tojson 100.0}} {{tojson -0.0}} {{tojson 5}}",
       "1e+21 1e-7 100 -0 5"},
      {"{{tojson nil}} {{tojson true}} {{tojson 2i}}|{{tojson (index \"a\" 0)}}", "null true |97"},
      {"{{tojson \"\\xff\\u2028\\t\"}}", "\"\\ufffd\\u2028\\t\""},
      {"{{tojson .}}", "{\"Name\":\"x\",\"Refs\":{},\"Values\":{}}", false, Data::kEmpty},
      {"{{tojson .Values}}", "{\"k\":\"v\"}", false, Data::kKv},
      {"{{index \"abc\" 1}} [{{index .Values \"missing\"}}] {{index .Values \"API_KEY\" 0}}",
       "98 [] 115"},
      {"{{index .Values}}", "map[API_KEY:s3cr3t DB_URL:postgres://x]"},
      {"{{slice \"hello\" 1 3}} {{slice \"hello\"}} {{slice \"hello\" 2}}", "el hello llo"},
      {"{{eq 1 2 1}} {{eq nil nil}} {{eq \"a\" nil}} {{eq (index \"a\" 0) 97}} {{eq 1.5 1.5}}",
       "true true false true true"},
      {"{{ne 1 2}} {{lt \"a\" \"ab\"}} {{lt -1 (index \"a\" 0)}} {{le 2 2}} {{gt 3 2}} {{ge 1 2}}",
       "true true true true true false"},
      {"{{len \"héllo\"}} {{len .Values}}", "6 2"},
      {"{{html nil}} {{html \"<a href='x'>&\\\"\"}} {{html 1 \"a\"}}",
       "&lt;no value&gt; &lt;a href=&#39;x&#39;&gt;&amp;&#34; 1a"},
      {"{{js \"<é\\x01>\"}} {{js \"a'b\\\"c=\\\\\"}} {{js \"\\u00ad\"}}",
       "\\u003Cé\\u0001\\u003E a\\'b\\\"c\\u003D\\\\ \\u00AD"},
      {"{{urlquery \"a b&c\" \"~\"}}", "a+b%26c~"},
      {"{{print nil}} {{print \"a\" 1 2 \"b\"}} {{print 1 2 \"a\" \"b\" 3}}", "<nil> a1 2b 1 2ab3"},
      {"{{println}}{{println \"a\" 1}}", "\na 1\n"},
      {"{{not \"\"}} {{not \"0\"}} {{not 0.0}} {{not .Values}}", "true false true true", false,
       Data::kEmpty},
      {"{{not .Values}}", "false", false, Data::kKv},
      {"{{\"x\" | printf \"%s-%s\" \"y\"}}", "y-x"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Render, PrintfFollowsGoFmt) {
  const Case cases[] = {
      {"{{printf \"%5.2f|%-5d|%05d|%x|%X|%o|%O|%b\" 3.14159 42 -42 255 255 8 8 5}}",
       " 3.14|42   |-0042|ff|FF|10|0o10|101"},
      {"{{printf \"%q\" 65}} {{printf \"%+q\" \"é\"}} {{printf \"%#q\" \"ab\"}}",
       "'A' \"\\u00e9\" `ab`"},
      {"{{printf \"%#q|%#q\" \"a`b\" \"a\\nb\"}}", "\"a`b\"|\"a\\nb\""},
      {"{{printf \"%v %+v\" . .}}", "{x map[] map[]} {Name:x Refs:map[] Values:map[]}", false,
       Data::kEmpty},
      {"{{printf \"%#v\" .}}",
       "template.RenderData{Name:\"x\", Refs:map[string]string{}, Values:map[string]string{}}",
       false, Data::kEmpty},
      {"{{printf \"%d\" .Values}}", "map[%!d(string=k):%!d(string=v)]", false, Data::kKv},
      {"{{printf \"%#v|%x\" .Values .Values}}", "map[string]string{\"k\":\"v\"}|map[6b:76]", false,
       Data::kKv},
      {"{{printf \"%z\" 1}}|{{printf \"%d\"}}|{{printf \"%d\" 1 2}}|{{printf \"%[3]d\" 1}}",
       "%!z(int=1)|%!d(MISSING)|1%!(EXTRA int=2)|%!d(BADINDEX)"},
      {"{{printf \"%*d\" \"a\" 1}}|{{printf \"%\"}}|{{printf \"%w\" \"x\"}}|{{printf \"%5z\" 1}}",
       "%!(BADWIDTH)1|%!(NOVERB)|%!w(string=x)|%!z(int=    1)"},
      {"{{printf \"%d %s\" 1 nil 2.5}}", "1 %!s(<nil>)%!(EXTRA float64=2.5)"},
      {"{{printf \"%T %T %T %T %T\" 1 (index \"a\" 0) 1.5 nil 2i}}",
       "int uint8 float64 <nil> complex128"},
      {"{{printf \"%T|%T|%.3T\" .Values . \"s\"}}", "map[string]string|template.RenderData|str"},
      {"{{printf \"%p\" .Values}} {{printf \"%#p\" .Values}} {{printf \"%p\" 1}}",
       "0xc000000000 c000000000 %!p(int=1)"},
      {"{{printf \"%U %#U %q\" 0x1F600 0x41 65}}", "U+1F600 U+0041 'A' 'A'"},
      {"{{printf \"%c|%c|%q|%.6U\" 0x110000 65 0xD800 1}}", "\uFFFD|A|'\uFFFD'|U+000001"},
      {"{{printf \"%6.2v|%-6s|%06s\" \"héllo\" \"ab\" \"ab\"}}", "    hé|ab    |0000ab"},
      {"{{printf \"%e %g %v %.3g %#g\" 1e21 1e-7 100.0 3.14159 1.0}}",
       "1.000000e+21 1e-07 100 3.14 1.00000"},
      {"{{printf \"%v %.1f %+.0e\" 1+2i -0.05 12345.0}}", "(1+2i) -0.1 +1e+04"},
      {"{{printf \"%x % X %#x % #x\" \"hi\" \"hi\" \"hi\" \"hi\"}}", "6869 68 69 0x6869 0x68 0x69"},
      {"{{printf \"%08.3f|%+d|% d|%x\" -3.14159 5 5 -255}}", "-003.142|+5| 5|-ff"},
      {"{{printf \"%#v %#o %#x %#b\" (index \"a\" 0) 8 255 5}}", "0x61 010 0xff 0b101"},
      {"{{printf \"[%.0d]\" 0}} {{printf \"%5t|%-7v|\" true false}} {{printf \"%s\" 1.5}}",
       "[]  true|false  | %!s(float64=1.5)"},
      {"{{printf \"%[2]d %[1]d\" 1 2}} {{printf \"%.*f\" 2 3.14159}} {{printf \"%-*d|\" 3 7}}",
       "2 1 3.14 7  |"},
      {"{{printf \"%q\" \"a\\u2028\\xff\"}} {{printf \"%+q\" \"\\U0001F600\"}}",
       "\"a\\u2028\\xff\" \"\\U0001f600\""},
      {"{{printf \"%10.3e|%g|%b|%x|%X\" 1234.5678 1e100 1.0 1.0 3.0}}",
       " 1.235e+03|1e+100|4503599627370496p-52|0x1p+00|0X1.8P+01"},
      {"{{printf \"%v %v %5.1f|%-8.3e|\" 1e6 123456789.0 2.25 1.0}}",
       "1e+06 1.23456789e+08   2.2|1.000e+00|"},
      {"{{printf \"%06.2f|%+.2e|%8.3v|% .3g\" 3.14159 -1.0 3.14159 2.0}}",
       "003.14|-1.00e+00|    3.14| 2"},
      {"{{printf \"%t %v\" 1 true}}", "%!t(int=1) true"},
      {"{{printf \"%.2s|%.1q|%5.1x\" \"héllo\" \"héllo\" \"héllo\"}}", "hé|\"h\"|   68"},
      {"{{printf \"%d %d\" (index \"\\xff\" 0) -9223372036854775808}}", "255 -9223372036854775808"},
      {"{{printf \"%!\"}}|{{printf \"%-010d|%0-10d\" 5 5}}", "%!!(MISSING)|5         |5         "},
  };
  for (const Case& c : cases) check(c);
}

TEST(Render, ExecutionErrors) {
  const Case cases[] = {
      {"{{.Nope}}",
       exec_error("1:2", ".Nope", "can't evaluate field Nope in type template.RenderData"), true},
      {"x\n{{.Nope}}",
       exec_error("2:2", ".Nope", "can't evaluate field Nope in type template.RenderData"), true},
      {"{{.Name 1}}",
       exec_error("1:2", ".Name", "Name has arguments but cannot be invoked as function"), true},
      {"{{.Values.API_KEY 1}}",
       exec_error("1:9", ".Values.API_KEY", "API_KEY is not a method but has arguments"), true},
      {"{{.Values.API_KEY.x}}",
       exec_error("1:9", ".Values.API_KEY.x", "can't evaluate field x in type string"), true},
      {"{{$z = 1}}", exec_error("1:7", "1", "undefined variable: $z"), true},
      {"{{range $i, $e := 3}}{{end}}",
       exec_error("1:18", "3", "can't use 3 to iterate over more than one variable"), true},
      {"{{range .Name}}{{end}}", exec_error("1:8", ".Name", "range can't iterate over app"), true},
      {"{{and}}", exec_error("1:2", "and", "wrong number of args for and: want at least 1 got 0"),
       true},
      {"{{lt 1}}", exec_error("1:2", "lt", "wrong number of args for lt: want 2 got 1"), true},
      {"{{upper 1}}", exec_error("1:8", "1", "expected string; found 1"), true},
      {"{{upper .Values}}",
       exec_error("1:8", ".Values", "wrong type for value; expected string; got map[string]string"),
       true},
      {"{{upper .Values.missing}}",
       exec_error("1:15", ".Values.missing", "invalid value; expected string"), true},
      {"{{upper nil}}", exec_error("1:8", "nil", "cannot assign nil to string"), true},
      {"{{1 .Name}}", exec_error("1:2", "1", "can't give argument to non-function 1"), true},
      {"{{nil}}", exec_error("1:2", "nil", "nil is not a command"), true},
      {"{{18446744073709551615}}",
       exec_error("1:2", "18446744073709551615", "18446744073709551615 overflows int"), true},
      {"{{template `missing`}}",
       exec_error("1:11", "{{template \"missing\"}}", "template \"missing\" not defined"), true},
      {"{{call .Name}}",
       exec_error("1:2", "call .Name", "error calling call: non-function .Name of type string"),
       true},
      {"{{\"x\" | call}}",
       exec_error("1:8", "call", "error calling call: non-function x of type string"), true},
      {"{{call nil}}", exec_error("1:2", "call nil", "error calling call: call of nil"), true},
      {"{{index \"abc\" 3}}",
       exec_error("1:2", "index \"abc\" 3",
                  "error calling index: reflect: string index out of range"),
       true},
      {"{{index \"abc\" 4}}",
       exec_error("1:2", "index \"abc\" 4", "error calling index: index out of range: 4"), true},
      {"{{index .Values \"API_KEY\" 0 0}}",
       exec_error("1:2", "index .Values \"API_KEY\" 0 0",
                  "error calling index: can't index item of type uint8"),
       true},
      {"{{index .Values 1}}",
       exec_error("1:2", "index .Values 1",
                  "error calling index: value has type int; should be string"),
       true},
      {"{{slice \"hello\" 3 1}}",
       exec_error("1:2", "slice \"hello\" 3 1", "error calling slice: invalid slice index: 3 > 1"),
       true},
      {"{{slice \"hello\" 1 2 3}}",
       exec_error("1:2", "slice \"hello\" 1 2 3",
                  "error calling slice: cannot 3-index slice a string"),
       true},
      {"{{slice .Values}}",
       exec_error("1:2", "slice .Values",
                  "error calling slice: can't slice item of type map[string]string"),
       true},
      {"{{eq 1 1.0}}",
       exec_error("1:2", "eq 1 1.0",
                  "error calling eq: incompatible types for comparison: int and float64"),
       true},
      {"{{eq .Values .Values}}",
       exec_error("1:2", "eq .Values .Values",
                  "error calling eq: non-comparable type map[k:v]: map[string]string"),
       true, Data::kKv},
      {"{{eq .Values .}}",
       exec_error("1:2", "eq .Values .",
                  "error calling eq: non-comparable types map[k:v]: map[string]string, "
                  "template.RenderData: {kv map[k:vault:k] map[k:v]}"),
       true, Data::kKv},
      {"{{eq 1}}", exec_error("1:2", "eq 1", "error calling eq: missing argument for comparison"),
       true},
      {"{{lt 1 2.0}}",
       exec_error("1:2", "lt 1 2.0",
                  "error calling lt: incompatible types for comparison: int and float64"),
       true},
      {"{{lt true false}}",
       exec_error("1:2", "lt true false", "error calling lt: invalid type for comparison"), true},
      {"{{len nil}}",
       exec_error("1:2", "len nil",
                  "error calling len: reflect: call of reflect.Value.Type on zero Value"),
       true},
      {"{{len 3}}", exec_error("1:2", "len 3", "error calling len: len of type int"), true},
      {"{{print (len 3)}}", exec_error("1:9", "len 3", "error calling len: len of type int"), true},
      {"{{print len}}", exec_error("1:8", "len", "wrong number of args for len: want 1 got 0"),
       true},
      {"a{{.Values.API_KEY}}{{.Nope}}",
       exec_error("1:22", ".Nope", "can't evaluate field Nope in type template.RenderData"), true},
      {"{{define `x`}}{{.Nope}}{{end}}{{template `x` .}}",
       "execute template \"t\": template: t:1:16: executing \"x\" at <.Nope>: can't evaluate "
       "field Nope in type template.RenderData",
       true},
  };
  for (const Case& c : cases) check(c);
}

TEST(Render, ParseErrors) {
  const Case cases[] = {
      {"{{foo}}", parse_error(1, "function \"foo\" not defined"), true},
      {"{{end}}", parse_error(1, "unexpected {{end}}"), true},
      {"{{if .}}x", parse_error(1, "unexpected EOF"), true},
      {"{{if .a}}1{{else with .b}}2{{end}}", parse_error(1, "unexpected <with> in input"), true},
      {"{{range .Values}}{{else}}{{break}}{{end}}", parse_error(1, "{{break}} outside {{range}}"),
       true},
      {"{{range .Values}}{{block `b` .}}{{continue}}{{end}}{{end}}",
       parse_error(1, "{{continue}} outside {{range}}"), true},
      {"{{with $a, $b := .}}{{end}}", parse_error(1, "too many declarations in with"), true},
      {"{{range $a, 1}}{{end}}", parse_error(1, "range can only initialize variables"), true},
      {"{{$x}}", parse_error(1, "undefined variable \"$x\""), true},
      {"{{$x := 1}}{{if .}}{{$y := 2}}{{end}}{{$y}}", parse_error(1, "undefined variable \"$y\""),
       true},
      {"{{.Name | 1}}", parse_error(1, "non executable command in pipeline stage 2"), true},
      {"{{}}", parse_error(1, "missing value for command"), true},
      {"{{'ab'}}", parse_error(1, "malformed character constant: 'ab'"), true},
      {"{{99999999999999999999}}", parse_error(1, "integer overflow: \"99999999999999999999\""),
       true},
      {"{{08}}", parse_error(1, "integer overflow: \"08\""), true},
      {"{{0x}}", parse_error(1, "illegal number syntax: \"0x\""), true},
      {"{{1e400i}}", parse_error(1, "illegal number syntax: \"1e400i\""), true},
      {"{{define `x`}}a{{end}}{{define `x`}}b{{end}}",
       parse_error(1, "template: multiple definition of template \"x\""), true},
      {"{{define `x`}}a{{end}}{{define `x`}}  {{end}}{{template `x`}}", "a"},
      {"{{ .a\n\n", parse_error(3, "unclosed action started at t:1"), true},
      {"{{ .a\n\"b", parse_error(2, "unterminated quoted string in action started at t:1"), true},
      {"{{.a-b}}", parse_error(1, "bad character U+002D '-'"), true},
      {"{{ 12ab }}", parse_error(1, "bad number syntax: \"12a\""), true},
      {"{{ 1+2 }}", parse_error(1, "bad number syntax: \"1+2\""), true},
      {"{{ (1 }}", parse_error(1, "unclosed left paren"), true},
      {"{{ ) }}", parse_error(1, "unexpected right paren"), true},
      {"{{€}}", parse_error(1, "unrecognized character in action: U+20AC '€'"), true},
      {"{{/* note */ }}", parse_error(1, "comment ends before closing delimiter"), true},
      {"{{/* note", parse_error(1, "unclosed comment"), true},
      {"{{ : }}", parse_error(1, "expected :="), true},
      {"{{", parse_error(1, "unclosed action"), true},
      {"{{.a ,}}", parse_error(1, "unexpected \",\" in operand"), true},
      {"{{.a \"abcdefghijkl\" (}}", parse_error(1, "unclosed left paren"), true},
      {"{{template .x}}", parse_error(1, "unexpected \".x\" in template clause"), true},
      {"{{template .}}", parse_error(1, "unexpected <.> in template clause"), true},
      {"{{if 1}}{{end \"abcdefghijklmnop\"}}",
       parse_error(1, "unexpected \"\\\"abcdefghi\"... in end"), true},
      {"{{define `b`}}<{{.}}>{{end}}{{block `b` .Name}}[{{.}}]{{end}}",
       parse_error(1, "template: multiple definition of template \"b\""), true},
      {"{{template \"abcdefghijkl\" | }}", parse_error(1, "unexpected \"|\" in template clause"),
       true},
      {"{{define \"a\" 1}}{{end}}", parse_error(1, "unexpected \"1\" in define clause"), true},
      {"{{define `a`}}x{{else}}y{{end}}", parse_error(1, "unexpected {{else}} in define clause"),
       true},
      {"{{1.a}}", parse_error(1, "bad number syntax: \"1.a\""), true},
      {"{{\"a\".b}}", parse_error(1, "unexpected . after term \"\\\"a\\\"\""), true},
      {"{{if 1}}{{else}}{{else}}{{end}}", parse_error(1, "expected end; found {{else}}"), true},
      {"\n\n{{.a | \"abcdefghijklmno\"}}",
       parse_error(3, "non executable command in pipeline stage 2"), true},
      {"{{.x \"abcdefghijklmno\" =}}", parse_error(1, "unexpected \"=\" in operand"), true},
      {"{{if}}{{end}}", parse_error(1, "missing value for if"), true},
      {"{{\"\\q\"}}", parse_error(1, "invalid syntax"), true},
      {"{{(1) 2 | (3}}", parse_error(1, "unclosed left paren"), true},
      {"{{break}}", parse_error(1, "{{break}} outside {{range}}"), true},
      {"{{range .}}{{break 1}}{{end}}", parse_error(1, "unexpected \"1\" in {{break}}"), true},
      {"{{with .}}{{else 1}}{{end}}", parse_error(1, "unexpected \"1\" in else"), true},
  };
  for (const Case& c : cases) check(c);
}

TEST(Render, NameIsReadAsAFormat) {
  // As in Go: the error's prefix becomes the format of the message's arguments, and only the
  // quoted name of an execution error has its "%" doubled.
  RenderData data = make(Data::kEmpty);
  auto out = render_go_template("a%d", "{{foo}}", data);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message,
            "parse template \"a%d\": template: a%!d(string=foo):1: function %!q(MISSING) not "
            "defined");
  auto exec = render_go_template("b%d", "{{.Nope}}", data);
  ASSERT_FALSE(exec.has_value());
  EXPECT_EQ(exec.error().message,
            "execute template \"b%d\": template: b%!d(string=Nope):1:2: executing \"b%d\" at "
            "<.Nope>: can't evaluate field template.RenderData in type %!s(MISSING)");
}

TEST(Render, FailureDiscardsPartialOutput) {
  RenderData data = make(Data::kApp);
  auto out = render_go_template("t", "{{.Values.API_KEY}}{{len 3}}", data);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message.find("s3cr3t"), std::string::npos);
}

TEST(Render, ConcurrentRendersAreIndependent) {
  RenderData a = make(Data::kApp);
  RenderData b = make(Data::kKv);
  std::string out_a;
  std::string out_b;
  std::thread t1([&] {
    for (int i = 0; i < 20; ++i)
      out_a = std::string(render_go_template("a", "{{.Name}}", a)->view());
  });
  std::thread t2([&] {
    for (int i = 0; i < 20; ++i)
      out_b = std::string(render_go_template("b", "{{.Name}}", b)->view());
  });
  t1.join();
  t2.join();
  EXPECT_EQ(out_a, "app");
  EXPECT_EQ(out_b, "kv");
}

TEST(FormatGoTemplateValue, PrintsJsonAsGoPercentV) {
  struct JsonCase {
    json::JsonValue value;
    std::string expected;
  };
  json::JsonObject inner;
  inner.set("c", true);
  json::JsonObject outer;
  outer.set("b", json::JsonArray{json::JsonNumber::from_text("1"), "x", nullptr});
  outer.set("a", std::move(inner));
  const JsonCase cases[] = {
      {std::move(outer), "map[a:map[c:true] b:[1 x <nil>]]"},
      {json::JsonNumber::from_text("1e21"), "1e+21"},
      {json::JsonNumber::from_text("-0.5"), "-0.5"},
      {json::JsonNumber::from_text("42"), "42"},
      {json::JsonNumber::from_text("1000000"), "1e+06"},
      {json::JsonNumber::from_text("0.00001"), "1e-05"},
      {json::JsonNumber::from_text("123456789"), "1.23456789e+08"},
      {json::JsonNumber::from_text("1e400"), "0"},
      {"", ""},
      {nullptr, "<nil>"},
      {json::JsonArray{}, "[]"},
      {json::JsonObject{}, "map[]"},
  };
  for (const JsonCase& c : cases) {
    EXPECT_EQ(format_go_template_value(c.value).view(), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace quillbox::gotemplate
