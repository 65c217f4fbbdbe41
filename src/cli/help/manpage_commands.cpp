#include "cli/help/manpage_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/help/text_output.hpp"
#include "cli/tree/extra_flags.hpp"
#include "core/paths.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// -9999-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kEarliestInstant = -377705116800;
constexpr std::int64_t kLatestInstant = 253402300799;
// The widest offset a time zone may have: 25:59:59.
constexpr long kMaxOffsetSeconds = 25 * 3600 + 59 * 60 + 59;

std::string io_text(int code) { return IoError::from_errno(code).text(); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Creates the directory and its missing parents (following links, as a user's path may).
Result<void, std::string> create_directory(const std::string& path, FileOps& ops) {
  std::string prefix;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at + 1);
    if (end == std::string::npos) end = path.size();
    prefix = path.substr(0, end);
    at = end;
    if (prefix.empty() || prefix == "/") {
      if (end == path.size()) break;
      continue;
    }
    auto made = ops.mkdir(prefix, 0750);
    if (!made && made.error().code != EEXIST) return unexpected(io_text(made.error().code));
    if (end == path.size()) break;
  }
  struct stat st {};
  auto stated = ops.stat(path, st);
  if (!stated) return unexpected(io_text(stated.error().code));
  if (!S_ISDIR(st.st_mode)) return unexpected(io_text(EEXIST));
  return {};
}

Result<void, std::string> write_page(const std::string& path, std::string_view text, FileOps& ops) {
  auto fd = ops.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return unexpected(io_text(fd.error().code));
  UniqueFd file(*fd, ops);
  auto written = write_all(
      *fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ops);
  if (!written) return unexpected(written.error().text());
  return {};
}

// The configuration file the pages name: the XDG configuration directory of HOME and
// XDG_CONFIG_HOME alone, never the legacy layout.
std::string manpage_config_path(const Environment& env) {
  auto variable = [&](std::string_view name) {
    std::optional<std::string> value = env.get(name);
    return value && is_valid_utf8(*value) ? *value : std::string();
  };
  core::PathEnvironment snapshot;
  snapshot.home = variable("HOME");
  snapshot.xdg_config_home = variable("XDG_CONFIG_HOME");
  core::PathSet paths = core::derive_paths(snapshot);
  return utf8_lossy(core::join_path(paths.config_dir, "config.yaml"));
}

// The long name an OPTIONS entry's first line names after "\fB--", up to "\fP".
std::optional<std::string_view> entry_long_name(std::string_view entry) {
  std::string_view first = entry.substr(0, entry.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::size_t at = first.find("\\fB--");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = first.substr(at + 5);
  return rest.substr(0, rest.find("\\fP"));
}

}  // namespace

std::string escape_roff_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (text.starts_with('.') || text.starts_with('\'')) out += "\\&";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case 0x07:
        out += "\\\\a";
        continue;
      case 0x08:
        out += "\\\\b";
        continue;
      case '\t':
        out += "\\\\t";
        continue;
      case '\n':
        out += "\\\\n";
        continue;
      case 0x0b:
        out += "\\\\v";
        continue;
      case 0x0c:
        out += "\\\\f";
        continue;
      case '\r':
        out += "\\\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\\\x";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      out += "\\\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

Result<std::int64_t, std::string> manpage_instant(const Environment& env) {
  std::optional<std::string> value = env.get("SOURCE_DATE_EPOCH");
  if (!value || value->empty()) return static_cast<std::int64_t>(std::time(nullptr));
  auto invalid = [](std::string_view cause) {
    return unexpected("invalid SOURCE_DATE_EPOCH: " + std::string(cause));
  };
  std::string_view digits = *value;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid("invalid digit found in string");
  // Accumulated towards the sign so that the most negative number fits.
  std::int64_t instant = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid("invalid digit found in string");
  }
  for (char c : digits) {
    int digit = c - '0';
    if (__builtin_mul_overflow(instant, 10, &instant) ||
        (negative ? __builtin_sub_overflow(instant, digit, &instant)
                  : __builtin_add_overflow(instant, digit, &instant))) {
      return invalid(negative ? "number too small to fit in target type"
                              : "number too large to fit in target type");
    }
  }
  if (instant < kEarliestInstant || instant > kLatestInstant) {
    return invalid("timestamp was not in range");
  }
  return instant;
}

