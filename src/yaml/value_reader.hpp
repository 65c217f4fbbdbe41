// The generic YAML reader: a text into Values, document by document, with anchors and aliases
// followed. Plain scalars are resolved by the same rules as everywhere else in the system
// (resolve_go_yaml_scalar); quoted and block scalars are strings; the core tags "!!str",
// "!!int", "!!float", "!!bool" and "!!null" are applied, "!!map" and "!!seq" dropped, and any
// other tag kept as a tagged value.
//
// Outside input cannot exhaust the reader: nesting is capped, and aliases may copy only a
// bounded number of nodes, so a "billion laughs" document fails at once with an error instead
// of expanding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "yaml/events.hpp"
#include "yaml/value.hpp"

namespace quillbox::yaml {

struct ReadOptions {
  // Collections nested deeper than this fail with "recursion limit exceeded"; the value an
  // alias copies counts at the depth where it lands.
  std::size_t max_depth = 10000;
  // Nodes that alias expansion may copy in one document; more fail with
  // "repetition limit exceeded".
  std::size_t max_alias_nodes = 100000;
};

struct ReadError {
  enum class Kind : std::uint8_t {
    Syntax,               // libyaml's own error, kept whole in `syntax`
    NoDocument,           // "EOF while parsing a value"
    MoreThanOneDocument,  // "deserializing from YAML containing more than one document is not
                          // supported"
    DepthLimit,           // "recursion limit exceeded"
    AliasLimit,           // "repetition limit exceeded"
    UnknownAnchor,        // "unknown anchor '{}' referenced"
    RecursiveAlias,       // "anchor '{}' value contains itself"
    InvalidValue,         // a scalar its tag does not fit: "cannot decode !!str `abc` as a !!int"
  };
  Kind kind = Kind::Syntax;
  std::string message;       // without the position
  std::optional<Mark> mark;  // where the problem lies
  SyntaxError syntax;        // for Kind::Syntax

  // The message with its position: "{message} at line {L} column {C}" (1-based).
  std::string to_string() const;
};

// Reads the documents of a text one after another. The text must outlive the reader.
class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text, ReadOptions options = {});
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // The next document's value (null for an empty document), or nothing after the last one.
  // After an error the reader stays failed.
  Result<std::optional<Value>, ReadError> next();

  // Whether another document follows, without reading it.
  Result<bool, ReadError> has_next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A text holding exactly one document.
Result<Value, ReadError> read_yaml_value(std::string_view text, const ReadOptions& options = {});

}  // namespace quillbox::yaml
