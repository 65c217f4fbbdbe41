// The template lexer: Go's text/template lexer with fixed settings ("{{" and "}}", comments
// dropped, break and continue as keywords), pulled one item at a time by the parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox::gotemplate {

// The order matters: every kind after kKeyword is a keyword, printed as "<word>" in messages.
enum class TemplateItemKind : std::uint8_t {
  kError,         // val is the message; the scan is over
  kBool,          // true, false
  kChar,          // any other printable ASCII character inside an action
  kCharConstant,  // 'a'
  kComment,       // never produced
  kComplex,       // 1+2i
  kAssign,        // =
  kDeclare,       // :=
  kEof,
  kField,       // .Name
  kIdentifier,  // a function name
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,  // a run of spaces inside an action
  kString,
  kText,      // plain text outside actions, never empty
  kVariable,  // $ or $name
  kKeyword,   // never produced; keywords follow
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct TemplateItem {
  TemplateItemKind kind = TemplateItemKind::kEof;
  std::uint64_t pos = 0;  // byte offset of the item's first byte
  std::int64_t line = 0;  // line of the item's first byte, from 1
  std::string_view val;   // source bytes, or the message of an error item (owned by the lexer)
};

class TemplateLexer {
 public:
  // The text must outlive the lexer; items are views into it and into the lexer.
  TemplateLexer(std::string_view name, std::string_view text);

  const std::string& name() const { return name_; }

  // The next item; after an error item or kEof there is nothing more to read.
  TemplateItem lex_template();

 private:
  enum class State {
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kIdentifier,
    kField,
    kVariable,
    kChar,
    kQuote,
    kRawQuote,
    kNumber,
    kDone,
  };
  static constexpr char32_t kEofRune = 0xFFFFFFFF;

  char32_t next();
  void backup();
  char32_t peek();
  void ignore();
  State emit(TemplateItemKind kind);
  State error(std::string message);
  bool at_terminator();
  bool at_right_delim(bool& trim) const;
  bool scan_number();
  bool accept(std::string_view set);
  void accept_run(std::string_view set);

  State lex_text();
  State lex_left_delim();
  State lex_comment();
  State lex_right_delim();
  State lex_inside_action();
  State lex_space();
  State lex_identifier();
  State lex_field_or_variable(TemplateItemKind kind);
  State lex_quote(char32_t quote, const char* unterminated);
  State lex_raw_quote();
  State lex_number();

  std::string name_;
  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t last_width_ = 0;
  bool at_eof_ = false;
  int paren_depth_ = 0;
  std::int64_t line_ = 1;
  std::int64_t start_line_ = 1;
  bool inside_action_ = false;
  TemplateItem item_;
  std::string error_message_;
};

}  // namespace quillbox::gotemplate
