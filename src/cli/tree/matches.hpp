// What the parser found on a command line, before it is read into records: one level per
// command word (the root first, then each chosen subcommand), each holding the values of the
// command's arguments in declaration order. Readers take values out by argument id, each value
// once, and fail with the record readers' texts when a value is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/tree/parse_error.hpp"
#include "cli/tree/table.hpp"
#include "cli/tree/value_parsers.hpp"

namespace quillbox::cli::tree {

struct ArgValues {
  std::vector<Value> values{};    // every value of a list; the one value otherwise
  std::uint16_t occurrences = 0;  // how often the command line gave it
};

struct LevelMatches {
  CommandIndex command = kRoot;
  std::vector<ArgValues> args{};     // one per argument the command declares, in order
  std::vector<ArgValues> globals{};  // one per global option; used where it reaches the command
  bool any_given = false;            // a word of the command line was read at this level

  // A level with no values, as the parser starts it.
  static LevelMatches empty_for(CommandIndex command);
};

struct Matches {
  std::vector<LevelMatches> levels;
  // The first failure of a record reader (see ArgReader::done).
  std::optional<ParseError> read_error{};
};

// The words given to the catch-all `_extra`, in order; no command body reads them.
struct IgnoredPositionals {
  bool operator==(const IgnoredPositionals&) const = default;
  std::vector<std::string> extra{};  // bytes, not necessarily UTF-8
};

// Reads the values of one level. A single value that is missing yields a default and notes the
// reader's error "the following required argument was not provided: {}" (the id); `done` then
// answers the first such error instead of the record, so a record reads as one braced list with
// its fields in declaration order. A reader method whose value kind or arity disagrees with the
// argument's declaration is a defect of the program: it panics with "Mismatch between
// definition and access of `{}`. {}".
class ArgReader {
 public:
  ArgReader(Matches& matches, std::size_t level);

  CommandIndex command() const;
  std::string_view name() const;  // the command's canonical name

  bool has_subcommand() const;
  // The canonical name of the chosen subcommand; empty when there is none.
  std::string_view subcommand_name() const;
  // The chosen subcommand's reader, or the missing-subcommand error.
  Result<ArgReader, ParseError> subcommand() const;

  std::string text(std::string_view id);
  std::string path(std::string_view id);
  std::string raw(std::string_view id);
  bool boolean(std::string_view id);
  std::int64_t integer(std::string_view id);

  std::optional<std::string> optional_text(std::string_view id);
  std::optional<std::string> optional_path(std::string_view id);
  std::optional<std::string> optional_raw(std::string_view id);

  // Lists, in command-line order; empty when absent.
  std::vector<std::string> texts(std::string_view id);
  std::vector<std::string> paths(std::string_view id);
  std::vector<std::string> raws(std::string_view id);

  // The catch-all `_extra`.
  IgnoredPositionals ignored();

  // The record, or the first error noted while reading (which is then cleared).
  template <class T>
  Result<T, ParseError> done(T record) {
    if (matches_->read_error) {
      ParseError error = std::move(*matches_->read_error);
      matches_->read_error.reset();
      return unexpected(std::move(error));
    }
    return record;
  }

 private:
  enum class Access : std::uint8_t { kText, kPath, kRaw, kBool, kInt };
  std::vector<Value> take(std::string_view id, Access access, bool list);
  std::optional<Value> take_single(std::string_view id, Access access, bool required);
  std::string single_string(std::string_view id, Access access);
  std::optional<std::string> optional_string(std::string_view id, Access access);
  std::vector<std::string> string_list(std::string_view id, Access access);

  Matches* matches_;
  std::size_t level_;
};

}  // namespace quillbox::cli::tree
