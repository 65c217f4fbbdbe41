#include "gotemplate/go_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "gotemplate/number_text.hpp"
#include "json/go_number.hpp"

namespace quillbox::gotemplate {

void FormatBuffer::append(std::string_view text) {
  if (overflowed_) return;
  if (text.size() > limit_ - std::min(limit_, bytes_.size())) {
    overflowed_ = true;
    return;
  }
  bytes_.append(text.data(), text.size());
}

void FormatBuffer::append_repeated(char c, std::size_t count) {
  if (overflowed_) return;
  if (count > limit_ - std::min(limit_, bytes_.size())) {
    overflowed_ = true;
    return;
  }
  std::array<char, 256> chunk;
  chunk.fill(c);
  bytes_.reserve(bytes_.size() + count);
  while (count > 0) {
    std::size_t n = std::min(count, chunk.size());
    bytes_.append(chunk.data(), n);
    count -= n;
  }
}

namespace {

constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
// "%p" of a map: Go prints the map's address; a fixed one keeps renders reproducible.
constexpr std::uint64_t kMapAddress = 0xc000000000;
// Widths and precisions above this are refused, which bounds the padding a format can ask for.
constexpr long kMaxFormatNumber = 1000000;

bool too_large(long x) { return x > kMaxFormatNumber || x < -kMaxFormatNumber; }

std::size_t rune_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += decode_utf8_rune(s.substr(pos)).width;
  return n;
}

// Go's strconv.CanBackquote.
bool can_backquote(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = decode_utf8_rune(s);
    s.remove_prefix(r.width);
    if (r.width > 1) {
      if (r.code_point == 0xFEFF) return false;
      continue;
    }
    if (r.code_point == 0xFFFD) return false;
    if ((r.code_point < ' ' && r.code_point != '\t') || r.code_point == '`' ||
        r.code_point == 0x7F) {
      return false;
    }
  }
  return true;
}

struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
};

// Go's pp and fmt: one formatting call.
class Printer {
 public:
  Printer(FormatBuffer& out, FormatMode mode) : buf_(out), mode_(mode) {}

  void printf(std::string_view format, std::span<const TemplateValue> args);
  void print(std::span<const TemplateValue> args);
  void println(std::span<const TemplateValue> args);
  void print_arg(const TemplateValue& arg, char32_t verb);

 private:
  void clear_flags() {
    f_ = Flags{};
    wid_ = 0;
    prec_ = 0;
  }
  void append_rune(char32_t r) {
    std::string s;
    append_utf8_rune(s, r);
    buf_.append(s);
  }

  // Go's fmt: padding and the per-kind layouts.
  void write_padding(long n);
  void pad(std::string_view s);
  std::string_view truncate(std::string_view s) const;
  void fmt_boolean(bool b) { pad(b ? "true" : "false"); }
  void fmt_integer(std::uint64_t u, unsigned base, bool is_signed, char32_t verb,
                   std::string_view digits);
  void fmt_0x64(std::uint64_t v, bool leading_0x);
  void fmt_unicode(std::uint64_t u);
  void fmt_c(std::uint64_t c);
  void fmt_qc(std::uint64_t c);
  void fmt_float(double v, char verb, int prec);
  void fmt_s(std::string_view s) { pad(truncate(s)); }
  void fmt_sx(std::string_view s, std::string_view digits);
  void fmt_q(std::string_view s);

  // Go's pp: verbs by kind.
  void print_bool(bool b, char32_t verb);
  void print_integer(std::uint64_t v, bool is_signed, char32_t verb);
  void print_float(double v, char32_t verb);
  void print_complex(TemplateValue::Complex c, char32_t verb);
  void print_string(std::string_view s, char32_t verb);
  void print_pointer(const TemplateValue& value, char32_t verb);
  bool handle_methods(const TemplateValue& value, char32_t& verb);
  void print_value(const TemplateValue& value, char32_t verb, int depth);
  void print_map(const TemplateMap& map, char32_t verb, int depth);
  void print_record(const TemplateRecord& record, char32_t verb, int depth);
  void bad_verb(char32_t verb);

