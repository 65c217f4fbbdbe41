#include "mcp/api/template_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.hpp"

namespace quillbox::mcp {
namespace {

std::string io_text(Errno e) { return IoError::from(e).text(); }

bool inside(const std::string& child, const std::string& parent) {
  if (parent == "/") return child.starts_with("/");
  return child == parent || (child.starts_with(parent) && child[parent.size()] == '/');
}

Result<LoadedApiTemplate, std::string> builtin(std::string_view name) {
  return LoadedApiTemplate{TRY(builtin_api_templates(name)), std::nullopt};
}

Result<LoadedApiTemplate, std::string> load(const std::string& vault_root, std::string_view name,
                                            FileOps& ops) {
  if (name.empty() || name.find("..") != std::string_view::npos ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return unexpected("invalid template name: " + std::string(name));
  }
  auto root = ops.realpath(vault_root);
  if (!root) return unexpected("read vault root: " + io_text(root.error()));
  std::string templates_link = *root + "/templates";
  auto dir = ops.realpath(templates_link);
  if (!dir) {
    if (dir.error().code != ENOENT)
      return unexpected("read template directory: " + io_text(dir.error()));
    struct stat st {};
    auto look = ops.fstatat(AT_FDCWD, templates_link, st, AT_SYMLINK_NOFOLLOW);
    if (look || look.error().code != ENOENT) {
      return unexpected(std::string("template directory is unavailable"));
    }
    return builtin(name);
  }
  if (!inside(*dir, *root))
    return unexpected(std::string("template directory escapes the vault root"));

  std::string file = *dir + "/" + std::string(name) + ".yaml";
  struct stat seen {};
  auto look = ops.fstatat(AT_FDCWD, file, seen, AT_SYMLINK_NOFOLLOW);
  if (!look) {
    if (look.error().code == ENOENT) return builtin(name);
    return unexpected("read template: " + io_text(look.error()));
  }
  if (!S_ISREG(seen.st_mode)) return unexpected(std::string("template must be a regular file"));
  auto canonical = ops.realpath(file);
  if (!canonical) return unexpected("read template: " + io_text(canonical.error()));
  if (!inside(*canonical, *dir) || *canonical == *dir) {
    return unexpected(std::string("template path escapes the template directory"));
  }
  auto fd = ops.openat(AT_FDCWD, *canonical, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd) return unexpected("read template: " + io_text(fd.error()));
  UniqueFd owned(*fd, ops);
  struct stat opened {};
  if (auto st = ops.fstat(owned.get(), opened); !st) {
    return unexpected("stat template: " + io_text(st.error()));
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return unexpected(std::string("template changed while loading"));
  }
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxTemplateBytes) {
    return unexpected(std::string("template exceeds the 65536-byte limit"));
  }
  std::string bytes(kMaxTemplateBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = ops.read(owned.get(), std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + got,
                                             bytes.size() - got));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected("read template: " + io_text(n.error()));
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got > kMaxTemplateBytes)
    return unexpected(std::string("template exceeds the 65536-byte limit"));
  bytes.resize(got);
  auto parsed = parse_api_template_yaml(bytes);
  if (!parsed) return unexpected("parse template: " + parsed.error());
  return LoadedApiTemplate{std::move(*parsed), std::move(bytes)};
}

}  // namespace

Result<ApiTemplateDefinition, std::string> load_api_template_file(const std::string& vault_root,
                                                                  std::string_view name,
                                                                  FileOps& ops) {
  return TRY(load(vault_root, name, ops)).definition;
}

Result<LoadedApiTemplate, std::string> load_api_template_with_source(const std::string& vault_root,
                                                                     std::string_view name,
                                                                     FileOps& ops) {
  return load(vault_root, name, ops);
}

std::optional<std::string> read_template_item_bytes(const std::string& vault_root,
                                                    std::string_view item_name, FileOps& ops) {
  constexpr std::string_view kPrefix = "template:";
  if (item_name.size() < 9 || !item_name.starts_with(kPrefix)) return std::nullopt;
  std::string path =
      vault_root + "/templates/" + std::string(item_name.substr(kPrefix.size())) + ".yaml";
  auto read = read_file_bounded(path, kMaxTemplateBytes + 1, ops);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

}  // namespace quillbox::mcp
