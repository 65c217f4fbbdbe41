// CSV with the rules and error texts of Go's encoding/csv, which the earlier tool read and wrote
// its CSV through: comma-separated, double quotes with doubled quotes inside, CR LF read as LF,
// empty lines skipped, records of any length, no comments, no lazy quotes.
//
// Cells of password exports are secrets: a record keeps its fields' bytes in one wiped buffer,
// as Go's reader keeps them in one record buffer.
//
//   GoCsvReader reader(input);
//   CsvRecord record;
//   while (TRY(reader.read(record))) { ... record[i] ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::sync {

// Go's csv.ParseError for the two kinds the strict reader raises.
struct GoCsvParseError {
  enum class Kind : std::uint8_t {
    kQuote,      // extraneous or missing " in quoted-field
    kBareQuote,  // bare " in non-quoted-field
  };
  std::uint64_t start_line = 0;  // where the record began
  std::uint64_t line = 0;        // where the error was found
  std::uint64_t column = 0;      // 1-based byte column
  Kind kind = Kind::kQuote;

  // "parse error on line {}, column {}: {}", or with a record that began on an earlier line,
  // "record on line {}; parse error on line {}, column {}: {}".
  std::string text() const;
};

// One record's fields.
class CsvRecord {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const;

  void clear();
  // Appends bytes to the field being built, and closes it.
  void append(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
  void end_field() { ends_.push_back(buffer_.size()); }
  // Puts bytes in front of the first field (which must exist).
  void prepend_to_first(std::string_view bytes);

 private:
  SecretString buffer_;
  std::vector<std::size_t> ends_;
};

// Reads records from a text held by the caller.
class GoCsvReader {
 public:
  explicit GoCsvReader(std::string_view input) : input_(input) {}

  // The next record into `record`: true, or false at the end of the input.
  Result<bool, GoCsvParseError> read(CsvRecord& record);

 private:
  std::string_view read_line();

  std::string_view input_;
  std::size_t offset_ = 0;
  std::uint64_t lines_ = 0;
  SecretString line_;  // the current line, CR LF made LF
};

// Appends one record as Go's csv.Writer writes it: a field is quoted when it holds a comma, a
// double quote, CR or LF, begins with white space, or is exactly "\."; quotes are doubled
// inside; the record ends with "\n".
void write_go_csv_record(SecretString& out, std::span<const std::string_view> cells);

}  // namespace quillbox::sync
