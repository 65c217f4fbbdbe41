#include "gotemplate/functions.hpp"

#include "base/base64.hpp"
#include "base/gcc_false_positives.hpp"
#include "base/go_quote.hpp"
#include "base/secret.hpp"
#include "gotemplate/go_format.hpp"
#include "gotemplate/number_text.hpp"
#include "json/go_number.hpp"
#include "json/writer.hpp"

namespace quillbox::gotemplate {
namespace {

using K = ParamKind;
using F = FunctionId;

constexpr TemplateFunction kFunctions[] = {
    {"b64enc", F::kB64enc, 0, 1, false, K::kString},
    {"b64url", F::kB64url, 0, 1, false, K::kString},
    {"upper", F::kUpper, 0, 1, false, K::kString},
    {"lower", F::kLower, 0, 1, false, K::kString},
    {"tojson", F::kTojson, 0, 1, false, K::kAny},
    {"and", F::kAnd, 1, 1, true, K::kAny},
    {"or", F::kOr, 1, 1, true, K::kAny},
    {"call", F::kCall, 1, 1, true, K::kAny},
    {"html", F::kHtml, 1, 0, true, K::kAny},
    {"index", F::kIndex, 1, 1, true, K::kAny},
    {"slice", F::kSlice, 1, 1, true, K::kAny},
    {"js", F::kJs, 1, 0, true, K::kAny},
    {"len", F::kLen, 1, 1, false, K::kAny},
    {"not", F::kNot, 1, 1, false, K::kAny},
    {"print", F::kPrint, 1, 0, true, K::kAny},
    {"printf", F::kPrintf, 1, 1, true, K::kString},
    {"println", F::kPrintln, 1, 0, true, K::kAny},
    {"urlquery", F::kUrlquery, 1, 0, true, K::kAny},
    {"eq", F::kEq, 1, 1, true, K::kAny},
    {"ne", F::kNe, 1, 2, false, K::kAny},
    {"lt", F::kLt, 1, 2, false, K::kAny},
    {"le", F::kLe, 1, 2, false, K::kAny},
    {"gt", F::kGt, 1, 2, false, K::kAny},
    {"ge", F::kGe, 1, 2, false, K::kAny},
};

using Failure = BuiltinFailure;

Unexpected<Failure> fail(std::string message) { return unexpected(Failure{std::move(message)}); }

template <class... Args>
std::string errorf(std::string_view format, const Args&... args) {
  const TemplateValue values[] = {args...};
  return go_errorf(format, values);
}

TemplateValue text(std::string_view s) { return make_string_value(s); }
TemplateValue type_of(const TemplateValue& v) { return text(template_type_name(v)); }

// A result built in a buffer that may hold secrets: copied into a value, the buffer wiped.
Result<TemplateValue, Failure> finish(FormatBuffer& buffer) {
  if (buffer.overflowed()) return unexpected(Failure{{}, true});
  SecretString bytes = buffer.take();
  return make_string_value(bytes.view());
}

Result<TemplateValue, Failure> finish(std::string& built, std::size_t limit) {
  TemplateValue value = make_string_value(built);
  secure_wipe(built.data(), built.size());
  if (built.size() > limit) return unexpected(Failure{{}, true});
  return value;
}

// Go's evalArgs: the text that html, js and urlquery escape.
std::string_view args_text(std::span<const TemplateValue> args, FormatBuffer& scratch) {
  if (args.size() == 1 && args[0].kind() == ValueKind::kString) return args[0].as_string();
  std::vector<TemplateValue> printable(args.begin(), args.end());
  for (TemplateValue& arg : printable) {
    if (arg.is_nil()) arg = text("<no value>");
  }
  go_sprint(scratch, printable);
  return scratch.view();
}

Result<TemplateValue, Failure> map_case(std::string_view s, bool upper, std::size_t limit) {
  FormatBuffer out(limit);
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : s) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      out.push_back(c);
    }
    return finish(out);
  }
  std::string encoded;
  for (std::size_t pos = 0; pos < s.size();) {
    DecodedRune r = decode_utf8_rune(s.substr(pos));
    pos += r.width;
    encoded.clear();
    append_utf8_rune(encoded, upper ? to_upper_rune(r.code_point) : to_lower_rune(r.code_point));
    out.append(encoded);
  }
  return finish(out);
}

void append_json_map(std::string& out, const TemplateMap& map) {
  out.push_back('{');
  bool first = true;
  for (const TemplateMap::Entry& e : map.entries()) {
    if (!first) out.push_back(',');
    first = false;
    json::append_json_string(out, e.key.view(), json::JsonEscaping::kGoEncoder);
    out.push_back(':');
    json::append_json_string(out, e.value.view(), json::JsonEscaping::kGoEncoder);
  }
  out.push_back('}');
}

