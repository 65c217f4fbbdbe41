// QR codes for terminals: a payload encoded with libqrencode (opened on first use, so a start
// that draws none never loads it), drawn with half-block characters that pack two module rows
// into one text line.
//
//   auto code = TRY(encode_qr_code(payload));
//   for (const std::string& line : draw_qr_half_blocks(code)) out << line << '\n';
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::platform {

// The module matrix of one QR code, `size` modules a side (always odd).
class QrCode {
 public:
  QrCode(int size, std::vector<std::uint8_t> dark) : size_(size), dark_(std::move(dark)) {}
  int size() const { return size_; }
  // Whether the module in column x of row y is dark; anything outside the matrix is light.
  bool dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= size_ || y >= size_) return false;
    return dark_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                 static_cast<std::size_t>(x)] != 0;
  }

 private:
  int size_;
  std::vector<std::uint8_t> dark_;
};

// Encodes the payload's bytes as they are (8-bit mode) with error-correction level M in the
// smallest version that holds them. The error is the encoder's message (a payload too large
// for any version, the library missing).
Result<QrCode, std::string> encode_qr_code(std::string_view payload);

// The lines (without line feeds) that draw the code inside a light quiet zone of `quiet_zone`
// modules on every side. Each line covers an upper and a lower module row: U+2588 when both are
// dark, U+2580 for the upper alone, U+2584 for the lower alone, a space for neither. A square of
// odd side leaves the last line's lower row outside it, drawn light. Every line has the same
// number of characters, size + 2 * quiet_zone.
std::vector<std::string> draw_qr_half_blocks(const QrCode& code, int quiet_zone = 4);

}  // namespace quillbox::platform
