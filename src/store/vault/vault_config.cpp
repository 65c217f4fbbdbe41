// The vault section is decoded the way the earlier tool's record decoder read it: one document,
// keys matched exactly, unknown keys skipped, a key given twice refused, and its messages
// ("invalid type: string \"x\", expected u32", "duplicate field `path`") placed with the path of
// the offending value and its line and column.
#include "store/vault/vault_config.hpp"

#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "base/go_quote.hpp"
#include "yaml/events.hpp"

namespace quillbox::store {
namespace {

using yaml::Event;
using yaml::EventKind;

constexpr std::size_t kMaxNesting = 128;
constexpr std::size_t kMaxAliasesFollowed = 1000;
constexpr std::string_view kEof = "EOF while parsing a value";
constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

std::string at_mark(const yaml::Mark& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string syntax_error_text(const yaml::SyntaxError& e) {
  if (e.kind == yaml::SyntaxErrorKind::DepthLimit) return "recursion limit exceeded";
  std::string text = e.problem;
  if (e.problem_mark.line != 0 || e.problem_mark.column != 0) {
    text += at_mark(e.problem_mark);
  } else if (e.reader_offset != 0) {
    text += " at position " + std::to_string(e.reader_offset);
  }
  if (!e.context.empty()) {
    text += ", " + e.context;
    bool elsewhere = e.context_mark.line != e.problem_mark.line ||
                     e.context_mark.column != e.problem_mark.column;
    if ((e.context_mark.line != 0 || e.context_mark.column != 0) && elsewhere) {
      text += at_mark(e.context_mark);
    }
  }
  return text;
}

// The first document's events; a syntax error cuts them short and is kept for later.
struct Document {
  std::vector<Event> events;
  std::optional<std::string> error;
  std::map<std::string, std::size_t> anchors;
};

// How a plain scalar reads: null, a boolean, an integer, a float, or else a string.
struct Scalar {
  enum class Kind { kNull, kBool, kInt, kFloat, kString } kind = Kind::kString;
  bool boolean = false;
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

bool parse_digits(std::string_view digits, int base, std::uint64_t& out, bool& overflow) {
  if (digits.empty()) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  if (end != digits.data() + digits.size()) {
    if (ec != std::errc::result_out_of_range) return false;
  }
  overflow = ec == std::errc::result_out_of_range;
  return true;
}

bool looks_like_float(std::string_view text) {
  if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "-.inf" || text == "+.inf" ||
      text == ".nan" || text == ".NaN" || text == ".NAN" || text == "-.Inf" || text == "-.INF") {
    return true;
  }
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  bool digit = false;
  bool dot_or_exp = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      dot_or_exp = true;
    } else if ((c == 'e' || c == 'E') && digit) {
      dot_or_exp = true;
      if (i + 1 < body.size() && (body[i + 1] == '+' || body[i + 1] == '-')) ++i;
    } else {
      return false;
    }
  }
  return digit && dot_or_exp;
}

Scalar resolve(const Event& e) {
  Scalar s;
  if (e.scalar_style != yaml::ScalarStyle::Plain || e.tag == kStrTag) return s;
  std::string_view v = e.value;
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") {
    s.kind = Scalar::Kind::kNull;
  } else if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" ||
             v == "FALSE") {
    s.kind = Scalar::Kind::kBool;
    s.boolean = v.front() == 't' || v.front() == 'T';
  } else {
    std::string_view digits = v;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.starts_with("0x")) base = 16;
    if (digits.starts_with("0o")) base = 8;
    if (digits.starts_with("0b")) base = 2;
    if (base != 10) digits.remove_prefix(2);
    if (parse_digits(digits, base, s.magnitude, s.overflow)) {
      s.kind = Scalar::Kind::kInt;
      s.negative = negative;
    } else if (looks_like_float(v)) {
      s.kind = Scalar::Kind::kFloat;
    }
  }
  return s;
}