// Go's encoding/json of the value; values without a JSON form make the whole text empty.
bool tojson_text(std::string& out, const TemplateValue& v) {
  switch (v.kind()) {
    case ValueKind::kNil:
      out += "null";
      return true;
    case ValueKind::kBool:
      out += v.as_bool() ? "true" : "false";
      return true;
    case ValueKind::kInt:
      out += format_int_decimal(v.as_int());
      return true;
    case ValueKind::kUint8:
      out += std::to_string(v.as_uint8());
      return true;
    case ValueKind::kFloat64: {
      double f = v.as_float64();
      if (f != f || f - f != 0) return false;  // NaN or an infinity
      out += json::format_go_float64(f);
      return true;
    }
    case ValueKind::kString:
      json::append_json_string(out, v.as_string(), json::JsonEscaping::kGoEncoder);
      return true;
    case ValueKind::kMap:
      append_json_map(out, v.as_map());
      return true;
    case ValueKind::kRecord: {
      const TemplateRecord& r = v.as_record();
      out += "{\"Name\":";
      json::append_json_string(out, r.name.view(), json::JsonEscaping::kGoEncoder);
      out += ",\"Refs\":";
      append_json_map(out, *r.refs);
      out += ",\"Values\":";
      append_json_map(out, *r.values);
      out.push_back('}');
      return true;
    }
    case ValueKind::kComplex128:
    case ValueKind::kError:
      return false;
  }
  return false;
}

Result<TemplateValue, Failure> html_escape(std::string_view s, std::size_t limit) {
  FormatBuffer out(limit);
  for (char c : s) {
    switch (c) {
      case '\0':
        out.append("\xEF\xBF\xBD");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return finish(out);
}

Result<TemplateValue, Failure> js_escape(std::string_view s, std::size_t limit) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  FormatBuffer out(limit);
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        out.append("\\\\");
        continue;
      case '\'':
        out.append("\\'");
        continue;
      case '"':
        out.append("\\\"");
        continue;
      case '<':
        out.append("\\u003C");
        continue;
      case '>':
        out.append("\\u003E");
        continue;
      case '&':
        out.append("\\u0026");
        continue;
      case '=':
        out.append("\\u003D");
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      DecodedRune r = decode_utf8_rune(s.substr(i));
      if (is_printable_rune(r.code_point)) {
        out.append(s.substr(i, r.width));
      } else {
        std::string hex;
        for (char32_t cp = r.code_point; cp != 0; cp >>= 4)
          hex.insert(hex.begin(), kUpperHex[cp & 0xF]);
        while (hex.size() < 4) hex.insert(hex.begin(), '0');
        out.append("\\u" + hex);
      }
      i += r.width - 1;
    }
  }
  return finish(out);
}

Result<TemplateValue, Failure> query_escape(std::string_view s, std::size_t limit) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  FormatBuffer out(limit);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return finish(out);
}

Result<TemplateValue, Failure> length(const TemplateValue& item) {
  switch (item.kind()) {
    case ValueKind::kNil:
      return fail("reflect: call of reflect.Value.Type on zero Value");
    case ValueKind::kString:
      return TemplateValue::integer(static_cast<std::int64_t>(item.as_string().size()));
    case ValueKind::kMap:
      return TemplateValue::integer(static_cast<std::int64_t>(item.as_map().size()));
    default:
      return fail(errorf("len of type %s", type_of(item)));
  }
}

// g++ 12 -O3: the string inside the returned value's variant (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
Result<TemplateValue, Failure> index(std::span<const TemplateValue> args) {
  TemplateValue item = args[0];
  if (item.is_nil()) return fail("index of untyped nil");
  for (const TemplateValue& index : args.subspan(1)) {
    if (item.kind() == ValueKind::kString) {
      std::string_view s = item.as_string();
      auto x = template_index_value(index, s.size());
      if (!x) return fail(std::move(x.error()));
      if (*x == s.size()) return fail("reflect: string index out of range");
      item = TemplateValue::byte(static_cast<std::uint8_t>(s[*x]));
    } else if (item.kind() == ValueKind::kMap) {
      if (index.is_nil()) return fail("value is nil; should be of type string");
      if (index.kind() != ValueKind::kString) {
        return fail(errorf("value has type %s; should be string", type_of(index)));
      }
      const TemplateBytes* value = item.as_map().find(index.as_string());
      item = value != nullptr ? TemplateValue::string(*value) : TemplateValue::string({});
    } else {
      return fail(errorf("can't index item of type %s", type_of(item)));
    }
  }
  return item;
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

Result<TemplateValue, Failure> slice(std::span<const TemplateValue> args) {
  const TemplateValue& item = args[0];
  if (item.is_nil()) return fail("slice of untyped nil");
  std::span<const TemplateValue> indexes = args.subspan(1);
  if (indexes.size() > 3) {
    return fail(errorf("too many slice indexes: %d",
                       TemplateValue::integer(static_cast<std::int64_t>(indexes.size()))));
  }
  if (item.kind() != ValueKind::kString) {
    return fail(errorf("can't slice item of type %s", type_of(item)));
  }
  if (indexes.size() == 3) return fail("cannot 3-index slice a string");
  std::string_view s = item.as_string();
  std::size_t idx[2] = {0, s.size()};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    auto x = template_index_value(indexes[i], s.size());
    if (!x) return fail(std::move(x.error()));
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return fail(errorf("invalid slice index: %d > %d",
                       TemplateValue::integer(static_cast<std::int64_t>(idx[0])),
                       TemplateValue::integer(static_cast<std::int64_t>(idx[1]))));
  }
  return make_string_value(s.substr(idx[0], idx[1] - idx[0]));
}

