// Building archive bytes by hand for the archive reader tests: gzip members with chosen header
// fields and trailers, tar headers with chosen fields, zip archives with chosen directory fields.
// Header-only: only the binaries that link zlib (through the sync library) include it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline void append_le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

inline void append_le64(std::string& out, std::uint64_t v) {
  append_le32(out, static_cast<std::uint32_t>(v));
  append_le32(out, static_cast<std::uint32_t>(v >> 32));
}

// One zip member. Unset fields take what the contents give.
struct ZipEntry {
  std::string name{};
  std::string data{};
  std::uint16_t method = 8;           // 8 deflates the data, anything else stores it as it is
  std::optional<std::string> body{};  // the bytes written as the body instead
  std::optional<std::uint32_t> crc{};
  std::optional<std::uint64_t> uncompressed{};
  std::optional<std::uint64_t> compressed{};
  std::uint16_t flags = 0;
  std::string after_body{};  // a data descriptor, say
  bool zip64 = false;        // sizes and offset in a ZIP64 extra field of the directory
  std::optional<std::uint64_t> header_offset{};  // the directory's value instead
  std::uint16_t made_by = 0x031e;
  std::uint32_t attributes = 0100644u << 16;
};

struct ZipSpec {
  std::vector<ZipEntry> entries{};
  std::string prefix{};  // bytes before the archive; directory offsets stay relative to it
  std::optional<std::uint64_t> records{};  // the end record's count instead
  bool zip64_end = false;                  // the counts and offsets only in a ZIP64 end record
  std::string comment{};
  std::string trailer{};  // bytes after the end record (and its comment)
};

inline std::string zip_descriptor(std::uint32_t crc, std::uint32_t size, bool signature) {
  std::string out;
  if (signature) append_le32(out, 0x08074b50);
  append_le32(out, crc);
  append_le32(out, size);
  append_le32(out, size);
  return out;
}

inline std::string zip_archive(const ZipSpec& spec) {
  std::string out = spec.prefix;
  std::string directory;
  for (const ZipEntry& e : spec.entries) {
    const std::uint64_t offset = out.size() - spec.prefix.size();
    const std::string body = e.body ? *e.body : e.method == 8 ? raw_deflate(e.data) : e.data;
    const std::uint32_t crc = e.crc ? *e.crc : crc_of(e.data);
    const std::uint64_t usize = e.uncompressed ? *e.uncompressed : e.data.size();
    const std::uint64_t csize = e.compressed ? *e.compressed : body.size();
    append_le32(out, 0x04034b50);
    append_le16(out, 20);
    append_le16(out, e.flags);
    append_le16(out, e.method);
    append_le32(out, 0);
    append_le32(out, crc);
    append_le32(out, static_cast<std::uint32_t>(csize));
    append_le32(out, static_cast<std::uint32_t>(usize));
    append_le16(out, static_cast<std::uint16_t>(e.name.size()));
    append_le16(out, 0);
    out += e.name + body + e.after_body;

    std::string extra;
    if (e.zip64) {
      append_le16(extra, 1);
      append_le16(extra, 24);
      append_le64(extra, usize);
      append_le64(extra, csize);
      append_le64(extra, e.header_offset ? *e.header_offset : offset);
    }
    append_le32(directory, 0x02014b50);
    append_le16(directory, e.made_by);
    append_le16(directory, 20);
    append_le16(directory, e.flags);
    append_le16(directory, e.method);
    append_le32(directory, 0);
    append_le32(directory, crc);
    append_le32(directory, e.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(csize));
    append_le32(directory, e.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(usize));
    append_le16(directory, static_cast<std::uint16_t>(e.name.size()));
    append_le16(directory, static_cast<std::uint16_t>(extra.size()));
    append_le16(directory, 0);
    append_le16(directory, 0);
    append_le16(directory, 0);
    append_le32(directory, e.attributes);
    append_le32(directory,
                e.zip64 ? 0xffffffffu
                        : static_cast<std::uint32_t>(e.header_offset ? *e.header_offset : offset));
    directory += e.name + extra;
  }
  const std::uint64_t directory_offset = out.size() - spec.prefix.size();
  const std::uint64_t records = spec.records ? *spec.records : spec.entries.size();
  out += directory;
  if (spec.zip64_end) {
    const std::uint64_t end64_at = out.size();
    append_le32(out, 0x06064b50);
    append_le64(out, 44);
    append_le16(out, 45);
    append_le16(out, 45);
    append_le32(out, 0);
    append_le32(out, 0);
    append_le64(out, records);
    append_le64(out, records);
    append_le64(out, directory.size());
    append_le64(out, directory_offset);
    append_le32(out, 0x07064b50);
    append_le32(out, 0);
    append_le64(out, end64_at);
    append_le32(out, 1);
  }
  append_le32(out, 0x06054b50);
  append_le16(out, 0);
  append_le16(out, 0);
  append_le16(out, spec.zip64_end ? 0xffff : static_cast<std::uint16_t>(records));
  append_le16(out, spec.zip64_end ? 0xffff : static_cast<std::uint16_t>(records));
  append_le32(out, spec.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(directory.size()));
  append_le32(out, spec.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(directory_offset));
  append_le16(out, static_cast<std::uint16_t>(spec.comment.size()));
  return out + spec.comment + spec.trailer;
}

}  // namespace quillbox::test
