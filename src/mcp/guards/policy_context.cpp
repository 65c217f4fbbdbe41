#include "mcp/guards/policy_context.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/file_ops.hpp"
#include "base/utf8.hpp"

namespace quillbox::mcp {
namespace {

bool same_file(const std::string& a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string working_directory(const Environment& env) {
  if (auto pwd = env.get("PWD");
      pwd && is_valid_utf8(*pwd) && pwd->starts_with('/') && same_file(*pwd, ".")) {
    return *pwd;
  }
  return process_directory_text();
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

std::string git_branch(const std::string& working_dir, const CommandRunner& runner) {
  std::string dir = clean_policy_request_path(working_dir);
  if (dir.empty()) return "";
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", dir, "rev-parse", "--abbrev-ref", "HEAD"};
  spec.env.mode = ChildEnvMode::kAllowList;
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kCapture;
  spec.error_mode = OutputMode::kDiscard;
  auto ran = runner.run(spec);
  if (!ran || !ran->exit.success()) return "";
  std::string branch = trim(utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(ran->output.data()), ran->output.size())));
  return branch == "HEAD" ? "" : branch;
}

TimeOfDay local_time_of_day() {
  std::time_t seconds = std::time(nullptr);
  if (seconds < 0) seconds = 0;
  std::tm local{};
  if (::localtime_r(&seconds, &local) != nullptr && local.tm_hour < 256 && local.tm_min < 256 &&
      local.tm_sec >= 0) {
    return {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec)};
  }
  return {static_cast<std::uint8_t>((seconds % 86400) / 3600),
          static_cast<std::uint8_t>((seconds % 3600) / 60),
          static_cast<std::uint8_t>(seconds % 60)};
}

}  // namespace

std::string process_directory_text() {
  auto cwd = real_file_ops().getcwd();
  return cwd ? utf8_lossy(*cwd) : std::string();
}

std::string clean_policy_request_path(std::string_view path) {
  if (path.empty()) return "";
  bool absolute = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) return ".";
  return out;
}

core::PolicyRequest new_policy_request(std::string_view agent, std::string_view path,
                                       std::string_view operation, std::vector<std::string> tags,
                                       std::string_view working_dir, std::string_view home,
                                       std::string_view branch, TimeOfDay time) {
  core::PolicyRequest request;
  request.agent_id = std::string(agent);
  request.path = clean_policy_request_path(path);
  request.tags = std::move(tags);
  request.working_dir = clean_policy_request_path(working_dir);
  request.home = clean_policy_request_path(home);
  request.action = std::string(operation);
  request.env["GIT_BRANCH"] = std::string(branch);
  request.env["HOME"] = std::string(home);
  request.secrets_used = 0;
  request.hour = time.hour;
  request.minute = time.minute;
  request.second = time.second;
  return request;
}

core::PolicyRequest git_branch_context(const PolicyContextOverrides& overrides,
                                       std::string_view agent, std::string_view path,
                                       std::string_view operation, std::vector<std::string> tags,
                                       const CommandRunner& runner, const Environment& env) {
  std::string working_dir =
      overrides.working_dir.empty() ? working_directory(env) : overrides.working_dir;
  std::string home;
  if (auto h = env.get("HOME"); h && is_valid_utf8(*h)) home = *h;
  std::string branch =
      overrides.branch.empty() ? git_branch(working_dir, runner) : overrides.branch;
  return new_policy_request(agent, path, operation, std::move(tags), working_dir, home, branch,
                            local_time_of_day());
}

}  // namespace quillbox::mcp