template <class T>
Result<TemplateValue, Failure> as_bool_result(Result<bool, std::string> r, T&& transform) {
  if (!r) return fail(std::move(r.error()));
  return TemplateValue::boolean(transform(*r));
}

Result<TemplateValue, Failure> compare(FunctionId id, std::span<const TemplateValue> args) {
  const TemplateValue& a = args[0];
  switch (id) {
    case F::kEq:
      return as_bool_result(compare_template_eq(a, args.subspan(1)), [](bool b) { return b; });
    case F::kNe:
      return as_bool_result(compare_template_eq(a, args.subspan(1)), [](bool b) { return !b; });
    case F::kLt:
      return as_bool_result(compare_template_order(a, args[1]), [](bool b) { return b; });
    case F::kGe:
      return as_bool_result(compare_template_order(a, args[1]), [](bool b) { return !b; });
    case F::kLe:
    case F::kGt: {
      auto less = compare_template_order(a, args[1]);
      if (!less) return fail(std::move(less.error()));
      bool le = *less;
      if (!le) {
        auto equal = compare_template_eq(a, args.subspan(1, 1));
        if (!equal) return fail(std::move(equal.error()));
        le = *equal;
      }
      return TemplateValue::boolean(id == F::kLe ? le : !le);
    }
    default:
      return fail("internal error: not a comparison");
  }
}

enum class BasicKind { kNone, kBool, kInt, kUint, kFloat, kComplex, kString };

BasicKind basic_kind(const TemplateValue& v) {
  switch (v.kind()) {
    case ValueKind::kBool:
      return BasicKind::kBool;
    case ValueKind::kInt:
      return BasicKind::kInt;
    case ValueKind::kUint8:
      return BasicKind::kUint;
    case ValueKind::kFloat64:
      return BasicKind::kFloat;
    case ValueKind::kComplex128:
      return BasicKind::kComplex;
    case ValueKind::kString:
      return BasicKind::kString;
    default:
      return BasicKind::kNone;
  }
}

}  // namespace

