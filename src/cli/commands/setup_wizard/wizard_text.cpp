#include "cli/commands/setup_wizard/wizard_text.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace quillbox::cli::setup {
namespace {

constexpr char32_t kDigitBlocks[] = {0x30,  0x660, 0x6F0,  0x7C0,  0x966,  0x9E6, 0xA66,
                                     0xAE6, 0xB66, 0xBE6,  0xC66,  0xCE6,  0xD66, 0xE50,
                                     0xED0, 0xF20, 0x1040, 0x17E0, 0x1810, 0xFF10};

bool decimal_digit(char32_t ch) {
  for (char32_t start : kDigitBlocks) {
    if (ch >= start && ch < start + 10) return true;
  }
  return false;
}

}  // namespace

bool wizard_colour_of(const Environment& env) {
  if (auto no_colour = env.get("NO_COLOR");
      no_colour && !no_colour->empty() && utf8_lossy(*no_colour) == *no_colour) {
    return false;
  }
  return env.get("TERM").value_or("") != "dumb";
}

bool wizard_colour() {
  static const bool colour = wizard_colour_of(process_environment());
  return colour;
}

std::string styled(std::string_view text, std::string_view code) {
  if (!wizard_colour() || text.empty()) return std::string(text);
  return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}

std::array<std::string, 2> choice_lines(std::string_view first, std::string_view second,
                                        int focused) {
  auto row = [&](std::string_view label, int index) {
    if (index == focused) return styled("\xe2\x96\xb8 " + std::string(label), style::kAccent);
    return "  " + std::string(label);
  };
  return {row(first, 0), row(second, 1)};
}

int passphrase_strength(std::string_view text) {
  if (text.empty()) return 0;
  int points = 0;
  if (text.size() >= 20) {
    points = 4;
  } else if (text.size() >= 16) {
    points = 3;
  } else if (text.size() >= 12) {
    points = 2;
  } else if (text.size() >= 8) {
    points = 1;
  }
  bool lower = false;
  bool upper = false;
  bool digit = false;
  bool other = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t ch = decode_utf8(text, pos);
    if (ch == kInvalidUtf8) ch = 0xFFFD;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(ch));
    if (category == UTF8PROC_CATEGORY_LL) {
      lower = true;
    } else if (category == UTF8PROC_CATEGORY_LU) {
      upper = true;
    } else if (decimal_digit(ch)) {
      digit = true;
    } else {
      other = true;
    }
  }
  points += static_cast<int>(lower) + static_cast<int>(upper) + static_cast<int>(digit) +
            static_cast<int>(other);
  if (points >= 7) return 3;
  if (points >= 5) return 2;
  if (points >= 3) return 1;
  return 0;
}

Result<void, std::string> make_dir_all_go(const std::string& path) {
  FileOps& ops = real_file_ops();
  struct stat st {};
  if (ops.stat(path, st)) {
    if (S_ISDIR(st.st_mode)) return {};
    return unexpected("mkdir " + path + ": not a directory");
  }
  std::string parent = parent_directory(path);
  if (!parent.empty() && parent != path && parent != "/" && parent != ".") {
    TRY(make_dir_all_go(parent));
  }
  if (auto made = ops.mkdir(path, 0700); !made) {
    if (ops.stat(path, st) && S_ISDIR(st.st_mode)) return {};
    return unexpected("mkdir " + path + ": " + go_style_io_error(IoError::from(made.error())));
  }
  return {};
}

}  // namespace quillbox::cli::setup
