#include "platform/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>

#include "base/shared_library.hpp"

namespace quillbox::platform {
namespace {

struct QrApi {
  decltype(&QRcode_encodeData) encode_data = nullptr;
  decltype(&QRcode_free) free = nullptr;
  std::string load_error;  // empty once both are bound
};

QrApi load_api() {
  QrApi api;
  auto lib = SharedLibrary::open({"libqrencode.so.4"});
  if (!lib) {
    api.load_error = lib.error();
  } else if (!lib->bind(api.encode_data, "QRcode_encodeData") ||
             !lib->bind(api.free, "QRcode_free")) {
    api.load_error = "libqrencode lacks QRcode_encodeData";
  }
  return api;
}

const QrApi& qr_api() {
  static const QrApi api = load_api();
  return api;
}

}  // namespace

Result<QrCode, std::string> encode_qr_code(std::string_view payload) {
  const QrApi& api = qr_api();
  if (!api.load_error.empty()) return unexpected(api.load_error);
  errno = 0;
  // Version 0 asks for the smallest version that holds the data.
  QRcode* code =
      api.encode_data(static_cast<int>(payload.size()),
                      reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M);
  if (code == nullptr) {
    if (errno == ERANGE) return unexpected(std::string("input data is too large"));
    return unexpected(std::string(errno != 0 ? std::strerror(errno) : "encoding failed"));
  }
  const int size = code->width;
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  // The lowest bit of each byte is the module's colour; the others are the encoder's notes.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = code->data[i] & 1U;
  api.free(code);
  return QrCode(size, std::move(dark));
}

std::vector<std::string> draw_qr_half_blocks(const QrCode& code, int quiet_zone) {
  const int side = code.size() + 2 * quiet_zone;
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>((side + 1) / 2));
  for (int row = 0; row < side; row += 2) {
    std::string line;
    for (int column = 0; column < side; ++column) {
      const int x = column - quiet_zone;
      const bool upper = code.dark(x, row - quiet_zone);
      const bool lower = code.dark(x, row + 1 - quiet_zone);
      if (upper && lower) {
        line += "\u2588";
      } else if (upper) {
        line += "\u2580";
      } else if (lower) {
        line += "\u2584";
      } else {
        line += ' ';
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quillbox::platform