const TemplateFunction* lookup_template_function(std::string_view name) {
  for (const TemplateFunction& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool has_template_function(std::string_view name) {
  return lookup_template_function(name) != nullptr;
}

ParamKind template_param_kind(const TemplateFunction& function, std::size_t index) {
  return index == 0 && function.fixed > 0 ? function.first : ParamKind::kAny;
}

std::string check_call_target(std::string_view name, std::span<const TemplateValue> args) {
  if (args.empty() || args[0].is_nil()) return "call of nil";
  return errorf("non-function %s of type %s", text(name), type_of(args[0]));
}

Result<std::size_t, std::string> template_index_value(const TemplateValue& value,
                                                      std::size_t length) {
  std::int64_t x;
  switch (value.kind()) {
    case ValueKind::kInt:
      x = value.as_int();
      break;
    case ValueKind::kUint8:
      x = value.as_uint8();
      break;
    case ValueKind::kNil:
      return unexpected(std::string("cannot index slice/array with nil"));
    default:
      return unexpected(errorf("cannot index slice/array with type %s", type_of(value)));
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > length) {
    return unexpected(errorf("index out of range: %d", TemplateValue::integer(x)));
  }
  return static_cast<std::size_t>(x);
}

Result<bool, std::string> compare_template_eq(const TemplateValue& first,
                                              std::span<const TemplateValue> others) {
  if (others.empty()) return unexpected(std::string("missing argument for comparison"));
  const BasicKind k1 = basic_kind(first);
  for (const TemplateValue& other : others) {
    const BasicKind k2 = basic_kind(other);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
        truth = first.as_int() >= 0 && first.as_int() == other.as_uint8();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        truth = other.as_int() >= 0 && other.as_int() == first.as_uint8();
      } else if (!first.is_nil() && !other.is_nil()) {
        return unexpected(
            errorf("incompatible types for comparison: %v and %v", type_of(first), type_of(other)));
      }
    } else {
      switch (k1) {
        case BasicKind::kBool:
          truth = first.as_bool() == other.as_bool();
          break;
        case BasicKind::kInt:
          truth = first.as_int() == other.as_int();
          break;
        case BasicKind::kUint:
          truth = first.as_uint8() == other.as_uint8();
          break;
        case BasicKind::kFloat:
          truth = first.as_float64() == other.as_float64();
          break;
        case BasicKind::kComplex:
          truth = first.as_complex().real == other.as_complex().real &&
                  first.as_complex().imag == other.as_complex().imag;
          break;
        case BasicKind::kString:
          truth = first.as_string() == other.as_string();
          break;
        case BasicKind::kNone:
          if (first.is_nil() || other.is_nil()) {
            truth = first.is_nil() && other.is_nil();
          } else if (first.kind() != other.kind()) {
            return unexpected(errorf("non-comparable types %s: %v, %s: %v", first, type_of(first),
                                     type_of(other), other));
          } else {
            // Maps, records and errors cannot be compared.
            return unexpected(errorf("non-comparable type %s: %v", other, type_of(other)));
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

Result<bool, std::string> compare_template_order(const TemplateValue& a, const TemplateValue& b) {
  const BasicKind k1 = basic_kind(a);
  const BasicKind k2 = basic_kind(b);
  if (k1 == BasicKind::kNone || k2 == BasicKind::kNone) {
    return unexpected(std::string("invalid type for comparison"));
  }
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      return a.as_int() < 0 || a.as_int() < b.as_uint8();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      return b.as_int() >= 0 && a.as_uint8() < b.as_int();
    }
    return unexpected(
        errorf("incompatible types for comparison: %v and %v", type_of(a), type_of(b)));
  }
  switch (k1) {
    case BasicKind::kInt:
      return a.as_int() < b.as_int();
    case BasicKind::kUint:
      return a.as_uint8() < b.as_uint8();
    case BasicKind::kFloat:
      return a.as_float64() < b.as_float64();
    case BasicKind::kString:
      return a.as_string() < b.as_string();
    default:
      return unexpected(std::string("invalid type for comparison"));
  }
}

Result<TemplateValue, BuiltinFailure> run_template_builtin(FunctionId id,
                                                           std::span<const TemplateValue> args,
                                                           std::size_t limit) {
  switch (id) {
    case F::kB64enc:
    case F::kB64url: {
      std::string_view s = args[0].as_string();
      if (base64_encoded_size(s.size()) > limit) return unexpected(Failure{{}, true});
      SecretString encoded =
          base64_encode_secret(as_bytes(s), id == F::kB64enc ? kBase64Std : kBase64Url);
      return make_string_value(encoded.view());
    }
    case F::kUpper:
    case F::kLower:
      return map_case(args[0].as_string(), id == F::kUpper, limit);
    case F::kTojson: {
      std::string out;
      if (!tojson_text(out, args[0])) out.clear();
      return finish(out, limit);
    }
    case F::kHtml: {
      FormatBuffer scratch(limit);
      std::string_view s = args_text(args, scratch);
      if (scratch.overflowed()) return unexpected(Failure{{}, true});
      return html_escape(s, limit);
    }
    case F::kJs: {
      FormatBuffer scratch(limit);
      std::string_view s = args_text(args, scratch);
      if (scratch.overflowed()) return unexpected(Failure{{}, true});
      return js_escape(s, limit);
    }
    case F::kUrlquery: {
      FormatBuffer scratch(limit);
      std::string_view s = args_text(args, scratch);
      if (scratch.overflowed()) return unexpected(Failure{{}, true});
      return query_escape(s, limit);
    }
    case F::kPrint: {
      FormatBuffer out(limit);
      go_sprint(out, args);
      return finish(out);
    }
    case F::kPrintf: {
      FormatBuffer out(limit);
      go_sprintf(out, args[0].as_string(), args.subspan(1));
      return finish(out);
    }
    case F::kPrintln: {
      FormatBuffer out(limit);
      go_sprintln(out, args);
      return finish(out);
    }
    case F::kLen:
      return length(args[0]);
    case F::kNot:
      return TemplateValue::boolean(!template_truth(args[0]));
    case F::kIndex:
      return index(args);
    case F::kSlice:
      return slice(args);
    case F::kEq:
    case F::kNe:
    case F::kLt:
    case F::kLe:
    case F::kGt:
    case F::kGe:
      return compare(id, args);
    case F::kAnd:
    case F::kOr:
    case F::kCall:
      break;
  }
  return fail("internal error: function carried out by the executor");
}

}  // namespace quillbox::gotemplate
