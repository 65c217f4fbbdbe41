// Building archive bytes by hand for the archive reader tests: gzip members with chosen header
// fields and trailers, tar headers with chosen fields. Header-only: only the binaries that link
// zlib (through the sync library) include it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillbox::test {

inline std::string raw_deflate(std::string_view data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct GzipMember {
  std::string data{};
  std::uint8_t flags = 0;
  std::string name{};  // written with FNAME (without the terminating zero when unterminated)
  bool unterminated_name = false;
  bool header_crc = false;
  bool bad_header_crc = false;
  std::int64_t crc_delta = 0;
  std::int64_t size_delta = 0;
};

inline std::string gzip_member(const GzipMember& m) {
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::uint8_t flags = m.flags;
  if (!m.name.empty()) flags |= 0x08;
  if (m.header_crc) flags |= 0x02;
  out[3] = static_cast<char>(flags);
  if (!m.name.empty()) {
    out += m.name;
    if (!m.unterminated_name) out.push_back('\0');
  }
  if (m.header_crc) {
    std::uint32_t crc = crc_of(out) + (m.bad_header_crc ? 1 : 0);
    out.push_back(static_cast<char>(crc));
    out.push_back(static_cast<char>(crc >> 8));
  }
  out += raw_deflate(m.data);
  append_le32(out, static_cast<std::uint32_t>(crc_of(m.data) + m.crc_delta));
  append_le32(out, static_cast<std::uint32_t>(m.data.size() + m.size_delta));
  return out;
}

inline std::string gzip_of(std::string_view data) {
  return gzip_member({.data = std::string(data)});
}

// One 512-byte tar header. Numbers are written as octal text unless a raw field is given.
struct TarHeader {
  std::string name{};
  char typeflag = '0';
  std::int64_t size = 0;
  std::int64_t mode = 0600;
  std::string magic = std::string("ustar\0", 6);
  std::string version = "00";
  std::string prefix{};
  std::string raw_size{};  // replaces the size field when set (12 bytes)
  std::string raw_mode{};  // replaces the mode field when set (8 bytes)
  bool signed_checksum = false;
  bool bad_checksum = false;
};

inline void put_octal(std::string& block, std::size_t offset, std::size_t width,
                      std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  block.replace(offset, width - 1, text, width - 1);
  block[offset + width - 1] = '\0';
}

inline std::string tar_header(const TarHeader& h) {
  std::string block(512, '\0');
  block.replace(0, std::min<std::size_t>(h.name.size(), 100), h.name.substr(0, 100));
  if (h.raw_mode.empty()) {
    put_octal(block, 100, 8, h.mode);
  } else {
    block.replace(100, 8, h.raw_mode);
  }
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  if (h.raw_size.empty()) {
    put_octal(block, 124, 12, h.size);
  } else {
    block.replace(124, 12, h.raw_size);
  }
  put_octal(block, 136, 12, 0);
  block[156] = h.typeflag;
  block.replace(257, 6, h.magic);
  block.replace(263, 2, h.version);
  block.replace(345, std::min<std::size_t>(h.prefix.size(), 155), h.prefix.substr(0, 155));
  block.replace(148, 8, "        ");
  std::int64_t sum = 0;
  for (char c : block) {
    sum += h.signed_checksum ? static_cast<std::int64_t>(static_cast<signed char>(c))
                             : static_cast<std::int64_t>(static_cast<unsigned char>(c));
  }
  if (h.bad_checksum) sum += 1;
  put_octal(block, 148, 8, sum);
  return block;
}

inline std::string tar_padded(std::string_view data) {
  std::string out(data);
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// A whole member: header and padded data.
inline std::string tar_member(TarHeader h, std::string_view data) {
  if (h.raw_size.empty() && h.size == 0) h.size = static_cast<std::int64_t>(data.size());
  return tar_header(h) + tar_padded(data);
}

inline std::string pax_record(std::string_view key, std::string_view value) {
  std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

inline std::string tar_end() { return std::string(1024, '\0'); }

}  // namespace quillbox::test