class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(doc) {}

  Result<VaultConfig, std::string> decode() {
    if (doc_.events.empty()) return unexpected(doc_.error.value_or(std::string(kEof)));
    std::optional<std::string> vault_dir;
    std::optional<VaultConfig> vault;
    bool vault_given = false;
    FieldFn fields = [&](std::string_view key,
                         const std::string& path) -> Result<bool, std::string> {
      if (key == "vaultDir") {
        if (vault_dir) return unexpected(duplicate(path, key));
        vault_dir = TRY(node([&] { return read_string(path, "a string"); }));
        return true;
      }
      if (key == "vault") {
        if (vault_given) return unexpected(duplicate(path, key));
        vault_given = true;
        vault = TRY(node([&] { return read_vault_config(path); }));
        return true;
      }
      return false;
    };
    TRY(node([&] { return decode_struct(".", "struct RawConfig", fields); }));
    VaultConfig config = vault.value_or(VaultConfig{});
    if (config.path.empty()) config.path = vault_dir.value_or("");
    return config;
  }

 private:
  using FieldFn = std::function<Result<bool, std::string>(std::string_view, const std::string&)>;

  Result<const Event*, std::string> peek() {
    if (pos_ >= doc_.events.size()) return unexpected(doc_.error.value_or(std::string(kEof)));
    const Event* e = &doc_.events[pos_];
    if (e->kind == EventKind::DocumentEnd) {
      return unexpected(doc_.error.value_or(std::string(kEof)));
    }
    return e;
  }

  Result<const Event*, std::string> next() {
    const Event* e = TRY(peek());
    ++pos_;
    return e;
  }

  // Runs read on the node at the cursor; an alias is read as the node its anchor names, and the
  // cursor then moves past the alias.
  template <class Read>
  auto node(Read read) -> decltype(read()) {
    const Event* e = TRY(peek());
    if (e->kind != EventKind::Alias) return read();
    auto anchor = doc_.anchors.find(e->anchor);
    if (anchor == doc_.anchors.end()) return unexpected("unknown anchor" + at_mark(e->start));
    if (++aliases_followed_ > kMaxAliasesFollowed) {
      return unexpected("repetition limit exceeded" + at_mark(e->start));
    }
    std::size_t resume = pos_ + 1;
    pos_ = anchor->second;
    auto result = read();
    pos_ = resume;
    return result;
  }

  std::string located(const std::string& path, const std::string& message, const Event& at) {
    std::string out = path == "." ? "" : path + ": ";
    return out + message + at_mark(at.start);
  }

  std::string duplicate(const std::string& path, std::string_view key) {
    const Event& at = doc_.events[pos_ == 0 ? 0 : pos_ - 1];
    std::string parent = path.rfind('.') == std::string::npos || path.rfind('.') == 0
                             ? "."
                             : path.substr(0, path.rfind('.'));
    return located(parent, "duplicate field `" + std::string(key) + "`", at);
  }

  static std::string unexpected_text(const Event& e) {
    switch (e.kind) {
      case EventKind::SequenceStart:
        return "sequence";
      case EventKind::MappingStart:
        return "map";
      default:
        break;
    }
    Scalar s = resolve(e);
    switch (s.kind) {
      case Scalar::Kind::kNull:
        return "unit value";
      case Scalar::Kind::kBool:
        return std::string("boolean `") + (s.boolean ? "true" : "false") + "`";
      case Scalar::Kind::kInt:
      case Scalar::Kind::kFloat:
        return (s.kind == Scalar::Kind::kInt && !s.overflow ? "integer `" : "floating point `") +
               e.value + "`";
      case Scalar::Kind::kString:
        return "string " + quote_debug_string(e.value);
    }
    return "value";
  }

  std::string invalid_type(const std::string& path, const Event& e, std::string_view expected) {
    return located(
        path, "invalid type: " + unexpected_text(e) + ", expected " + std::string(expected), e);
  }

  // Skips one node without following aliases.
  Result<void, std::string> skip() {
    const Event* e = TRY(peek());
    ++pos_;
    if (e->kind != EventKind::MappingStart && e->kind != EventKind::SequenceStart) return {};
    std::size_t nested = 1;
    while (nested > 0) {
      const Event* inner = TRY(peek());
      ++pos_;
      if (inner->kind == EventKind::MappingStart || inner->kind == EventKind::SequenceStart) {
        ++nested;
      } else if (inner->kind == EventKind::MappingEnd || inner->kind == EventKind::SequenceEnd) {
        --nested;
      }
    }
    return {};
  }

  // A record: a mapping whose keys fields() claims (true) or leaves to be skipped (false). A
  // null or empty scalar is a record of defaults.
  Result<void, std::string> decode_struct(const std::string& path, std::string_view expected,
                                          const FieldFn& fields) {
    const Event* start = TRY(next());
    if (start->kind == EventKind::Scalar && resolve(*start).kind == Scalar::Kind::kNull) return {};
    if (start->kind != EventKind::MappingStart) {
      return unexpected(invalid_type(path, *start, expected));
    }
    if (++depth_ > kMaxNesting)
      return unexpected(located(path, "recursion limit exceeded", *start));
    while (true) {
      const Event* key = TRY(peek());
      if (key->kind == EventKind::MappingEnd) {
        ++pos_;
        break;
      }
      if (key->kind != EventKind::Scalar) {
        // A collection as a key names no field: it is skipped with its value.
        TRY(skip());
        TRY(skip());
        continue;
      }
      std::string name = key->value;
      ++pos_;
      std::string field_path = path == "." ? name : path + "." + name;
      if (!TRY(fields(name, field_path))) TRY(skip());
    }
    --depth_;
    return {};
  }

  Result<std::string, std::string> read_string(const std::string& path, std::string_view expected) {
    const Event* e = TRY(next());
    if (e->kind != EventKind::Scalar) return unexpected(invalid_type(path, *e, expected));
    return e->value;
  }

  Result<std::optional<bool>, std::string> read_bool(const std::string& path, bool optional) {
    const Event* e = TRY(next());
    if (e->kind == EventKind::Scalar) {
      Scalar s = resolve(*e);
      if (s.kind == Scalar::Kind::kBool) return std::optional<bool>(s.boolean);
      if (optional && s.kind == Scalar::Kind::kNull) return std::optional<bool>();
    }
    return unexpected(invalid_type(path, *e, "a boolean"));
  }

  Result<std::uint64_t, std::string> read_unsigned(const std::string& path, std::uint64_t max,
                                                   std::string_view expected) {
    const Event* e = TRY(next());
    if (e->kind == EventKind::Scalar) {
      Scalar s = resolve(*e);
      if (s.kind == Scalar::Kind::kInt && !s.overflow) {
        if (!s.negative && s.magnitude <= max) return s.magnitude;
        if (!(s.negative && s.magnitude == 0)) {
          return unexpected(located(
              path, "invalid value: integer `" + e->value + "`, expected " + std::string(expected),
              *e));
        }
        return 0;
      }
    }
    return unexpected(invalid_type(path, *e, expected));
  }

  Result<std::optional<VaultConfig>, std::string> read_vault_config(const std::string& path) {
    const Event* e = TRY(peek());
    if (e->kind == EventKind::Scalar && resolve(*e).kind == Scalar::Kind::kNull) {
      ++pos_;
      return std::optional<VaultConfig>();
    }
    VaultConfig config;
    std::vector<std::string> seen;
    auto once = [&](std::string_view key, const std::string& field) -> Result<void, std::string> {
      for (const std::string& s : seen) {
        if (s == key) return unexpected(duplicate(field, key));
      }
      seen.emplace_back(key);
      return {};
    };
    TRY(decode_struct(
        path, "struct VaultConfig",
        [&](std::string_view key, const std::string& field) -> Result<bool, std::string> {
          if (key == "path") {
            TRY(once(key, field));
            config.path = TRY(node([&] { return read_string(field, "a string"); }));
          } else if (key == "legacy_mode") {
            TRY(once(key, field));
            config.legacy_mode = TRY(node([&] { return read_bool(field, true); }));
          } else if (key == "pseudonymize_paths") {
            TRY(once(key, field));
            config.pseudonymize_paths =
                TRY(node([&] { return read_bool(field, false); })).value_or(false);
          } else if (key == "format_version") {
            TRY(once(key, field));
            config.format_version = static_cast<std::uint32_t>(TRY(node([&] {
              return read_unsigned(field, std::numeric_limits<std::uint32_t>::max(), "u32");
            })));
          } else if (key == "manifest_generation") {
            TRY(once(key, field));
            config.manifest_generation = TRY(node([&] {
              return read_unsigned(field, std::numeric_limits<std::uint64_t>::max(), "u64");
            }));
          } else {
            return false;
          }
          return true;
        }));
    return std::optional<VaultConfig>(std::move(config));
  }

  const Document& doc_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t aliases_followed_ = 0;
};