Result<ManpageDates, std::string> manpage_dates(std::int64_t instant) {
  auto unknown = [] {
    return unexpected(std::string(
        "cannot determine local timezone: The system's UTC offset could not be determined"));
  };
  std::time_t t = static_cast<std::time_t>(instant);
  std::tm local{};
  tzset();
  if (localtime_r(&t, &local) == nullptr) return unknown();
  if (local.tm_gmtoff > kMaxOffsetSeconds || local.tm_gmtoff < -kMaxOffsetSeconds) return unknown();
  std::string year = std::to_string(static_cast<long long>(local.tm_year) + 1900);
  std::string_view month = kMonths[local.tm_mon];
  return ManpageDates{std::string(month) + " " + year,
                      std::to_string(local.tm_mday) + "-" + std::string(month) + "-" + year};
}

std::string manpage_command_path(const CliArtifact& artifact, std::string_view file_name) {
  if (!file_name.ends_with(".1")) return {};
  std::string_view stem = file_name.substr(0, file_name.size() - 2);
  for (const ArtifactCommand& command : artifact.commands) {
    std::string hyphenated = command.path;
    std::ranges::replace(hyphenated, ' ', '-');
    if (hyphenated == stem) return command.path;
  }
  std::string path(stem);
  std::ranges::replace(path, '-', ' ');
  return path;
}

std::string insert_extra_manpage_flags(std::string_view page, std::string_view path) {
  constexpr std::string_view kOptions = "\n.SH OPTIONS\n";
  constexpr std::string_view kSeparator = "\n\n.PP\n";
  std::string out(page);
  for (const tree::ExtraArtifactFlag& extra : tree::extra_artifact_flags()) {
    if (!extra.in_manual || std::string(kProgramPath) + " " + std::string(extra.path) != path) {
      continue;
    }
    std::size_t heading = out.find(kOptions);
    if (heading == std::string::npos) continue;
    std::size_t begin = heading + kOptions.size();
    std::size_t end = out.find("\n\n\n.SH ", begin);
    if (end == std::string::npos) end = begin;
    std::string_view block = std::string_view(out).substr(begin, end - begin);

    std::vector<std::string> entries;
    for (std::size_t at = 0; !block.empty() && at <= block.size();) {
      std::size_t next = block.find(kSeparator, at);
      if (next == std::string_view::npos) next = block.size();
      entries.emplace_back(block.substr(at, next - at));
      at = next + kSeparator.size();
    }
    std::string entry = "\\fB--" + std::string(extra.name) + "\\fP" +
                        std::string(extra.manual_suffix) + "\n\t" + std::string(extra.usage);
    auto place = std::ranges::find_if(entries, [&](const std::string& e) {
      std::optional<std::string_view> name = entry_long_name(e);
      return name && *name > extra.name;
    });
    entries.insert(place, std::move(entry));

    std::string joined;
    for (const std::string& e : entries) {
      if (!joined.empty()) joined += kSeparator;
      joined += e;
    }
    out.replace(begin, end - begin, joined);
  }
  return out;
}

Result<void, std::string> generate_manpages(std::string_view directory, const Environment& env,
                                            FileOps& ops, std::FILE* out) {
  std::string target(directory);
  if (!target.starts_with('/')) {
    auto cwd = ops.getcwd();
    if (!cwd) return unexpected("resolve manpage directory: " + io_text(cwd.error().code));
    target = *cwd + "/" + target;
  }
  target = clean_path_lexically(target);
  if (auto made = create_directory(target, ops); !made) {
    return unexpected("create manpage directory: " + made.error());
  }
  auto instant = manpage_instant(env);
  if (!instant) return unexpected("generate manpages: " + instant.error());
  auto dates = manpage_dates(*instant);
  if (!dates) return unexpected("generate manpages: " + dates.error());
  std::string config_path = escape_roff_text(manpage_config_path(env));

  const CliArtifact& artifact = load_cli_artifact();
  for (const auto& [name, stored] : artifact.manpages) {
    std::string page = insert_extra_manpage_flags(stored, manpage_command_path(artifact, name));
    page = replace_all(std::move(page), kConfigPathPlaceholder, config_path);
    page = replace_all(std::move(page), "\"Jan 1970\"", "\"" + dates->title + "\"");
    page = replace_all(std::move(page), "\n1-Jan-1970 Auto generated",
                       "\n" + dates->history + " Auto generated");
    std::string file = target == "/" ? "/" + name : target + "/" + name;
    if (auto written = write_page(file, page, ops); !written) {
      return unexpected("generate manpages: " + written.error());
    }
  }
  if (auto printed = write_text(out, "Generated manpages in " + target + "\n"); !printed) {
    return unexpected("write manpage result: " + printed.error());
  }
  return {};
}

}  // namespace quillbox::cli
