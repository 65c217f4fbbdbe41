// Go's fmt for template values: Sprint, Sprintln, Sprintf and Errorf, byte for byte for the kinds
// of values.hpp (verbs, flags, widths, precisions, argument indexes, the "%!" forms, map order).
// Every text the engine makes from values goes through here: rendered values, the print
// functions and every error message.
//
// The formatter never fails: mismatches are written into the text in Go's "%!" forms.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "gotemplate/values.hpp"

namespace quillbox::gotemplate {

// A growing text that holds rendered values, so it is wiped when it grows or goes. It stops at
// its limit: what would pass the limit is dropped and overflowed() turns true, so that a
// template cannot make the engine build texts of unbounded size.
class FormatBuffer {
 public:
  explicit FormatBuffer(std::size_t limit = std::numeric_limits<std::size_t>::max())
      : limit_(limit) {}

  void append(std::string_view text);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void append_repeated(char c, std::size_t count);

  std::size_t size() const { return bytes_.size(); }
  std::size_t limit() const { return limit_; }
  void set_limit(std::size_t limit) { limit_ = limit; }
  bool overflowed() const { return overflowed_; }
  std::string_view view() const { return bytes_.view(); }
  SecretString take() { return std::move(bytes_); }

 private:
  SecretString bytes_;
  std::size_t limit_;
  bool overflowed_ = false;
};

enum class FormatMode {
  kPlain,  // fmt.Sprintf
  kError,  // fmt.Errorf: "%w" prints an error value's message
};

// Go's fmt.Sprintf (or Errorf's message in error mode).
void go_sprintf(FormatBuffer& out, std::string_view format, std::span<const TemplateValue> args,
                FormatMode mode = FormatMode::kPlain);
// For messages: the formatted text, unlimited.
std::string go_sprintf(std::string_view format, std::span<const TemplateValue> args,
                       FormatMode mode = FormatMode::kPlain);
std::string go_errorf(std::string_view format, std::span<const TemplateValue> args);

// Go's fmt.Sprint: each operand under %v, a space between two operands when neither is a string.
void go_sprint(FormatBuffer& out, std::span<const TemplateValue> args);
// Go's fmt.Sprintln: each operand under %v, spaces between, a line feed at the end.
void go_sprintln(FormatBuffer& out, std::span<const TemplateValue> args);

// One operand under %v, as an action's value is printed.
void go_print_value(FormatBuffer& out, const TemplateValue& value);

// "unrecognized character in action: %#U" for one character.
std::string format_unrecognized_character(char32_t code_point);

}  // namespace quillbox::gotemplate