// Reads the first document's events and tells whether a second document follows.
Result<Document, std::string> load(std::string_view text, bool& more_documents) {
  yaml::EventReader reader(text);
  Document doc;
  bool in_document = false;
  std::size_t nesting = 0;
  while (true) {
    auto event = reader.next();
    if (!event) {
      if (in_document || doc.events.empty()) {
        // A failure before any document is the document's own error too.
        doc.error = syntax_error_text(event.error());
      } else {
        more_documents = true;
      }
      return doc;
    }
    switch (event->kind) {
      case EventKind::StreamStart:
        continue;
      case EventKind::StreamEnd:
        return doc;
      case EventKind::DocumentStart:
        if (!doc.events.empty()) {
          more_documents = true;
          return doc;
        }
        in_document = true;
        continue;
      case EventKind::DocumentEnd:
        in_document = false;
        doc.events.push_back(std::move(*event));
        continue;
      case EventKind::MappingStart:
      case EventKind::SequenceStart:
        if (++nesting > kMaxNesting) {
          doc.error = "recursion limit exceeded" + at_mark(event->start);
          return doc;
        }
        break;
      case EventKind::MappingEnd:
      case EventKind::SequenceEnd:
        --nesting;
        break;
      default:
        break;
    }
    if (!event->anchor.empty() && event->kind != EventKind::Alias) {
      doc.anchors[event->anchor] = doc.events.size();
    }
    doc.events.push_back(std::move(*event));
  }
}

}  // namespace

Result<VaultConfig, StoreError> parse_vault_config(std::string_view text) {
  yaml::keep_event_stream(text);
  bool more_documents = false;
  Document doc = load(text, more_documents).value();
  auto config = Decoder(doc).decode();
  if (!config) return unexpected(StoreError::invalid_config(std::move(config).error()));
  if (doc.error) return unexpected(StoreError::invalid_config(*doc.error));
  if (more_documents)
    return unexpected(StoreError::invalid_config(std::string(kMoreThanOneDocument)));
  return std::move(*config);
}

}  // namespace quillbox::store
