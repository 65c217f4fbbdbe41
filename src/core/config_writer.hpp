// Writing a vault's "config.yaml" in the earlier tool's layout: a fixed order of sections and
// keys, four-space steps, keys written only when set, map entries in the earlier YAML library's
// key order, and scalars quoted by the shared YAML emitter. Saving replaces the file atomically
// after the configuration write gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "core/config.hpp"
#include "core/config_error.hpp"

namespace quillbox::core {

// The whole file: lines ended by one line feed, sections in a fixed order, no comments.
std::string render_config_yaml(const Config& config);

// Renders and writes the configuration to path: a path with a ".." component is refused
// (Validation), the configuration write gate is asked (PreWriteHook with its text), missing
// parent directories are created with mode 0700, and the file is replaced atomically with mode
// 0600. I/O failures are Read errors; nothing is written when the path or the gate refuses.
Result<void, ConfigError> save_config(const Config& config, const std::string& path,
                                      FileOps& ops = real_file_ops());
// The same on a path it takes over.
Result<void, ConfigError> save_config_owned(const Config& config, std::string path,
                                            FileOps& ops = real_file_ops());

// Replaces the file at path with the bytes: a sibling ".{name}.tmp-{pid}-{16 hex digits}" is
// created exclusively with mode 0600, written, synced and renamed over the path, and the
// directory is synced so that a reported success survives a crash. On failure the
// old file is untouched and the temporary file is removed.
Result<void, IoError> write_file_atomically(const std::string& path, std::string_view bytes,
                                            FileOps& ops = real_file_ops());

// A text value as it follows "key: " at column `key_column`: plain, quoted, or a block scalar
// whose lines are indented by key_column + 4; no final line feed.
std::string render_config_text(std::string_view text, int key_column);

// One line per item: `indent` spaces, "- ", the item (blocks indented by indent + 2), a line feed.
void write_yaml_list_items(std::string& out, const std::vector<std::string>& items, int indent);

// The number a text of min_length to max_length ASCII digits spells; nothing otherwise.
std::optional<std::uint32_t> parse_digit_field(std::string_view text, std::size_t min_length,
                                               std::size_t max_length);

// A stored "last_rotated" text in the form Go prints an RFC 3339 time with nanoseconds
// ("2024-01-02T03:04:05.5Z"), when it is one of the timestamp shapes the earlier tool accepted;
// nothing otherwise (the text is then written as it is stored).
std::optional<std::string> normalize_last_rotated(std::string_view text);

}  // namespace quillbox::core
