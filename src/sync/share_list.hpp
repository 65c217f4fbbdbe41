// `share list` and `share revoke` below their command bodies: the grant table, the JSON and YAML
// forms of the list, and the confirmation. The bodies find the vault, load the store
// (store/registries/share_store.hpp), filter or revoke (store/registries/share_grants.hpp) and print these.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "store/registries/share_store.hpp"

namespace quillbox::sync {

// "" stays ""; a text shorter than 16 bytes, or whose 17th byte does not start a character,
// stays as it is; otherwise its first 16 bytes with every "T" a space ("2026-01-02 03:04").
std::string format_short_timestamp(std::string_view text);

// The text without terminal control sequences (CSI, OSC, other escapes) and without control
// characters other than tab, line feed and carriage return.
std::string strip_terminal_controls(std::string_view text);

// The table: a header, one row per grant (an expiry before now shows the status "expired"), an
// empty line and the count; "No share grants found.\n" without grants.
std::string render_share_list_text(std::span<const store::ShareGrant> grants, bool filtered,
                                   WallTime now);
// One compact JSON array and "\n", empty members left out, U+2028 and U+2029 escaped.
std::string render_share_list_json(std::span<const store::ShareGrant> grants);
// A YAML sequence of mappings with all thirteen of the earlier tool's lower-cased keys.
std::string render_share_list_yaml(std::span<const store::ShareGrant> grants);

// By output format ("text", "json", "yaml"); any other: "unknown output format: {} (valid:
// text, json, yaml)".
Result<std::string, std::string> render_share_list(std::span<const store::ShareGrant> grants,
                                                   std::string_view format, bool filtered,
                                                   WallTime now);

// "Share grant {} revoked successfully.\n".
std::string share_revoked_text(std::string_view id);

}  // namespace quillbox::sync
