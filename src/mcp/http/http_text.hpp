// Small text rules of HTTP/1.1 shared by the request reader, the routes and the egress broker.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::mcp {

// Removes spaces and tabs (and no other character) from both ends.
std::string_view trim_http_whitespace(std::string_view text);

// Non-empty, and every byte a letter, a digit or one of ! # $ % & ' * + - . ^ _ ` | ~.
bool is_http_token(std::string_view text);

// Exactly "100-continue", ignoring ASCII case.
bool expects_100_continue(std::string_view value);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lowercase(std::string_view text);

// Whether a comma-separated header value (each piece trimmed) holds the token, ignoring case.
bool header_has_token(std::string_view value, std::string_view token);

}  // namespace quillbox::mcp
