#include "testing/qr_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

// Pixels per module: zbar needs a few to find the finder patterns.
constexpr std::size_t kScale = 4;

struct Cell {
  bool upper;
  bool lower;
};

bool cells_of(std::string_view line, std::vector<Cell>& cells) {
  while (!line.empty()) {
    if (line.front() == ' ') {
      cells.push_back({false, false});
      line.remove_prefix(1);
    } else if (line.starts_with("\u2588")) {
      cells.push_back({true, true});
      line.remove_prefix(3);
    } else if (line.starts_with("\u2580")) {
      cells.push_back({true, false});
      line.remove_prefix(3);
    } else if (line.starts_with("\u2584")) {
      cells.push_back({false, true});
      line.remove_prefix(3);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string decode_half_block_qr(const std::vector<std::string>& lines) {
  std::vector<std::vector<Cell>> rows;
  std::size_t width = 0;
  for (const std::string& line : lines) {
    std::vector<Cell> cells;
    if (!cells_of(line, cells)) {
      ADD_FAILURE() << "not a half-block line: " << line;
      return "";
    }
    width = std::max(width, cells.size());
    rows.push_back(std::move(cells));
  }
  const std::size_t module_rows = rows.size() * 2;
  std::string pgm = "P5\n" + std::to_string(width * kScale) + " " +
                    std::to_string(module_rows * kScale) + "\n255\n";
  for (std::size_t y = 0; y < module_rows; ++y) {
    std::string pixels;
    for (std::size_t x = 0; x < width; ++x) {
      const std::vector<Cell>& row = rows[y / 2];
      const bool dark = x < row.size() && (y % 2 == 0 ? row[x].upper : row[x].lower);
      pixels.append(kScale, dark ? '\0' : '\xff');
    }
    for (std::size_t i = 0; i < kScale; ++i) pgm += pixels;
  }
  TempDir dir;
  write_file(dir / "code.pgm", pgm);
  const RunResult result = run_program({"zbarimg", "--raw", "-q", (dir / "code.pgm").string()});
  if (result.exit_status != 0) {
    ADD_FAILURE() << "zbarimg found no code (" << result.exit_status << "): " << result.err;
    return "";
  }
  std::string payload = result.out;
  if (payload.ends_with('\n')) payload.pop_back();
  return payload;
}

}  // namespace quillbox::test
