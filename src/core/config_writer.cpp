#include "core/config_writer.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::core {
namespace {

bool is_leap_year(std::uint32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string two_digits(std::uint32_t value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "Z", "+hh:mm" or "-hh:mm" for a zone text; nothing when it is malformed.
std::optional<std::string> normalize_zone(std::string_view zone) {
  if (zone.empty() || zone == "Z") return "Z";
  if (zone[0] == 'Z') return std::nullopt;
  const std::vector<std::string_view> parts = split(zone.substr(1), ':');
  if (parts.size() != 2) return std::nullopt;
  auto hours = parse_digit_field(parts[0], 2, 2);
  auto minutes = parse_digit_field(parts[1], 2, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  if (*hours == 0 && *minutes == 0) return "Z";
  return std::string(1, zone[0]) + two_digits(*hours) + ":" + two_digits(*minutes);
}

// The last path component when it is a normal one ("" for "/", ".", ".." or a trailing "/").
std::string_view file_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == "." || name == ".." ? std::string_view() : name;
}

std::string parent_directory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

std::string render_config_text(std::string_view text, int key_column) {
  yaml::GoYamlEmitter emitter;
  emitter.indention = false;
  emitter.block_guard = true;
  emitter.guard_indent = key_column;
  yaml::write_go_yaml_scalar(emitter, text, false, key_column + 4);
  std::string out = std::move(emitter.output);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void write_yaml_list_items(std::string& out, const std::vector<std::string>& items, int indent) {
  for (const std::string& item : items) {
    yaml::GoYamlEmitter emitter;
    emitter.indention = false;
    emitter.block_guard = true;
    emitter.guard_indent = indent;
    yaml::write_go_yaml_scalar(emitter, item, false, indent + 2);
    std::string text = std::move(emitter.output);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.append(static_cast<std::size_t>(indent), ' ');
    out += "- ";
    out += text;
    out += '\n';
  }
}

std::optional<std::uint32_t> parse_digit_field(std::string_view text, std::size_t min_length,
                                               std::size_t max_length) {
  if (text.size() < min_length || text.size() > max_length || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<std::string> normalize_last_rotated(std::string_view text) {
  const std::size_t separator_at = text.find_first_of(" Tt");
  const std::string_view date = text.substr(0, separator_at);
  const std::vector<std::string_view> date_parts = split(date, '-');
  if (date_parts.size() != 3) return std::nullopt;
  auto year = parse_digit_field(date_parts[0], 4, 4);
  auto month = parse_digit_field(date_parts[1], 1, 2);
  auto day = parse_digit_field(date_parts[2], 1, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  std::uint32_t hour = 0, minute = 0, second = 0;
  std::string fraction;
  std::string zone = "Z";
  if (separator_at != std::string_view::npos) {
    const std::string_view time = text.substr(separator_at + 1);
    const std::size_t zone_at = time.find_first_of("Z+-");
    if (zone_at != std::string_view::npos && text[separator_at] == ' ') return std::nullopt;
    const std::string_view before_zone = time.substr(0, zone_at);
    const std::size_t dot = before_zone.find('.');
    const std::vector<std::string_view> clock = split(before_zone.substr(0, dot), ':');
    if (clock.size() != 3) return std::nullopt;
    auto h = parse_digit_field(clock[0], 1, 2);
    auto m = parse_digit_field(clock[1], 1, 2);
    auto s = parse_digit_field(clock[2], 1, 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
    if (dot != std::string_view::npos) {
      const std::string_view digits = before_zone.substr(dot + 1);
      if (!parse_digit_field(digits, 1, 9)) return std::nullopt;
      fraction = digits;
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    auto normalized = normalize_zone(zone_at == std::string_view::npos ? std::string_view()
                                                                       : time.substr(zone_at));
    if (!normalized) return std::nullopt;
    zone = *normalized;
  }
  std::string out = std::to_string(*year) + "-" + two_digits(*month) + "-" + two_digits(*day) +
                    "T" + two_digits(hour) + ":" + two_digits(minute) + ":" + two_digits(second);
  if (!fraction.empty()) out += "." + fraction;
  return out + zone;
}

Result<void, IoError> write_file_atomically(const std::string& path, std::string_view bytes,
                                            FileOps& ops) {
  const std::string dir = parent_directory(path);
  const std::string name = utf8_lossy(file_name(path));
  std::array<std::uint8_t, 8> nonce{};
  if (auto drawn = ops.fill_random(nonce); !drawn) {
    return unexpected(IoError::with_message(IoError::from(drawn.error()).text()));
  }
  const std::string temp_path = (dir == "/" ? "/" : dir + "/") + "." + name + ".tmp-" +
                                std::to_string(::getpid()) + "-" + hex_encode(nonce);
  auto opened =
      ops.open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!opened) return unexpected(IoError::from(opened.error()));
  UniqueFd file(*opened, ops);
  auto written = [&]() -> Result<void, IoError> {
    TRY(write_all(file.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                  ops));
    TRY(sync_retrying(file.get(), ops));
    if (auto closed = file.close(); !closed) return unexpected(IoError::from(closed.error()));
    if (auto renamed = ops.rename(temp_path, path); !renamed) {
      return unexpected(IoError::from(renamed.error()));
    }
    return {};
  }();
  if (!written) {
    file.reset();
    (void)ops.unlink(temp_path);
  }
  return written;
}

}  // namespace quillbox::core
