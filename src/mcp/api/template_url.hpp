// Building the URL of a templated request, and the texts through which a secret placed into that
// URL could show in an answer. A value put into a path or query is percent-encoded, split by "/"
// or "&" and merged with template text, and a server may echo it encoded or decoded; every such
// text joins the list the answer is masked with.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/api/api_template.hpp"
#include "mcp/http/upstream.hpp"

namespace quillbox::mcp {

// Placeholder text to the entry field value that replaces it.
using PlaceholderValues = std::map<std::string, SecretString>;

// The texts an answer is masked with: wiped when released.
class KnownSecrets {
 public:
  void add(std::string_view text) { values_.emplace_back(text); }
  void add_all(std::span<const std::string> texts) {
    for (const std::string& t : texts) add(t);
  }
  std::vector<std::string_view> views() const;
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<SecretString> values_;
};

// The base URL without trailing "/", then the endpoint; path and query substitutions applied to
// the parsed URL's texts and written back through the URL's setters.
Result<std::string, std::string> build_template_url(std::string_view base_url,
                                                    std::string_view endpoint,
                                                    std::span<const ApiSubstitution> substitutions,
                                                    const PlaceholderValues& values);

// The query re-read as form pairs, sorted by name, with name set to the single value.
Result<std::string, std::string> set_template_query_param(std::string_view url,
                                                          std::string_view name,
                                                          std::string_view value);

// Letters, digits and "-._~" unchanged, a space as "+", every other byte "%XX".
std::string form_encode_component(std::string_view text);

// "%XX" decoded ("+" untouched). A broken escape: strict fails with "invalid URL encoding",
// lenient keeps the "%". The result is bytes, not necessarily UTF-8.
Result<std::string, std::string> decode_template_url_component(std::string_view text, bool lenient);
// Strict decoding read as UTF-8 with replacement characters.
Result<std::string, std::string> decode_template_url_text(std::string_view text);

// The nine forms of a value as URL setters and encoders may write it, in a fixed order.
std::vector<std::string> encoded_secret_forms(std::string_view value);

// The pieces substitution put into the built URL's path, as sent and as decoded.
Result<std::vector<std::string>, std::string> template_path_secret_forms(
    std::string_view base_url, std::string_view endpoint,
    std::span<const ApiSubstitution> substitutions, const PlaceholderValues& values,
    std::string_view built_url);

// The names and values substitution put into the query, with their decoded and re-encoded forms.
Result<std::vector<std::string>, std::string> template_query_secret_forms(
    std::string_view base_url, std::string_view endpoint,
    std::span<const ApiSubstitution> substitutions, const PlaceholderValues& values);

// The longest valid UTF-8 prefix, then one U+FFFD per byte that cannot continue, and so on.
std::string decode_utf8_per_byte(std::string_view bytes);

// Every occurrence of needle replaced, left to right, without overlaps.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view value);

}  // namespace quillbox::mcp