  struct Num {
    long num = 0;
    bool ok = false;
    std::size_t next = 0;
  };
  static Num parse_num(std::string_view s, std::size_t start, std::size_t end);
  std::size_t arg_number(std::size_t& arg_num, std::string_view format, std::size_t i,
                         std::size_t num_args, bool& found);
  bool int_from_arg(std::span<const TemplateValue> args, std::size_t& arg_num, long& num);

  FormatBuffer& buf_;
  FormatMode mode_;
  Flags f_;
  long wid_ = 0;
  long prec_ = 0;
  const TemplateValue* arg_ = nullptr;    // the operand as given (null for nil)
  const TemplateValue* value_ = nullptr;  // an element inside a map or record
  bool erroring_ = false;
  bool good_arg_num_ = true;
  bool reordered_ = false;
};

void Printer::write_padding(long n) {
  if (n <= 0) return;
  buf_.append_repeated(f_.zero ? '0' : ' ', static_cast<std::size_t>(n));
}

void Printer::pad(std::string_view s) {
  if (!f_.wid_present || wid_ == 0) {
    buf_.append(s);
    return;
  }
  long width = static_cast<long>(rune_count(s));
  if (!f_.minus) {
    write_padding(wid_ - width);
    buf_.append(s);
  } else {
    buf_.append(s);
    write_padding(wid_ - width);
  }
}

std::string_view Printer::truncate(std::string_view s) const {
  if (!f_.prec_present) return s;
  long n = prec_;
  for (std::size_t pos = 0; pos < s.size(); pos += decode_utf8_rune(s.substr(pos)).width) {
    if (--n < 0) return s.substr(0, pos);
  }
  return s;
}

void Printer::fmt_integer(std::uint64_t u, unsigned base, bool is_signed, char32_t verb,
                          std::string_view digits) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  if (negative) u = ~u + 1;
  long prec = 0;
  if (f_.prec_present) {
    prec = prec_;
    if (prec == 0 && u == 0) {
      bool old_zero = f_.zero;
      f_.zero = false;
      write_padding(wid_);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    prec = wid_;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }
  // Built right to left.
  std::string rev;
  do {
    rev.push_back(digits[u % base]);
    u /= base;
  } while (u != 0);
  while (static_cast<long>(rev.size()) < prec) rev.push_back('0');
  if (f_.sharp) {
    if (base == 2) {
      rev += "b0";
    } else if (base == 8) {
      if (rev.back() != '0') rev.push_back('0');
    } else if (base == 16) {
      rev.push_back(digits[16]);
      rev.push_back('0');
    }
  }
  if (verb == 'O') rev += "o0";
  if (negative) {
    rev.push_back('-');
  } else if (f_.plus) {
    rev.push_back('+');
  } else if (f_.space) {
    rev.push_back(' ');
  }
  std::reverse(rev.begin(), rev.end());
  bool old_zero = f_.zero;
  f_.zero = false;
  pad(rev);
  f_.zero = old_zero;
}

void Printer::fmt_0x64(std::uint64_t v, bool leading_0x) {
  bool sharp = f_.sharp;
  f_.sharp = leading_0x;
  fmt_integer(v, 16, false, 'v', kLowerDigits);
  f_.sharp = sharp;
}

