#include "testing/json_records.hpp"

#include <gtest/gtest.h>

#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::vector<Record> records() {
    std::vector<Record> out;
    expect('[');
    if (peek() == ']') return ++pos_, out;
    do out.push_back(record());
    while (accept(','));
    expect(']');
    skip_space();
    if (pos_ != text_.size()) fail("trailing data");
    return out;
  }

  bool ok() const { return ok_; }

 private:
  Record record() {
    Record out;
    expect('{');
    if (peek() == '}') return ++pos_, out;
    do {
      std::string key = string();
      expect(':');
      out[key] = string();
    } while (accept(','));
    expect('}');
    return out;
  }

  // Strings without escapes: the vector files hold hex, file names and key texts.
  std::string string() {
    expect('"');
    std::size_t end = text_.find('"', pos_);
    if (end == std::string_view::npos) return fail("unterminated string"), std::string();
    std::string out(text_.substr(pos_, end - pos_));
    if (out.find('\\') != std::string::npos) fail("escapes are not supported");
    pos_ = end + 1;
    return out;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("expected ") + c);
  }
  void fail(const std::string& what) {
    if (ok_) ADD_FAILURE() << "vector file: " << what << " at offset " << pos_;
    ok_ = false;
    pos_ = text_.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<Record> read_json_records(std::string_view fixture_relative) {
  std::string text = read_fixture(fixture_relative);
  Reader reader(text);
  std::vector<Record> records = reader.records();
  return reader.ok() ? records : std::vector<Record>{};
}

}  // namespace quillbox::test
