// Finding an API template by name: "templates/<name>.yaml" inside the vault directory, else the
// built-in template of that name. The name comes from an agent and the vault directory may be
// shared or synchronised, so the loader refuses names that could leave the directory, links,
// files outside the vault, files swapped or grown while they are read, and files above 64 KiB.
// Nothing is cached: every call reads again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/api/api_template.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxTemplateBytes = 65536;

Result<ApiTemplateDefinition, std::string> load_api_template_file(const std::string& vault_root,
                                                                  std::string_view name,
                                                                  FileOps& ops = real_file_ops());

struct LoadedApiTemplate {
  ApiTemplateDefinition definition;
  std::optional<std::string> source;  // the bytes read; none for a built-in template
};

// The same load, with the bytes an approval binds to.
Result<LoadedApiTemplate, std::string> load_api_template_with_source(
    const std::string& vault_root, std::string_view name, FileOps& ops = real_file_ops());

// The bytes of "templates/<name>.yaml" for an approval item "template:<name>", read whole; none
// for any other item name or any failure. ("config.yaml" items belong to the runtime's source.)
std::optional<std::string> read_template_item_bytes(const std::string& vault_root,
                                                    std::string_view item_name,
                                                    FileOps& ops = real_file_ops());

}  // namespace quillbox::mcp