void Printer::fmt_unicode(std::uint64_t u) {
  long prec = 4;
  if (f_.prec_present && prec_ > 4) prec = prec_;
  std::string rev;
  if (f_.sharp && u <= 0x10FFFF && is_printable_rune(static_cast<char32_t>(u))) {
    std::string ch;
    append_utf8_rune(ch, static_cast<char32_t>(u));
    rev = "'" + std::string(ch.rbegin(), ch.rend()) + "' ";
  }
  do {
    rev.push_back(kUpperDigits[u & 0xF]);
    u >>= 4;
    --prec;
  } while (u != 0);
  for (; prec > 0; --prec) rev.push_back('0');
  rev += "+U";
  std::reverse(rev.begin(), rev.end());
  bool old_zero = f_.zero;
  f_.zero = false;
  pad(rev);
  f_.zero = old_zero;
}

void Printer::fmt_c(std::uint64_t c) {
  std::string s;
  append_utf8_rune(s, c > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(c));
  pad(s);
}

void Printer::fmt_qc(std::uint64_t c) {
  pad(quote_go_rune(c > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(c), f_.plus));
}

void Printer::fmt_float(double v, char verb, int prec) {
  if (f_.prec_present) prec = static_cast<int>(prec_);
  // One leading position for the sign.
  std::string num = "+" + json::format_go_float(v, verb, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    pad(num);
    f_.zero = old_zero;
    return;
  }
  if (f_.sharp && verb != 'b') {
    long digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;  // significant digits after the first non-zero one
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a leading 0 counts once
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (f_.zero && f_.wid_present && wid_ > static_cast<long>(num.size())) {
      buf_.push_back(num[0]);
      write_padding(wid_ - static_cast<long>(num.size()));
      buf_.append(std::string_view(num).substr(1));
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

void Printer::fmt_sx(std::string_view s, std::string_view digits) {
  long length = static_cast<long>(s.size());
  if (f_.prec_present && prec_ < length) length = prec_;
  long width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) write_padding(wid_);
    return;
  }
  if (f_.wid_present && wid_ > width && !f_.minus) write_padding(wid_ - width);
  std::string out;
  if (f_.sharp) {
    out.push_back('0');
    out.push_back(digits[16]);
  }
  for (long i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out.push_back(' ');
      if (f_.sharp) {
        out.push_back('0');
        out.push_back(digits[16]);
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  buf_.append(out);
  if (f_.wid_present && wid_ > width && f_.minus) write_padding(wid_ - width);
}

void Printer::fmt_q(std::string_view s) {
  s = truncate(s);
  if (f_.sharp && can_backquote(s)) {
    pad("`" + std::string(s) + "`");
    return;
  }
  pad(quote_go_string(s, f_.plus));
}

void Printer::print_bool(bool b, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    fmt_boolean(b);
  } else {
    bad_verb(verb);
  }
}

void Printer::print_integer(std::uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        fmt_0x64(v, true);
      } else {
        fmt_integer(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd':
      return fmt_integer(v, 10, is_signed, verb, kLowerDigits);
    case 'b':
      return fmt_integer(v, 2, is_signed, verb, kLowerDigits);
    case 'o':
    case 'O':
      return fmt_integer(v, 8, is_signed, verb, kLowerDigits);
    case 'x':
      return fmt_integer(v, 16, is_signed, verb, kLowerDigits);
    case 'X':
      return fmt_integer(v, 16, is_signed, verb, kUpperDigits);
    case 'c':
      return fmt_c(v);
    case 'q':
      return fmt_qc(v);
    case 'U':
      return fmt_unicode(v);
    default:
      return bad_verb(verb);
  }
}

void Printer::print_float(double v, char32_t verb) {
  switch (verb) {
    case 'v':
      return fmt_float(v, 'g', -1);
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      return fmt_float(v, static_cast<char>(verb), -1);
    case 'f':
    case 'e':
    case 'E':
      return fmt_float(v, static_cast<char>(verb), 6);
    case 'F':
      return fmt_float(v, 'f', 6);
    default:
      return bad_verb(verb);
  }
}

void Printer::print_complex(TemplateValue::Complex c, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      bool old_plus = f_.plus;
      buf_.push_back('(');
      print_float(c.real, verb);
      f_.plus = true;  // the imaginary part always has a sign
      print_float(c.imag, verb);
      buf_.append("i)");
      f_.plus = old_plus;
      return;
    }
    default:
      return bad_verb(verb);
  }
}

