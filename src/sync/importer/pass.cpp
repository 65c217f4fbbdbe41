#include "sync/importer/pass.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/secret.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/importer/totp.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kSuffix = ".gpg";

bool has_gpg_suffix(std::string_view name) {
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::string io_text(Errno error) { return go_style_io_error_text(IoError::from(error)); }

// Go's filepath.Base.
std::string_view base_name(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How gpg ended, when it wrote nothing to say why.
std::string exit_detail(const ExitState& exit) {
  if (exit.exited) return "exit status " + std::to_string(exit.exit_code);
  if (!exit.signaled) return format_exit_status(exit);
  std::string_view name;
  switch (exit.signal) {
    case 1:
      name = "hangup";
      break;
    case 2:
      name = "interrupt";
      break;
    case 3:
      name = "quit";
      break;
    case 9:
      name = "killed";
      break;
    case 11:
      name = "segmentation fault";
      break;
    case 13:
      name = "broken pipe";
      break;
    case 14:
      name = "alarm clock";
      break;
    case 15:
      name = "terminated";
      break;
    default:
      return "signal: " + std::to_string(exit.signal);
  }
  return "signal: " + std::string(name) + (exit.core_dumped ? " (core dumped)" : "");
}

class PassWalk {
 public:
  PassWalk(std::string_view tool, const CommandRunner& runner, FileOps& ops)
      : tool_(tool), runner_(runner), ops_(ops) {}

  Result<void, std::string> walk_dir(const std::string& dir, const std::string& relative);
  Result<void, std::string> decrypt(const std::string& file, const std::string& relative);

  std::vector<ImportedEntry> entries;

 private:
  Result<std::vector<DirEntry>, std::string> list(const std::string& dir);

  std::string tool_;
  const CommandRunner& runner_;
  FileOps& ops_;
};

Result<std::vector<DirEntry>, std::string> PassWalk::list(const std::string& dir) {
  auto fd = ops_.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected("walk pass store: open " + dir + ": " + io_text(fd.error()));
  auto stream = ops_.fdopendir(*fd);
  if (!stream) {
    (void)ops_.close(*fd);
    return unexpected("walk pass store: readdirent " + dir + ": " + io_text(stream.error()));
  }
  UniqueDir owned(*stream, ops_);
  std::vector<DirEntry> names;
  while (true) {
    auto next = ops_.readdir(owned.get());
    if (!next)
      return unexpected("walk pass store: readdirent " + dir + ": " + io_text(next.error()));
    if (!*next) break;
    if ((*next)->name == "." || (*next)->name == "..") continue;
    names.push_back(std::move(**next));
  }
  std::sort(names.begin(), names.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return names;
}

Result<void, std::string> PassWalk::walk_dir(const std::string& dir, const std::string& relative) {
  std::vector<DirEntry> names = TRY(list(dir));
  for (const DirEntry& child : names) {
    std::string path = clean_path_lexically(dir + "/" + child.name);
    std::string child_relative = relative.empty() ? child.name : relative + "/" + child.name;
    bool is_dir = child.type == DT_DIR;
    if (child.type == DT_UNKNOWN) {
      struct stat st {};
      auto status = ops_.lstat(path, st);
      if (!status) return unexpected("walk pass store: " + io_text(status.error()));
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      TRY(walk_dir(path, child_relative));
    } else if (has_gpg_suffix(child.name)) {
      TRY(decrypt(path, child_relative));
    }
  }
  return {};
}

Result<void, std::string> PassWalk::decrypt(const std::string& file, const std::string& relative) {
  ProcessSpec spec;
  spec.program = tool_;
  spec.args = {"--decrypt", "--batch", "--yes", file};
  spec.env.mode = ChildEnvMode::kAllowList;
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kCapture;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = kPassEntryOutputLimit;
  std::string prefix = "decrypt pass entry " + file + ": ";
  auto ran = runner_.run(spec);
  if (!ran) return unexpected(prefix + ran.error().text());
  const CommandOutput& out = *ran;
  if (out.exit.success()) {
    if (out.output_truncated)
      return unexpected(prefix + "plaintext exceeds " + std::to_string(kPassEntryOutputLimit) +
                        " bytes");
    entries.push_back(parse_pass_entry_text(relative, as_text(out.output.span())));
    return {};
  }
  std::string_view said = trim_space_bytes(as_text(out.error.span()));
  return unexpected(prefix + (said.empty() ? exit_detail(out.exit) : bytes_to_text_lossy(said)));
}

}  // namespace

ImportedEntry parse_pass_entry_text(std::string_view relative, std::string_view plaintext) {
  SecretString text;
  text.reserve(plaintext.size());
  for (std::size_t i = 0; i < plaintext.size(); ++i) {
    if (plaintext[i] == '\r') {
      if (i + 1 < plaintext.size() && plaintext[i + 1] == '\n') ++i;
      text.push_back('\n');
    } else {
      text.push_back(plaintext[i]);
    }
  }
  std::string_view rest = text.view();
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);

  ImportedEntry entry;
  std::size_t end = rest.find('\n');
  set_imported_field_bytes(entry, "password", rest.substr(0, end));
  std::vector<std::string_view> notes;
  bool has_more = end != std::string_view::npos;
  rest = has_more ? rest.substr(end + 1) : std::string_view{};
  while (has_more) {
    end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    has_more = end != std::string_view::npos;
    rest = has_more ? rest.substr(end + 1) : std::string_view{};
    if (line.starts_with("url: ")) {
      set_imported_field_bytes(entry, "url", trim_space_bytes(line.substr(5)));
    } else if (line.starts_with("username: ")) {
      set_imported_field_bytes(entry, "username", trim_space_bytes(line.substr(10)));
    } else if (line.starts_with("otpauth://")) {
      add_imported_totp(entry, line);
    } else {
      notes.push_back(line);
    }
  }
  if (!notes.empty()) {
    SecretString joined;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) joined.push_back('\n');
      joined.append(notes[i].data(), notes[i].size());
    }
    set_imported_field_bytes(entry, "notes", joined.view());
  }

  std::string_view path = relative;
  if (has_gpg_suffix(path)) path.remove_suffix(kSuffix.size());
  set_imported_path_bytes(entry, sanitize_import_path_bytes(path));
  return entry;
}

Result<std::vector<ImportedEntry>, ImportError> walk_pass_store(std::string_view root_view,
                                                                std::string_view tool,
                                                                const CommandRunner& runner,
                                                                FileOps& ops) {
  const std::string root(root_view);
  auto fail = [](std::string text) { return unexpected(ImportError::parse(std::move(text))); };
  struct stat st {};
  if (auto status = ops.stat(root, st); !status)
    return fail("open pass store: stat " + root + ": " + io_text(status.error()));
  if (!S_ISDIR(st.st_mode)) return fail("pass store is not a directory: " + root);
  if (auto status = ops.lstat(root, st); !status)
    return fail("walk pass store: lstat " + root + ": " + io_text(status.error()));

  PassWalk walk(tool, runner, ops);
  Result<void, std::string> walked;
  if (S_ISDIR(st.st_mode)) {
    walked = walk.walk_dir(root, "");
  } else if (has_gpg_suffix(base_name(root))) {
    // A link to a directory is not descended into: the walk sees it as one file.
    walked = walk.decrypt(root, ".");
  }
  if (!walked) return fail(std::move(walked).error());
  return std::move(walk.entries);
}

}  // namespace quillbox::sync
