#include "mcp/api/api_template.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "yaml/value_reader.hpp"

namespace quillbox::mcp {
namespace {

using yaml::Value;

constexpr std::string_view kTemplateKeys[] = {
    "base_url",        "auth_type",       "entry_ref",     "allowed_endpoints",
    "allowed_methods", "default_headers", "substitutions", "allow_private"};
constexpr std::string_view kSubstitutionKeys[] = {"placeholder", "field", "in"};

std::string expected_one_of(std::span<const std::string_view> keys) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out += ", ";
    out += "`" + std::string(keys[i]) + "`";
  }
  return out;
}

// How the record decoder names a value it did not expect.
std::string describe_found(const Value& v) {
  const Value& u = v.untagged();
  switch (u.kind()) {
    case Value::Kind::Null:
      return "unit value";
    case Value::Kind::Bool:
      return std::string("boolean `") + (u.as_bool() ? "true" : "false") + "`";
    case Value::Kind::Int:
    case Value::Kind::Uint:
      return "integer `" + u.text() + "`";
    case Value::Kind::Float:
      return "floating point `" + u.text() + "`";
    case Value::Kind::String:
      return "string \"" + u.text() + "\"";
    case Value::Kind::Sequence:
      return "sequence";
    case Value::Kind::Mapping:
      return "map";
    case Value::Kind::Tagged:
      break;
  }
  return "value";
}

class TemplateReader {
 public:
  Result<ApiTemplateDefinition, std::string> read(const Value& root) {
    ApiTemplateDefinition out;
    const Value& top = root.untagged();
    if (top.is_null()) return out;  // an empty document reads as every default
    if (!top.is_mapping())
      return unexpected(fail("", root, invalid(root, "struct ApiTemplateDefinition")));
    std::vector<std::string_view> seen;
    for (std::size_t i = 0; i < top.entry_count(); ++i) {
      const Value& key = top.key_at(i).untagged();
      const Value& value = top.value_at(i);
      std::string name = key.text();
      if (std::find(std::begin(kTemplateKeys), std::end(kTemplateKeys), name) ==
          std::end(kTemplateKeys)) {
        return unexpected(fail(
            "", key, "unknown field `" + name + "`, expected " + expected_one_of(kTemplateKeys)));
      }
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        return unexpected(fail("", key, "duplicate field `" + name + "`"));
      }
      seen.push_back(*std::find(std::begin(kTemplateKeys), std::end(kTemplateKeys), name));
      if (name == "base_url") out.base_url = TRY(text(name, value));
      if (name == "auth_type") out.auth_type = TRY(text(name, value));
      if (name == "entry_ref") out.entry_ref = TRY(text(name, value));
      if (name == "allowed_endpoints") out.allowed_endpoints = TRY(texts(name, value));
      if (name == "allowed_methods") out.allowed_methods = TRY(texts(name, value));
      if (name == "default_headers") out.default_headers = TRY(headers(name, value));
      if (name == "substitutions") out.substitutions = TRY(substitutions(name, value));
      if (name == "allow_private") out.allow_private = TRY(boolean(name, value));
    }
    return out;
  }

 private:
  static std::string invalid(const Value& v, std::string_view expected) {
    return "invalid type: " + describe_found(v) + ", expected " + std::string(expected);
  }

  static std::string fail(const std::string& path, const Value& at, const std::string& message) {
    std::string out = path.empty() ? message : path + ": " + message;
    if (at.mark.line != 0 || at.mark.column != 0 || at.mark.offset != 0) {
      out += " at line " + std::to_string(at.mark.line + 1) + " column " +
             std::to_string(at.mark.column + 1);
    }
    return out;
  }

  // Scalars read as the text they were written as; anything else is refused.
  Result<std::string, std::string> text(const std::string& path, const Value& v) {
    const Value& u = v.untagged();
    switch (u.kind()) {
      case Value::Kind::String:
      case Value::Kind::Int:
      case Value::Kind::Uint:
      case Value::Kind::Float:
        return u.text();
      case Value::Kind::Bool:
        return std::string(u.as_bool() ? "true" : "false");
      default:
        return unexpected(fail(path, v, invalid(v, "a string")));
    }
  }

  Result<bool, std::string> boolean(const std::string& path, const Value& v) {
    const Value& u = v.untagged();
    if (u.kind() != Value::Kind::Bool) return unexpected(fail(path, v, invalid(v, "a boolean")));
    return u.as_bool();
  }

  Result<std::vector<std::string>, std::string> texts(const std::string& path, const Value& v) {
    const Value& u = v.untagged();
    if (!u.is_sequence()) return unexpected(fail(path, v, invalid(v, "a sequence")));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < u.items().size(); ++i) {
      out.push_back(TRY(text(path + "[" + std::to_string(i) + "]", u.items()[i])));
    }
    return out;
  }

  // A header given twice is no error: the later value wins.
  Result<std::map<std::string, std::string>, std::string> headers(const std::string& path,
                                                                  const Value& v) {
    const Value& u = v.untagged();
    if (!u.is_mapping()) return unexpected(fail(path, v, invalid(v, "a map")));
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < u.entry_count(); ++i) {
      std::string name = TRY(text(path, u.key_at(i)));
      out[name] = TRY(text(path + "." + name, u.value_at(i)));
    }
    return out;
  }

  Result<std::vector<ApiSubstitution>, std::string> substitutions(const std::string& path,
                                                                  const Value& v) {
    const Value& u = v.untagged();
    if (!u.is_sequence()) return unexpected(fail(path, v, invalid(v, "a sequence")));
    std::vector<ApiSubstitution> out;
    for (std::size_t i = 0; i < u.items().size(); ++i) {
      std::string item_path = path + "[" + std::to_string(i) + "]";
      const Value& item = u.items()[i];
      const Value& m = item.untagged();
      if (!m.is_mapping()) {
        return unexpected(fail(item_path, item, invalid(item, "struct ApiSubstitution")));
      }
      ApiSubstitution s;
      bool placeholder = false, field = false, in = false;
      for (std::size_t k = 0; k < m.entry_count(); ++k) {
        const Value& key = m.key_at(k).untagged();
        const std::string& name = key.text();
        bool* seen = name == "placeholder" ? &placeholder
                     : name == "field"     ? &field
                     : name == "in"        ? &in
                                           : nullptr;
        if (seen == nullptr) {
          return unexpected(
              fail(item_path, key,
                   "unknown field `" + name + "`, expected " + expected_one_of(kSubstitutionKeys)));
        }
        if (*seen) return unexpected(fail(item_path, key, "duplicate field `" + name + "`"));
        *seen = true;
        std::string value_path = item_path + "." + name;
        if (name == "placeholder") s.placeholder = TRY(text(value_path, m.value_at(k)));
        if (name == "field") s.field = TRY(text(value_path, m.value_at(k)));
        if (name == "in") s.in = TRY(texts(value_path, m.value_at(k)));
      }
      if (!placeholder) return unexpected(fail(item_path, item, "missing field `placeholder`"));
      if (!field) return unexpected(fail(item_path, item, "missing field `field`"));
      out.push_back(std::move(s));
    }
    return out;
  }
};