void Printer::print_string(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      return f_.sharp_v ? fmt_q(s) : fmt_s(s);
    case 's':
      return fmt_s(s);
    case 'x':
      return fmt_sx(s, kLowerDigits);
    case 'X':
      return fmt_sx(s, kUpperDigits);
    case 'q':
      return fmt_q(s);
    default:
      return bad_verb(verb);
  }
}

void Printer::print_pointer(const TemplateValue& value, char32_t verb) {
  if (value.kind() != ValueKind::kMap) return bad_verb(verb);
  fmt_0x64(kMapAddress, !f_.sharp);
}

// Go's handleMethods for the one kind that has a method, the error: "%w" in error mode, and the
// string verbs print its message.
bool Printer::handle_methods(const TemplateValue& value, char32_t& verb) {
  if (erroring_) return false;
  const bool is_error = value.kind() == ValueKind::kError;
  if (verb == 'w') {
    if (!is_error || mode_ != FormatMode::kError) {
      bad_verb(verb);
      return true;
    }
    verb = 'v';
  }
  if (is_error && !f_.sharp_v &&
      (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
    print_string(value.error_message(), verb);
    return true;
  }
  return false;
}

void Printer::print_arg(const TemplateValue& arg, char32_t verb) {
  arg_ = arg.is_nil() ? nullptr : &arg;
  value_ = nullptr;
  if (arg.is_nil()) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      bad_verb(verb);
    }
    return;
  }
  if (verb == 'T') return fmt_s(template_type_name(arg));
  if (verb == 'p') return print_pointer(arg, verb);
  switch (arg.kind()) {
    case ValueKind::kError:
      if (!handle_methods(arg, verb)) bad_verb(verb);
      return;
    case ValueKind::kMap:
    case ValueKind::kRecord:
      if (!handle_methods(arg, verb)) print_value(arg, verb, 0);
      return;
    default:
      print_value(arg, verb, 0);
      return;
  }
}

void Printer::print_value(const TemplateValue& value, char32_t verb, int depth) {
  if (depth > 0 && !value.is_nil()) {
    arg_ = &value;
    if (handle_methods(value, verb)) return;
  }
  arg_ = nullptr;
  value_ = &value;
  switch (value.kind()) {
    case ValueKind::kNil:
      if (depth == 0) {
        buf_.append("<invalid reflect.Value>");
      } else if (verb == 'v') {
        buf_.append("<nil>");
      } else {
        bad_verb(verb);
      }
      return;
    case ValueKind::kBool:
      return print_bool(value.as_bool(), verb);
    case ValueKind::kInt:
      return print_integer(static_cast<std::uint64_t>(value.as_int()), true, verb);
    case ValueKind::kUint8:
      return print_integer(value.as_uint8(), false, verb);
    case ValueKind::kFloat64:
      return print_float(value.as_float64(), verb);
    case ValueKind::kComplex128:
      return print_complex(value.as_complex(), verb);
    case ValueKind::kString:
      return print_string(value.as_string(), verb);
    case ValueKind::kMap:
      return print_map(value.as_map(), verb, depth);
    case ValueKind::kRecord:
      return print_record(value.as_record(), verb, depth);
    case ValueKind::kError:
      return bad_verb(verb);
  }
}

void Printer::print_map(const TemplateMap& map, char32_t verb, int depth) {
  buf_.append(f_.sharp_v ? "map[string]string{" : "map[");
  bool first = true;
  for (const TemplateMap::Entry& entry : map.entries()) {
    if (!first) buf_.append(f_.sharp_v ? ", " : " ");
    first = false;
    TemplateValue key = TemplateValue::string(entry.key);
    TemplateValue value = TemplateValue::string(entry.value);
    print_value(key, verb, depth + 1);
    buf_.push_back(':');
    print_value(value, verb, depth + 1);
  }
  buf_.push_back(f_.sharp_v ? '}' : ']');
}

