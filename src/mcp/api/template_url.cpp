#include "mcp/api/template_url.hpp"

#include <algorithm>
#include <optional>

#include "base/utf8.hpp"
#include "mcp/api/web_url.hpp"

namespace quillbox::mcp {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void escape_byte(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Bytes outside the kept set written as "%XX".
std::string escape_except(std::string_view text, std::string_view kept) {
  std::string out;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (is_alnum(b) || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      escape_byte(out, b);
    }
  }
  return out;
}

void append_with_pieces(std::vector<std::string>& out, std::string_view text) {
  out.emplace_back(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string lenient(std::string_view text) { return *decode_template_url_component(text, true); }

Result<WebUrl, std::string> static_url(std::string_view base_url, std::string_view endpoint) {
  std::string text = TRY(build_template_url(base_url, endpoint, {}, {}));
  auto url = parse_web_url(text);
  if (!url) return unexpected(std::string(kInvalidTemplateUrl));
  return std::move(*url);
}

}  // namespace

std::vector<std::string_view> KnownSecrets::views() const {
  std::vector<std::string_view> out;
  out.reserve(values_.size());
  for (const SecretString& s : values_) out.push_back(s.view());
  return out;
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view value) {
  if (needle.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(needle, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(value);
    start = at + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

Result<std::string, std::string> build_template_url(std::string_view base_url,
                                                    std::string_view endpoint,
                                                    std::span<const ApiSubstitution> substitutions,
                                                    const PlaceholderValues& values) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  auto url = parse_web_url(std::string(base_url) + std::string(endpoint));
  if (!url) return unexpected(std::string(kInvalidTemplateUrl));
  std::string path = url->path;
  std::string query = url->query.value_or("");
  bool had_query = url->query.has_value();
  for (const ApiSubstitution& s : substitutions) {
    auto value = values.find(s.placeholder);
    if (value == values.end()) continue;
    if (substitution_touches_url(s, "path")) {
      path = replace_all(path, s.placeholder, value->second.view());
    }
    if (substitution_touches_url(s, "query")) {
      query = replace_all(query, s.placeholder, value->second.view());
    }
  }
  url->set_path(path);
  if (!query.empty()) {
    url->set_query(query);
  } else {
    url->set_query(had_query ? std::optional<std::string_view>("") : std::nullopt);
  }
  return url->serialize();
}

Result<std::string, std::string> set_template_query_param(std::string_view text,
                                                          std::string_view name,
                                                          std::string_view value) {
  auto url = parse_web_url(text);
  if (!url) return unexpected(std::string(kInvalidTemplateUrl));
  std::map<std::string, std::vector<std::string>> pairs;
  auto form_decode = [](std::string_view s) {
    std::string plus = replace_all(s, "+", " ");
    return utf8_lossy(lenient(plus));
  };
  if (url->query) {
    for (std::string_view piece : split(*url->query, '&')) {
      if (piece.empty()) continue;
      std::size_t eq = piece.find('=');
      std::string_view n = piece.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs[form_decode(n)].push_back(form_decode(v));
    }
  }
  pairs[std::string(name)] = {std::string(value)};
  std::string query;
  for (const auto& [n, vs] : pairs) {
    for (const std::string& v : vs) {
      if (!query.empty()) query += '&';
      query += form_encode_component(n) + "=" + form_encode_component(v);
    }
  }
  url->set_query(query);
  return url->serialize();
}

std::string form_encode_component(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (is_alnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      escape_byte(out, b);
    }
  }
  return out;
}

Result<std::string, std::string> decode_template_url_component(std::string_view text,
                                                               bool lenient_mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (lenient_mode) {
      out += '%';
    } else {
      return unexpected(std::string("invalid URL encoding"));
    }
  }
  return out;
}

Result<std::string, std::string> decode_template_url_text(std::string_view text) {
  return utf8_lossy(TRY(decode_template_url_component(text, false)));
}

std::vector<std::string> encoded_secret_forms(std::string_view value) {
  std::vector<std::string> forms;
  std::string form = form_encode_component(value);
  std::string form_space = replace_all(form, "+", "%20");
  forms.emplace_back(value);
  forms.push_back(replace_all(form_space, "%2F", "/"));
  forms.push_back(form_space);
  forms.push_back(form);
  forms.push_back(escape_except(value, "$&+-.:=@_~"));
  forms.push_back(escape_except(value, "$&+-.:=@_~,/;"));
  WebUrl fixed = *parse_web_url("http://h/");
  fixed.set_path("/" + std::string(value));
  forms.push_back(fixed.path.substr(1));
  fixed.set_path("/" + std::string(value) + "x");
  std::string_view tailed = std::string_view(fixed.path).substr(1);
  forms.emplace_back(tailed.ends_with("x") ? tailed.substr(0, tailed.size() - 1) : "");
  fixed.set_query(value);
  forms.push_back(fixed.query.value_or(""));
  return forms;
}

Result<std::vector<std::string>, std::string> template_path_secret_forms(
    std::string_view base_url, std::string_view endpoint,
    std::span<const ApiSubstitution> substitutions, const PlaceholderValues& values,
    std::string_view built_url) {
  WebUrl fixed = TRY(static_url(base_url, endpoint));
  const std::string& static_path = fixed.path;
  std::vector<std::string> out;
  if (substitutions.empty()) return out;
  std::size_t low = static_path.size();
  std::size_t high = 0;
  for (const ApiSubstitution& s : substitutions) {
    if (!substitution_touches_url(s, "path") || !values.contains(s.placeholder)) continue;
    std::size_t first = static_path.find(s.placeholder);
    if (first == std::string::npos) continue;
    low = std::min(low, first);
    high = std::max(high, static_path.rfind(s.placeholder) + s.placeholder.size());
  }
  if (high == 0) return out;
  auto built = parse_web_url(built_url);
  if (!built) return unexpected(std::string(kInvalidTemplateUrl));
  std::string_view prefix = std::string_view(static_path).substr(0, low);
  std::string_view suffix = std::string_view(static_path).substr(high);

  std::string_view middle = built->path;
  if (middle.starts_with(prefix)) middle.remove_prefix(prefix.size());
  if (middle.ends_with(suffix)) middle.remove_suffix(suffix.size());
  append_with_pieces(out, middle);

  std::string bytes = lenient(built->path);
  std::string decoded_prefix = decode_template_url_text(prefix).value_or("");
  std::string decoded_suffix = decode_template_url_text(suffix).value_or("");
  for (const std::string& text : {utf8_lossy(bytes), decode_utf8_per_byte(bytes)}) {
    std::string_view rest = text;
    if (rest.starts_with(decoded_prefix)) rest.remove_prefix(decoded_prefix.size());
    if (rest.ends_with(decoded_suffix)) rest.remove_suffix(decoded_suffix.size());
    append_with_pieces(out, rest);
  }
  return out;
}

Result<std::vector<std::string>, std::string> template_query_secret_forms(
    std::string_view base_url, std::string_view endpoint,
    std::span<const ApiSubstitution> substitutions, const PlaceholderValues& values) {
  WebUrl fixed = TRY(static_url(base_url, endpoint));
  std::string static_query = fixed.query.value_or("");
  std::vector<std::string> out;
  for (std::string_view piece : split(static_query, '&')) {
    std::string_view name_part = piece.substr(0, piece.find('='));
    std::string copy(piece);
    bool in_piece = false;
    bool in_name = false;
    for (const ApiSubstitution& s : substitutions) {
      auto value = values.find(s.placeholder);
      if (!substitution_touches_url(s, "query") || value == values.end()) continue;
      in_piece = in_piece || piece.find(s.placeholder) != std::string_view::npos;
      in_name = in_name || name_part.find(s.placeholder) != std::string_view::npos;
      copy = replace_all(copy, s.placeholder, value->second.view());
    }
    if (!in_piece) continue;
    WebUrl sent = fixed;
    sent.set_query(copy);
    std::string sent_query = sent.query.value_or("");
    std::size_t index = 0;
    for (std::string_view sub : split(sent_query, '&')) {
      if (sub.empty()) continue;
      std::size_t eq = sub.find('=');
      std::vector<std::string_view> candidates;
      if (index > 0 || in_name) candidates.push_back(sub.substr(0, eq));
      candidates.push_back(eq == std::string_view::npos ? std::string_view() : sub.substr(eq + 1));
      ++index;
      for (std::string_view candidate : candidates) {
        out.emplace_back(candidate);
        std::string bytes = lenient(replace_all(candidate, "+", " "));
        std::string reading = utf8_lossy(bytes);
        out.push_back(form_encode_component(reading));
        out.push_back(reading);
        out.push_back(decode_utf8_per_byte(bytes));
      }
    }
  }
  return out;
}

std::string decode_utf8_per_byte(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    std::size_t valid = valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(1);
  }
  return out;
}

}  // namespace quillbox::mcp
