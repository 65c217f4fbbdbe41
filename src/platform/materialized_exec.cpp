#include "platform/materialized_exec.hpp"

#include <utf8proc.h>

#include <atomic>

#include "base/base64.hpp"
#include "base/go_duration.hpp"
#include "base/utf8.hpp"
#include "platform/ephemeral_files.hpp"

namespace quillbox::platform {
namespace {

// Its own numbering, apart from the runner's directories.
std::atomic<std::uint64_t> file_exec_dir_counter{0};

// Full upper-casing as far as it can give a valid name: the characters whose upper case is ASCII
// only (SpecialCasing.txt's "ß" -> "SS" and the Latin ligatures, dotless i, long s); any other
// character goes through its simple mapping and leaves the name invalid anyway.
std::string upper_case_name(std::string_view name) {
  struct Special {
    char32_t code_point;
    std::string_view upper;
  };
  static constexpr Special kAsciiUpper[] = {
      {0x00DF, "SS"}, {0x0131, "I"},   {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"},
      {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t c = decode_utf8(name, pos);
    bool special = false;
    for (const Special& s : kAsciiUpper) {
      if (s.code_point == c) {
        out.append(s.upper);
        special = true;
        break;
      }
    }
    if (!special)
      append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace

Result<MaterializedExecOutput, ChildRunError> exec_with_materialized_files(
    std::string_view field_name, ByteView content, std::optional<std::string> exposed_name,
    const std::vector<std::string>& argv, std::optional<std::chrono::nanoseconds> timeout,
    const RunnerOptions& options) {
  if (argv.empty()) return unexpected(std::string("command must contain at least one element"));
  std::string name =
      exposed_name && !exposed_name->empty() ? *exposed_name : upper_case_name(field_name);
  if (!is_valid_ephemeral_file_name(name)) {
    return unexpected("invalid file name " + name + ": must match [A-Za-z0-9_]+");
  }

  const Environment& env = options.env != nullptr ? *options.env : process_environment();
  FileOps& ops = options.ops != nullptr ? *options.ops : real_file_ops();
  std::shared_ptr<EphemeralFileSet> files =
      TRY(EphemeralFileSet::create(ephemeral_base_dir(env), file_exec_dir_counter, ops));
  if (auto made = files->materialize(name, content); !made) {
    (void)files->clean();
    return unexpected("materialize file " + name + ": " + made.error().text());
  }
  auto [variable, path] = files->variables().front();

  ChildCommandSpec spec;
  spec.timeout = timeout;
  spec.argv = argv;
  spec.extra_vars.emplace_back(variable, SecretString(std::string_view(path)));
  spec.mask_values.emplace_back(as_text(content));
  spec.mask_values.push_back(base64_encode_secret(content));
  spec.inherit.assign(kFileExecEnvAllowList.begin(), kFileExecEnvAllowList.end());
  auto ran = exec_with_secrets(spec, nullptr, options);
  (void)files->clean();
  if (!ran) return unexpected(std::move(ran.error()));
  if (ran->timed_out) {
    return unexpected(
        ChildRunError(ChildRunErrorKind::kTimedOut,
                      "command timed out after " +
                          format_go_duration(static_cast<GoDurationNanos>(timeout->count()))));
  }
  return MaterializedExecOutput{std::move(ran->stdout_text), std::move(ran->stderr_text),
                                ran->exit_code, false};
}

}  // namespace quillbox::platform