void Printer::print_record(const TemplateRecord& record, char32_t verb, int depth) {
  if (f_.sharp_v) buf_.append("template.RenderData");
  buf_.push_back('{');
  const std::pair<std::string_view, TemplateValue> fields[] = {
      {"Name", TemplateValue::string(record.name)},
      {"Refs", TemplateValue::map(record.refs)},
      {"Values", TemplateValue::map(record.values)},
  };
  bool first = true;
  for (const auto& [name, field] : fields) {
    if (!first) buf_.append(f_.sharp_v ? ", " : " ");
    first = false;
    if (f_.plus_v || f_.sharp_v) {
      buf_.append(name);
      buf_.push_back(':');
    }
    print_value(field, verb, depth + 1);
  }
  buf_.push_back('}');
}

void Printer::bad_verb(char32_t verb) {
  erroring_ = true;
  buf_.append("%!");
  append_rune(verb);
  buf_.push_back('(');
  if (arg_ != nullptr) {
    const TemplateValue& arg = *arg_;
    buf_.append(template_type_name(arg));
    buf_.push_back('=');
    print_arg(arg, 'v');
  } else if (value_ != nullptr) {
    const TemplateValue& value = *value_;
    buf_.append(value.is_nil() ? "<nil>" : template_type_name(value));
    buf_.push_back('=');
    print_value(value, 'v', 0);
  } else {
    buf_.append("<nil>");
  }
  buf_.push_back(')');
  erroring_ = false;
}

Printer::Num Printer::parse_num(std::string_view s, std::size_t start, std::size_t end) {
  Num out;
  if (start >= end) {
    out.next = end;
    return out;
  }
  for (out.next = start; out.next < end && s[out.next] >= '0' && s[out.next] <= '9'; ++out.next) {
    // A number this long is refused and the rest of the format dropped, as Go does.
    if (too_large(out.num)) return Num{0, false, end};
    out.num = out.num * 10 + (s[out.next] - '0');
    out.ok = true;
  }
  return out;
}

std::size_t Printer::arg_number(std::size_t& arg_num, std::string_view format, std::size_t i,
                                std::size_t num_args, bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return i;
  reordered_ = true;
  std::string_view rest = format.substr(i);
  // "[n]": at least three bytes and a closing bracket.
  std::size_t width = 1;
  bool ok = false;
  long index = 0;
  if (rest.size() >= 3) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] != ']') continue;
      Num n = parse_num(rest, 1, j);
      width = j + 1;
      if (n.ok && n.next == j) {
        ok = true;
        index = n.num - 1;
      }
      break;
    }
  }
  if (ok && index >= 0 && static_cast<std::size_t>(index) < num_args) {
    arg_num = static_cast<std::size_t>(index);
    found = true;
    return i + width;
  }
  good_arg_num_ = false;
  found = ok;
  return i + width;
}

bool Printer::int_from_arg(std::span<const TemplateValue> args, std::size_t& arg_num, long& num) {
  num = 0;
  if (arg_num >= args.size()) return false;
  bool is_int = false;
  const TemplateValue& v = args[arg_num];
  if (v.kind() == ValueKind::kInt) {
    num = static_cast<long>(v.as_int());
    is_int = true;
  } else if (v.kind() == ValueKind::kUint8) {
    num = v.as_uint8();
    is_int = true;
  }
  ++arg_num;
  if (too_large(num)) {
    num = 0;
    is_int = false;
  }
  return is_int;
}

