// The YAML event stream: libyaml's parser with positions in bytes of the original text.
//
// libyaml counts its marks in characters (and skips a byte-order mark without counting it), so
// every mark is translated through a character-to-byte map before it leaves this layer. All
// other YAML code here reads text through EventReader; nothing else includes yaml.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::yaml {

// A position in the text: a byte offset, and libyaml's 0-based line and column (the column
// counts characters).
struct Mark {
  std::size_t offset = 0;
  std::size_t line = 0;
  std::size_t column = 0;
};

enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };
enum class CollectionStyle : std::uint8_t { Block, Flow };

enum class EventKind : std::uint8_t {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

struct Event {
  EventKind kind = EventKind::StreamEnd;
  // Where the event's text starts (at its first property for a node with an anchor or tag) and
  // ends. A block collection's end lies at the next token, past trailing comments and blank
  // lines; SyntaxTree gives collections tighter ranges.
  Mark start;
  Mark end;
  std::string anchor;  // the node's anchor, or the name an alias refers to
  std::string tag;     // libyaml's resolved tag ("tag:yaml.org,2002:str"); empty without one
  std::string value;   // a scalar's value, escapes applied and lines folded
  ScalarStyle scalar_style = ScalarStyle::Plain;
  CollectionStyle collection_style = CollectionStyle::Block;
  // For a scalar: whether its tag may be resolved from the plain or the quoted form. For a
  // document start or end: whether the marker ("---", "...") is absent.
  bool implicit = false;
  bool quoted_implicit = false;
};

// Memory to Parser are libyaml's; the limits are this layer's own, for nesting deeper than a
// reader allows and for aliases that would expand a document beyond its budget.
enum class SyntaxErrorKind : std::uint8_t {
  Memory,
  Reader,
  Scanner,
  Parser,
  DepthLimit,
  AliasLimit,
  Other
};

// A failure of libyaml's reader, scanner or parser, with libyaml's own problem text, or a limit
// of this layer. A reader error (bad encoding, a control character) carries no marks, only
// `reader_offset`.
struct SyntaxError {
  SyntaxErrorKind kind = SyntaxErrorKind::Other;
  std::string problem;
  Mark problem_mark;
  std::string context;  // empty when libyaml gives none
  Mark context_mark;
  std::size_t reader_offset = 0;
};

// Translates libyaml's character indexes into byte offsets of the text it was given. The input
// encoding follows libyaml's detection: UTF-16 with a byte-order mark, otherwise UTF-8 (a UTF-8
// byte-order mark is skipped, and offsets still count it).
class CharOffsets {
 public:
  explicit CharOffsets(std::string_view text);
  std::size_t byte_offset(std::size_t char_index) const;

 private:
  static constexpr std::size_t kStride = 64;
  std::string_view text_;
  std::size_t origin_ = 0;                // bytes before character 0 (a byte-order mark)
  int unit_ = 1;                          // 1 for UTF-8, 2 for UTF-16
  bool big_endian_ = false;               // for UTF-16
  bool one_byte_each_ = true;             // every character after the origin is one byte (ASCII)
  std::vector<std::size_t> checkpoints_;  // byte offset of every kStride-th character
  std::size_t char_width(std::size_t byte) const;
};

// A text read by several parsers in one process (the vault's configuration is read for its
// secrets, its typed settings and its store settings by each command) is scanned by libyaml once:
// after this call, the first reader of that text to reach its end or an error keeps the events,
// and later readers of the same text replay them. Naming another text forgets the first.
void keep_event_stream(std::string_view text);

class EventReader {
 public:
  // The text must outlive the reader.
  explicit EventReader(std::string_view text);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event. After StreamEnd or an error, further calls repeat the end or the error.
  Result<Event, SyntaxError> next();

  std::string_view text() const { return text_; }

 private:
  struct Parser;
  Result<Event, SyntaxError> read_event();
  std::string_view text_;
  CharOffsets offsets_;
  std::unique_ptr<Parser> parser_;
};

}  // namespace quillbox::yaml