bool is_placeholder_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_valid_placeholder(std::string_view p) {
  if (p.size() < 4) return false;
  bool alnum = false;
  bool only_word = true;
  for (char c : p) {
    if (!is_placeholder_byte(c)) return false;
    bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    alnum = alnum || letter_or_digit;
    if (!letter_or_digit && c != '_') only_word = false;
  }
  if (!alnum) return false;
  return !only_word || p.find("__") != std::string_view::npos;
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct BuiltinTemplate {
  std::string_view name;
  std::string_view text;
};

// Sorted by name. Each takes its credential from the vault entry of its own name.
constexpr BuiltinTemplate kBuiltins[] = {
    {"anthropic", R"(base_url: https://api.anthropic.com
auth_type: bearer
entry_ref: op:///anthropic
allowed_methods: [GET, POST]
allowed_endpoints: ["/v1/*"]
default_headers: {}
)"},
    {"cloudflare", R"(# Cloudflare API.
# Auth: bearer token in the Authorization header (https://developers.cloudflare.com/fundamentals/api/get-started/create-token/).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.cloudflare.com/client/v4
auth_type: bearer
entry_ref: op:///cloudflare
allowed_methods: [GET, POST, PATCH]
allowed_endpoints: ["/zones/*", "/accounts/*", "/user/*"]
)"},
    {"gemini", R"(# Google Gemini API.
# Auth: the API key in the x-goog-api-key request header, not in Authorization
# (https://ai.google.dev/gemini-api/docs/api-key).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://generativelanguage.googleapis.com
auth_type: none
entry_ref: op:///gemini
allowed_methods: [GET, POST]
allowed_endpoints: ["/v1beta/models/*"]
default_headers:
  x-goog-api-key: __GOOGLE_API_KEY__
substitutions:
  - placeholder: __GOOGLE_API_KEY__
    field: credential
    in: [header]
)"},
    {"github", R"(base_url: https://api.github.com
auth_type: bearer
entry_ref: op:///github
allowed_methods: [GET, POST, PUT, PATCH, DELETE]
allowed_endpoints: ["/*"]
default_headers: {}
)"},
    {"gitlab", R"(# GitLab REST API.
# Auth: the PRIVATE-TOKEN header, the documented primary form for personal and project access
# tokens; Authorization: Bearer is accepted too (https://docs.gitlab.com/ee/api/rest/authentication.html).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://gitlab.com/api/v4
auth_type: none
entry_ref: op:///gitlab
allowed_methods: [GET, POST]
allowed_endpoints: ["/projects/*", "/groups/*", "/issues/*", "/merge_requests/*", "/user"]
default_headers:
  PRIVATE-TOKEN: __GITLAB_TOKEN__
substitutions:
  - placeholder: __GITLAB_TOKEN__
    field: credential
    in: [header]
)"},
    {"linear", R"(# Linear API.
# Auth: the API key as a bare token in the Authorization header; the Bearer prefix is accepted
# too (https://developers.linear.app/docs/graphql/working-with-the-graphql-api).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.linear.app
auth_type: bearer
entry_ref: op:///linear
allowed_methods: [POST]
allowed_endpoints: ["/graphql"]
)"},
    {"notion", R"(# Notion API.
# Auth: bearer token in the Authorization header, with the required Notion-Version header
# (https://developers.notion.com/reference/authentication).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.notion.com/v1
auth_type: bearer
entry_ref: op:///notion
allowed_methods: [GET, POST, PATCH]
allowed_endpoints: ["/pages/*", "/databases/*", "/blocks/*", "/search"]
default_headers:
  Notion-Version: "2022-06-28"
)"},
    {"npm", R"(# npm registry API.
# Auth: bearer token in the Authorization header (https://docs.npmjs.com/about-access-tokens).
# Only read-only registry endpoints are granted; publishing stays out of the built-in grant.
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://registry.npmjs.org
auth_type: bearer
entry_ref: op:///npm
allowed_methods: [GET]
allowed_endpoints: ["/-/whoami", "/-/v1/search"]
)"},
    {"openai", R"(base_url: https://api.openai.com
auth_type: bearer
entry_ref: op:///openai
allowed_methods: [GET, POST]
allowed_endpoints: ["/v1/*"]
default_headers: {}
)"},
    {"openrouter", R"(# OpenRouter API.
# Auth: bearer token in the Authorization header (https://openrouter.ai/docs/api-reference/authentication).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://openrouter.ai/api/v1
auth_type: bearer
entry_ref: op:///openrouter
allowed_methods: [GET, POST]
allowed_endpoints: ["/chat/completions", "/models"]
)"},
    {"perplexity", R"(base_url: https://api.perplexity.ai
auth_type: bearer
entry_ref: op:///perplexity
allowed_methods: [POST]
allowed_endpoints: ["/chat/completions"]
default_headers:
  Content-Type: application/json
)"},
    {"resend", R"(# Resend API.
# Auth: bearer token (a Resend API key) in the Authorization header (https://resend.com/docs/api-reference/introduction).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.resend.com
auth_type: bearer
entry_ref: op:///resend
allowed_methods: [GET, POST]
allowed_endpoints: ["/emails/*", "/domains/*", "/audiences/*"]
)"},
    {"sentry", R"(# Sentry API.
# Auth: bearer token in the Authorization header (https://docs.sentry.io/api/auth/).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://sentry.io
auth_type: bearer
entry_ref: op:///sentry
allowed_methods: [GET]
allowed_endpoints: ["/api/0/projects/*", "/api/0/issues/*", "/api/0/organizations/*"]
)"},
    {"slack", R"(base_url: https://slack.com/api
auth_type: bearer
entry_ref: op:///slack
allowed_methods: [GET, POST]
allowed_endpoints: ["/*"]
default_headers: {}
)"},
    {"stripe", R"(# Stripe API.
# Auth: bearer token (a Stripe secret key) in the Authorization header (https://docs.stripe.com/api/authentication).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.stripe.com/v1
auth_type: bearer
entry_ref: op:///stripe
allowed_methods: [GET, POST]
allowed_endpoints: ["/charges/*", "/payment_intents/*", "/customers/*", "/products/*", "/prices/*"]
)"},
    {"telegram", R"(# Telegram Bot API.
# Auth: the bot token lives in the URL path (/bot<token>/<method>) and is injected by a path
# substitution, so it is never sent in a header or query string (https://core.telegram.org/bots/api).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.telegram.org/bot__TELEGRAM_BOT_TOKEN__
auth_type: none
entry_ref: op:///telegram
allowed_methods: [GET, POST]
allowed_endpoints: ["/getMe", "/sendMessage"]
substitutions:
  - placeholder: __TELEGRAM_BOT_TOKEN__
    field: credential
    in: [path]
)"},
    {"vercel", R"(# Vercel REST API.
# Auth: bearer token in the Authorization header (https://vercel.com/docs/rest-api).
# Fill the vault entry referenced by entry_ref with a "credential" field.
base_url: https://api.vercel.com
auth_type: bearer
entry_ref: op:///vercel
allowed_methods: [GET, POST]
allowed_endpoints: ["/v9/*", "/v10/*", "/v11/*", "/v12/*", "/v13/*", "/v14/*", "/v15/*", "/v16/*"]
)"},
};

}  // namespace