void Printer::printf(std::string_view format, std::span<const TemplateValue> args) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  std::size_t i = 0;
  while (i < end) {
    good_arg_num_ = true;
    std::size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) buf_.append(format.substr(last, i - last));
    if (i >= end) break;
    ++i;  // past '%'

    clear_flags();
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zero padding only to the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    i = arg_number(arg_num, format, i, args.size(), after_index);

    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = int_from_arg(args, arg_num, wid_);
      if (!f_.wid_present) buf_.append("%!(BADWIDTH)");
      if (wid_ < 0) {
        wid_ = -wid_;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      Num n = parse_num(format, i, end);
      wid_ = n.num;
      f_.wid_present = n.ok;
      i = n.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      i = arg_number(arg_num, format, i, args.size(), after_index);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = int_from_arg(args, arg_num, prec_);
        if (prec_ < 0) {
          prec_ = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_.append("%!(BADPREC)");
        after_index = false;
      } else {
        Num n = parse_num(format, i, end);
        prec_ = n.num;
        f_.prec_present = true;  // "%.f" is precision 0
        i = n.next;
      }
    }

    if (!after_index) i = arg_number(arg_num, format, i, args.size(), after_index);

    if (i >= end) {
      buf_.append("%!(NOVERB)");
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    if (verb >= 0x80) {
      DecodedRune r = decode_utf8_rune(format.substr(i));
      verb = r.code_point;
      size = r.width;
    }
    i += size;

    if (verb == '%') {
      buf_.push_back('%');  // takes no operand, ignores width and precision
    } else if (!good_arg_num_) {
      buf_.append("%!");
      append_rune(verb);
      buf_.append("(BADINDEX)");
    } else if (arg_num >= args.size()) {
      buf_.append("%!");
      append_rune(verb);
      buf_.append("(MISSING)");
    } else {
      if (verb == 'v' || verb == 'w') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      print_arg(args[arg_num], verb);
      ++arg_num;
    }
  }

  if (!reordered_ && arg_num < args.size()) {
    clear_flags();
    buf_.append("%!(EXTRA ");
    for (std::size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) buf_.append(", ");
      if (args[k].is_nil()) {
        buf_.append("<nil>");
      } else {
        buf_.append(template_type_name(args[k]));
        buf_.push_back('=');
        print_arg(args[k], 'v');
      }
    }
    buf_.push_back(')');
  }
}

void Printer::print(std::span<const TemplateValue> args) {
  bool prev_string = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    bool is_string = args[k].kind() == ValueKind::kString;
    if (k > 0 && !is_string && !prev_string) buf_.push_back(' ');
    print_arg(args[k], 'v');
    prev_string = is_string;
  }
}

void Printer::println(std::span<const TemplateValue> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k > 0) buf_.push_back(' ');
    print_arg(args[k], 'v');
  }
  buf_.push_back('\n');
}

}  // namespace

void go_sprintf(FormatBuffer& out, std::string_view format, std::span<const TemplateValue> args,
                FormatMode mode) {
  Printer(out, mode).printf(format, args);
}

std::string go_sprintf(std::string_view format, std::span<const TemplateValue> args,
                       FormatMode mode) {
  FormatBuffer out;
  go_sprintf(out, format, args, mode);
  return std::string(out.view());
}

std::string go_errorf(std::string_view format, std::span<const TemplateValue> args) {
  return go_sprintf(format, args, FormatMode::kError);
}

void go_sprint(FormatBuffer& out, std::span<const TemplateValue> args) {
  Printer(out, FormatMode::kPlain).print(args);
}

void go_sprintln(FormatBuffer& out, std::span<const TemplateValue> args) {
  Printer(out, FormatMode::kPlain).println(args);
}

void go_print_value(FormatBuffer& out, const TemplateValue& value) {
  Printer(out, FormatMode::kPlain).print_arg(value, 'v');
}

std::string format_unrecognized_character(char32_t code_point) {
  const TemplateValue args[] = {TemplateValue::integer(code_point)};
  return go_sprintf("unrecognized character in action: %#U", args);
}

}  // namespace quillbox::gotemplate
