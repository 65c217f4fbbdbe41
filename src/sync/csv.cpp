#include "sync/csv.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::sync {
namespace {

std::size_t newline_length(std::string_view line) {
  return !line.empty() && line.back() == '\n' ? 1 : 0;
}

bool field_needs_quotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  std::size_t pos = 0;
  char32_t first = decode_utf8(field, pos);
  return first != kInvalidUtf8 && is_unicode_space(first);
}

}  // namespace

std::string GoCsvParseError::text() const {
  std::string what = kind == Kind::kQuote ? "extraneous or missing \" in quoted-field"
                                          : "bare \" in non-quoted-field";
  std::string where = "parse error on line " + std::to_string(line) + ", column " +
                      std::to_string(column) + ": " + what;
  if (start_line != line) return "record on line " + std::to_string(start_line) + "; " + where;
  return where;
}

std::string_view CsvRecord::operator[](std::size_t i) const {
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return buffer_.view().substr(begin, ends_[i] - begin);
}

void CsvRecord::clear() {
  buffer_.clear();
  ends_.clear();
}

void CsvRecord::prepend_to_first(std::string_view bytes) {
  SecretString joined;
  joined.reserve(buffer_.size() + bytes.size());
  joined.append(bytes.data(), bytes.size());
  joined.append(buffer_.data(), buffer_.size());
  buffer_ = std::move(joined);
  for (std::size_t& end : ends_) end += bytes.size();
}

std::string_view GoCsvReader::read_line() {
  std::size_t end = input_.find('\n', offset_);
  end = end == std::string_view::npos ? input_.size() : end + 1;
  std::string_view line = input_.substr(offset_, end - offset_);
  offset_ = end;
  ++lines_;
  // A last line without a line feed loses a final CR, as Go kept it for compatibility.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line_.assign(line.data(), line.size());
  std::size_t n = line_.size();
  if (n >= 2 && line_[n - 2] == '\r' && line_[n - 1] == '\n') {
    line_[n - 2] = '\n';
    line_.resize(n - 1);
  }
  return line_.view();
}

Result<bool, GoCsvParseError> GoCsvReader::read(CsvRecord& record) {
  record.clear();
  std::string_view line;
  while (true) {
    if (offset_ >= input_.size()) {
      ++lines_;  // Go counts the read that found the end
      return false;
    }
    line = read_line();
    if (line.size() != newline_length(line)) break;
  }
  const std::uint64_t start_line = lines_;
  std::uint64_t field_line = lines_;
  std::uint64_t column = 1;
  auto fail = [&](GoCsvParseError::Kind kind, std::uint64_t at_line, std::uint64_t at_column) {
    return unexpected(GoCsvParseError{start_line, at_line, at_column, kind});
  };
  while (true) {
    if (line.empty() || line[0] != '"') {
      std::size_t comma = line.find(',');
      std::string_view field = comma == std::string_view::npos
                                   ? line.substr(0, line.size() - newline_length(line))
                                   : line.substr(0, comma);
      if (std::size_t quote = field.find('"'); quote != std::string_view::npos)
        return fail(GoCsvParseError::Kind::kBareQuote, lines_, column + quote);
      record.append(field);
      record.end_field();
      if (comma == std::string_view::npos) return true;
      line.remove_prefix(comma + 1);
      column += comma + 1;
      continue;
    }
    line.remove_prefix(1);
    column += 1;
    while (true) {
      std::size_t quote = line.find('"');
      if (quote != std::string_view::npos) {
        record.append(line.substr(0, quote));
        line.remove_prefix(quote + 1);
        column += quote + 1;
        if (!line.empty() && line[0] == '"') {
          record.append("\"");
          line.remove_prefix(1);
          column += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          column += 1;
          record.end_field();
          break;
        } else if (line.size() == newline_length(line)) {
          record.end_field();
          return true;
        } else {
          return fail(GoCsvParseError::Kind::kQuote, lines_, column - 1);
        }
      } else if (!line.empty()) {
        // The field goes on past the end of the line.
        record.append(line);
        column += line.size();
        if (offset_ >= input_.size()) {
          ++lines_;
          line = {};
          continue;
        }
        line = read_line();
        if (!line.empty()) {
          ++field_line;
          column = 1;
        }
      } else {
        return fail(GoCsvParseError::Kind::kQuote, field_line, column);
      }
    }
  }
}

void write_go_csv_record(SecretString& out, std::span<const std::string_view> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back(',');
    std::string_view cell = cells[i];
    if (!field_needs_quotes(cell)) {
      out.append(cell.data(), cell.size());
      continue;
    }
    out.push_back('"');
    char previous = 0;
    for (char c : cell) {
      if (c == '"') out.push_back('"');
      // The reader turns every "\r\n" that ends a physical line into "\n", so a value's own
      // "\r\n" is written with one more "\r" to read back byte for byte.
      if (c == '\n' && previous == '\r') out.push_back('\r');
      out.push_back(c);
      previous = c;
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

}  // namespace quillbox::sync