bool substitution_touches_url(const ApiSubstitution& s, std::string_view surface) {
  return s.in.empty() || std::find(s.in.begin(), s.in.end(), surface) != s.in.end();
}

bool substitution_lists(const ApiSubstitution& s, std::string_view surface) {
  return std::find(s.in.begin(), s.in.end(), surface) != s.in.end();
}

Result<ApiTemplateDefinition, std::string> parse_api_template_yaml(std::string_view text) {
  yaml::ReadOptions options;
  options.max_depth = 128;
  auto value = yaml::read_yaml_value(text, options);
  if (!value) return unexpected(value.error().to_string());
  return TemplateReader().read(*value);
}

Result<std::string, std::string> parse_entry_ref(std::string_view entry_ref) {
  std::string_view path = trim_space(entry_ref);
  if (path.empty()) return unexpected(std::string("entry_ref is required"));
  if (path.starts_with("op://")) {
    std::string_view rest = path.substr(5);
    std::size_t slashes = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/'));
    if (slashes < 1) return unexpected(std::string("expected at least vault/entry"));
    if (slashes > 1) {
      return unexpected(std::string("entry_ref must reference an entry, not a field"));
    }
    path = rest.substr(rest.find('/') + 1);
    if (path.empty()) return unexpected(std::string("entry_ref must reference an entry"));
  }
  bool normalized = !path.starts_with("/") && path.find('\\') == std::string_view::npos;
  std::size_t start = 0;
  while (normalized && start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") normalized = false;
    start = end + 1;
  }
  if (!normalized)
    return unexpected(std::string("entry_ref must be a normalized vault entry path"));
  return std::string(path);
}

