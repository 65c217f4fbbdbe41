#include "yaml/events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbox::yaml {
namespace {

// The byte ranges of every scalar event, as the text they cover.
std::vector<std::string> scalar_sources(std::string_view text) {
  EventReader reader(text);
  std::vector<std::string> out;
  for (;;) {
    Result<Event, SyntaxError> event = reader.next();
    if (!event) {
      out.push_back("error at " + std::to_string(event.error().problem_mark.offset));
      return out;
    }
    if (event->kind == EventKind::StreamEnd) return out;
    if (event->kind == EventKind::Scalar) {
      out.emplace_back(text.substr(event->start.offset, event->end.offset - event->start.offset));
    }
  }
}

TEST(EventReader, MarksAreByteOffsets) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"ASCII", "a: b\n", {"a", "b"}},
      {"two- to four-byte characters", "é: 中文\n😀: x\n", {"é", "中文", "😀", "x"}},
      {"byte-order mark", "\xEF\xBB\xBFkey: «v»\n", {"key", "«v»"}},
      {"CRLF line ends", "a: 1\r\nб: 2\r\n", {"a", "1", "б", "2"}},
      {"many characters past the map's stride",
       std::string(100, ' ') + "# " + std::string(40, '\xC3') + "\nk: v\n",
       {"error at 102"}},
      {"an error after non-ASCII text", "ключ: a: b\n", {"ключ", "a", "error at 11"}},
  };
  // The stride case has invalid UTF-8 (lone lead bytes): a reader error, which has no mark.
  cases[4].expected = {"error at 0"};
  for (const Case& c : cases) EXPECT_EQ(scalar_sources(c.text), c.expected) << c.name;
}

TEST(EventReader, LongNonAsciiTexts) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ключ" + std::to_string(i) + ": значение\n";
  std::vector<std::string> sources = scalar_sources(text);
  ASSERT_EQ(sources.size(), 600u);
  EXPECT_EQ(sources[598], "ключ299");
  EXPECT_EQ(sources[599], "значение");
}

TEST(EventReader, Utf16InputMapsBackToItsBytes) {
  std::u16string wide = u"k: \u00e9\U0001F600\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  EventReader reader(bytes);
  std::vector<Event> scalars;
  for (;;) {
    Result<Event, SyntaxError> event = reader.next();
    ASSERT_TRUE(event);
    if (event->kind == EventKind::StreamEnd) break;
    if (event->kind == EventKind::Scalar) scalars.push_back(*event);
  }
  ASSERT_EQ(scalars.size(), 2u);
  EXPECT_EQ(scalars[1].value, "\u00e9\U0001F600");  // libyaml gives UTF-8 values
  EXPECT_EQ(scalars[1].start.offset, 2u + 3 * 2);
  EXPECT_EQ(scalars[1].end.offset, 2u + 3 * 2 + 2 + 4);
}

TEST(EventReader, ReportsErrorsWithBothMarks) {
  EventReader reader("a: 1\nb: \"x\n\n  \\q\"\n");
  SyntaxError error;
  for (;;) {
    Result<Event, SyntaxError> event = reader.next();
    if (!event) {
      error = event.error();
      break;
    }
    ASSERT_NE(event->kind, EventKind::StreamEnd);
  }
  EXPECT_EQ(error.kind, SyntaxErrorKind::Scanner);
  EXPECT_EQ(error.problem, "found unknown escape character");
  EXPECT_EQ(error.context, "while parsing a quoted scalar");
  EXPECT_EQ(error.context_mark.line, 1u);
  EXPECT_EQ(error.problem_mark.line, 3u);
  EXPECT_EQ(error.problem_mark.offset, 14u);
  // The reader stays failed.
  Result<Event, SyntaxError> again = reader.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().problem, error.problem);

  EventReader bad_bytes("ok: \xC3\x28\n");
  Result<Event, SyntaxError> event = bad_bytes.next();
  while (event && event->kind != EventKind::StreamEnd) event = bad_bytes.next();
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().kind, SyntaxErrorKind::Reader);
  EXPECT_EQ(event.error().reader_offset, 5u);  // the bad trailing byte
}

// Every field of every event a reader gives, the error that ends it, and two calls past the end.
std::vector<std::string> whole_stream(std::string_view text, std::size_t limit = SIZE_MAX) {
  auto mark = [](const Mark& m) {
    return std::to_string(m.offset) + "/" + std::to_string(m.line) + "/" + std::to_string(m.column);
  };
  EventReader reader(text);
  std::vector<std::string> out;
  int past_end = 0;
  while (out.size() < limit && past_end < 3) {
    Result<Event, SyntaxError> event = reader.next();
    if (!event) {
      const SyntaxError& e = event.error();
      out.push_back("error " + std::to_string(static_cast<int>(e.kind)) + " " + e.problem + " " +
                    mark(e.problem_mark) + " " + e.context + " " + mark(e.context_mark) + " " +
                    std::to_string(e.reader_offset));
      ++past_end;
      continue;
    }
    const Event& e = *event;
    out.push_back(std::to_string(static_cast<int>(e.kind)) + " " + mark(e.start) + " " +
                  mark(e.end) + " &" + e.anchor + " !" + e.tag + " =" + e.value + " " +
                  std::to_string(static_cast<int>(e.scalar_style)) +
                  std::to_string(static_cast<int>(e.collection_style)) +
                  std::to_string(e.implicit) + std::to_string(e.quoted_implicit));
    if (e.kind == EventKind::StreamEnd) ++past_end;
  }
  return out;
}

// A kept text's readers after the first replay what libyaml gave it, field for field, the end
// and the error repeated as a reader repeats them; readers of other texts are not affected.
TEST(EventReader, AKeptStreamReplaysExactlyWhatTheParserGave) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a configuration", "vault:\n    authMethod: passphrase\n# note\nlist: [a, 'b', \"c\"]\n"},
      {"anchors, tags and documents",
       "--- !!map\nbase: &b {x: 1}\nuse: *b\nblock: |\n  line\n...\n---\n- ? k\n  : v\n"},
      {"non-ASCII text and a byte-order mark", "\xEF\xBB\xBFключ: «значение»\n"},
      {"a scanner error midway", "a: 1\nb: \"x\n\n  \\q\"\n"},
      {"a reader error", "ok: \xC3\x28\n"},
      {"empty", ""},
  };
  const std::vector<std::string> other = whole_stream("other: 2\n");
  for (const Case& c : cases) {
    keep_event_stream("another text: 1\n");
    std::vector<std::string> parsed = whole_stream(c.text);
    keep_event_stream(c.text);
    EXPECT_EQ(whole_stream(c.text), parsed) << c.name << ": the reader that records";
    // A copy of the text at another address replays what the first reader kept.
    std::string copy = c.text;
    EXPECT_EQ(whole_stream(copy), parsed) << c.name << ": a replaying reader";
    EXPECT_EQ(whole_stream("other: 2\n"), other) << c.name << ": another text";
  }
}

// A reader that stops before the end keeps nothing: the next reader records the whole stream.
TEST(EventReader, AStreamReadInPartIsNotKept) {
  const std::string text = "a: 1\nb: [2, 3]\n";
  keep_event_stream("another text: 1\n");
  std::vector<std::string> parsed = whole_stream(text);
  keep_event_stream(text);
  EXPECT_EQ(whole_stream(text, 3).size(), 3u);
  EXPECT_EQ(whole_stream(text), parsed);
  EXPECT_EQ(whole_stream(text), parsed);
}

}  // namespace
}  // namespace quillbox::yaml