Result<void, std::string> validate_api_template(const ApiTemplateDefinition& t) {
  if (t.base_url.empty()) return unexpected(std::string("base_url is required"));
  if (t.auth_type.empty()) return unexpected(std::string("auth_type is required"));
  if (trim_space(t.entry_ref).empty()) return unexpected(std::string("entry_ref is required"));
  if (t.auth_type == "none" && t.substitutions.empty()) {
    return unexpected(std::string("auth_type \"none\" requires at least one substitution"));
  }
  for (std::size_t i = 0; i < t.substitutions.size(); ++i) {
    const ApiSubstitution& s = t.substitutions[i];
    std::string label = "substitutions[" + std::to_string(i) + "]";
    if (!is_valid_placeholder(s.placeholder)) {
      return unexpected(label + ": invalid placeholder " + s.placeholder);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (t.substitutions[j].placeholder == s.placeholder) {
        return unexpected(label + ": duplicate placeholder " + s.placeholder);
      }
    }
    if (s.field.empty()) {
      return unexpected(label + ": field is required for placeholder " + s.placeholder);
    }
    for (const std::string& surface : s.in) {
      if (surface != "path" && surface != "query" && surface != "header" && surface != "body") {
        return unexpected(label + ": unsupported substitution surface");
      }
    }
  }
  return {};
}

Result<ApiTemplateDefinition, std::string> builtin_api_templates(std::string_view name) {
  for (const BuiltinTemplate& b : kBuiltins) {
    if (b.name != name) continue;
    auto parsed = parse_api_template_yaml(b.text);
    if (!parsed) return unexpected("parse template: " + parsed.error());
    return std::move(*parsed);
  }
  return unexpected("template " + std::string(name) + " not found");
}

std::vector<std::string_view> builtin_api_template_names() {
  std::vector<std::string_view> names;
  for (const BuiltinTemplate& b : kBuiltins) names.push_back(b.name);
  return names;
}

}  // namespace quillbox::mcp
