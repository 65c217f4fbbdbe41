#include "sync/archive/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "sync/archive/flate_reader.hpp"

namespace quillbox::sync {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Kind = ZipError::Kind;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kZip64LocatorLength = 20;
constexpr std::size_t kZip64EndLength = 56;
constexpr std::size_t kDirectoryLength = 46;
constexpr std::size_t kLocalLength = 30;
constexpr std::uint16_t kZip64ExtraTag = 1;
constexpr std::uint16_t kFlagDataDescriptor = 0x8;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

ZipError fail(Kind kind) { return ZipError::of(kind); }
ZipError negative_offset() { return {Kind::kMessage, 0, "bytes.Reader.ReadAt: negative offset"}; }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32;
}

// Go's end-record search over the window of the last `window` bytes: the last candidate with
// the signature decides.
std::optional<std::size_t> find_end_record(Bytes bytes, std::size_t window) {
  const std::size_t base = bytes.size() - window;
  for (std::size_t i = window - kEndLength + 1; i-- > 0;) {
    const std::uint8_t* p = bytes.data() + base + i;
    if (le32(p) != kEndSignature) continue;
    std::size_t comment = le16(p + 20);
    if (i + kEndLength + comment > window) return std::nullopt;
    return base + i;
  }
  return std::nullopt;
}

struct EndRecord {
  std::uint64_t records = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t position = 0;  // of the record that gave these numbers
};

Result<EndRecord, ZipError> read_end_record(Bytes bytes) {
  std::optional<std::size_t> at;
  if (bytes.size() >= kEndLength) {
    at = find_end_record(bytes, std::min<std::size_t>(bytes.size(), 1024));
    if (!at && bytes.size() > 1024) {
      at = find_end_record(bytes, std::min<std::size_t>(bytes.size(), 65 * 1024));
    }
  }
  if (!at) return unexpected(fail(Kind::kNotValid));
  const std::uint8_t* p = bytes.data() + *at;
  EndRecord end{le16(p + 10), le32(p + 12), le32(p + 16), *at};
  const bool maxed =
      end.records == 0xffff || end.directory_size == 0xffff || end.directory_offset == 0xffffffff;
  if (maxed && *at >= kZip64LocatorLength) {
    const std::uint8_t* locator = p - kZip64LocatorLength;
    if (le32(locator) == kZip64LocatorSignature && le32(locator + 4) == 0 &&
        le32(locator + 16) == 1) {
      const std::uint64_t offset = le64(locator + 8);
      if (offset <= kMaxInt64) {
        if (offset > bytes.size() || bytes.size() - offset < kZip64EndLength) {
          return unexpected(fail(Kind::kEof));
        }
        const std::uint8_t* record = bytes.data() + offset;
        if (le32(record) != kZip64EndSignature) return unexpected(fail(Kind::kNotValid));
        end = {le64(record + 32), le64(record + 40), le64(record + 48), offset};
      }
    }
  }
  return end;
}

// The central-directory header at `pos`, which moves past it.
Result<ZipFile, ZipError> read_zip_directory_header(Bytes bytes, std::size_t& pos) {
  const std::size_t left = bytes.size() - pos;
  if (left == 0) return unexpected(fail(Kind::kEof));
  if (left < kDirectoryLength) return unexpected(fail(Kind::kUnexpectedEof));
  const std::uint8_t* p = bytes.data() + pos;
  if (le32(p) != kDirectorySignature) return unexpected(fail(Kind::kNotValid));
  ZipFile file;
  file.version_made_by = le16(p + 4);
  file.flags = le16(p + 8);
  file.method = le16(p + 10);
  file.crc32 = le32(p + 16);
  const std::uint32_t compressed = le32(p + 20);
  const std::uint32_t uncompressed = le32(p + 24);
  const std::size_t name_length = le16(p + 28);
  const std::size_t extra_length = le16(p + 30);
  const std::size_t comment_length = le16(p + 32);
  file.external_attributes = le32(p + 38);
  const std::uint32_t header_offset = le32(p + 42);
  file.compressed_size = compressed;
  file.uncompressed_size = uncompressed;
  file.header_offset = header_offset;

  const std::size_t variable = name_length + extra_length + comment_length;
  const std::size_t after = left - kDirectoryLength;
  if (variable > 0 && after == 0) return unexpected(fail(Kind::kEof));
  if (after < variable) return unexpected(fail(Kind::kUnexpectedEof));
  const std::uint8_t* name = p + kDirectoryLength;
  file.name.assign(reinterpret_cast<const char*>(name), name_length);

  bool need_uncompressed = uncompressed == 0xffffffff;
  bool need_compressed = compressed == 0xffffffff;
  bool need_offset = header_offset == 0xffffffff;
  Bytes extra(name + name_length, extra_length);
  while (extra.size() >= 4) {
    const std::uint16_t tag = le16(extra.data());
    const std::size_t size = le16(extra.data() + 2);
    extra = extra.subspan(4);
    if (extra.size() < size) break;
    Bytes field = extra.first(size);
    extra = extra.subspan(size);
    if (tag != kZip64ExtraTag) continue;
    // Each value is present only while its 32-bit field is maxed out, in this order.
    auto take = [&field](bool& needed, auto& target) -> bool {
      if (!needed) return true;
      needed = false;
      if (field.size() < 8) return false;
      target = static_cast<std::remove_reference_t<decltype(target)>>(le64(field.data()));
      field = field.subspan(8);
      return true;
    };
    if (!take(need_uncompressed, file.uncompressed_size) ||
        !take(need_compressed, file.compressed_size) || !take(need_offset, file.header_offset)) {
      return unexpected(fail(Kind::kNotValid));
    }
  }
  // An uncompressed size of 2^32 - 1 without a ZIP64 field is plausible in old archives; the
  // other two are not.
  if (need_compressed || need_offset) return unexpected(fail(Kind::kNotValid));
  pos += kDirectoryLength + variable;
  return file;
}

// The optional data descriptor after a member's body: its CRC-32 must be the directory's.
Result<void, ZipError> read_zip_data_descriptor(Bytes bytes, std::int64_t offset,
                                                std::uint32_t expected_crc) {
  if (offset < 0) return unexpected(negative_offset());
  const std::size_t start = static_cast<std::uint64_t>(offset) >= bytes.size()
                                ? bytes.size()
                                : static_cast<std::size_t>(offset);
  Bytes rest = bytes.subspan(start);
  if (rest.size() < 4) return unexpected(fail(Kind::kUnexpectedEof));
  // The signature is followed by 12 bytes, a descriptor without one by 8 after its CRC-32.
  const std::size_t crc_at = le32(rest.data()) == kDescriptorSignature ? 4 : 0;
  if (rest.size() < crc_at + 12) return unexpected(fail(Kind::kUnexpectedEof));
  if (le32(rest.data() + crc_at) != expected_crc) return unexpected(fail(Kind::kChecksum));
  return {};
}

// Where the member's body starts, from its local header.
Result<std::uint64_t, ZipError> find_body_offset(Bytes bytes, const ZipFile& file) {
  if (file.header_offset < 0) return unexpected(negative_offset());
  const auto at = static_cast<std::uint64_t>(file.header_offset);
  if (at >= bytes.size() || bytes.size() - at < kLocalLength) {
    return unexpected(fail(Kind::kEof));
  }
  const std::uint8_t* p = bytes.data() + at;
  if (le32(p) != kLocalSignature) return unexpected(fail(Kind::kNotValid));
  return at + kLocalLength + le16(p + 26) + le16(p + 28);
}

// The body: compressed_size bytes from `start`, cut at the end of the file. A size past the
// signed range is a negative length, which Go reads as nothing.
Bytes member_body(Bytes bytes, std::uint64_t start, std::uint64_t compressed_size) {
  if (compressed_size > kMaxInt64 || start >= bytes.size()) return {};
  const std::uint64_t available = bytes.size() - start;
  return bytes.subspan(static_cast<std::size_t>(start),
                       static_cast<std::size_t>(std::min(available, compressed_size)));
}

}  // namespace

std::string ZipError::text() const {
  switch (kind) {
    case Kind::kNotValid:
      return "zip: not a valid zip file";
    case Kind::kUnexpectedEof:
      return "unexpected EOF";
    case Kind::kEof:
      return "EOF";
    case Kind::kUnsupportedAlgorithm:
      return "zip: unsupported compression algorithm";
    case Kind::kChecksum:
      return "zip: checksum error";
    case Kind::kFlateCorrupt:
      return flate_corrupt_text(offset);
    case Kind::kMessage:
      return message;
  }
  return message;
}

Result<std::vector<ZipFile>, ZipError> read_go_zip_directory(Bytes bytes) {
  const EndRecord end = TRY(read_end_record(bytes));
  if (end.directory_size > kMaxInt64 || end.directory_offset > kMaxInt64) {
    return unexpected(fail(Kind::kNotValid));
  }
  // Offsets in the directory are relative to where the archive starts, which is later than the
  // file's start when something (a self-extracting stub) was put in front of it. Go's signed
  // offsets wrap; so do these.
  if (end.directory_size > end.position) return unexpected(fail(Kind::kNotValid));
  const std::uint64_t directory_at = end.position - end.directory_size;
  if (directory_at >= bytes.size()) return unexpected(fail(Kind::kNotValid));
  std::uint64_t base = directory_at - end.directory_offset;
  if (static_cast<std::int64_t>(base) > 0) {
    // Archives whose offsets are already absolute despite a stub read from offset 0.
    std::size_t probe =
        static_cast<std::size_t>(std::min<std::uint64_t>(end.directory_offset, bytes.size()));
    if (read_zip_directory_header(bytes, probe)) base = 0;
  }
  std::size_t pos = static_cast<std::size_t>(base + end.directory_offset);
  std::vector<ZipFile> files;
  ZipError ended = fail(Kind::kNotValid);
  while (true) {
    auto file = read_zip_directory_header(bytes, pos);
    if (!file) {
      ended = file.error();
      if (ended.kind == Kind::kNotValid || ended.kind == Kind::kUnexpectedEof) break;
      return unexpected(ended);
    }
    if (files.size() == kMaxZipFiles) {
      return unexpected(
          ZipError{Kind::kMessage, 0,
                   "zip: too many files (more than " + std::to_string(kMaxZipFiles) + ")"});
    }
    file->header_offset =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(file->header_offset) + base);
    files.push_back(std::move(*file));
  }
  // Only 16 bits are compared: counts past 65535 in a ZIP64 record wrap, as in Go.
  if (static_cast<std::uint16_t>(files.size()) != static_cast<std::uint16_t>(end.records)) {
    return unexpected(ended);
  }
  return files;
}

Result<void, ZipError> open_go_zip_member(Bytes bytes, const ZipFile& file) {
  TRY(find_body_offset(bytes, file));
  if (!file.name.empty() && file.name.back() == '/') return {};
  if (file.method != kStored && file.method != kDeflated) {
    return unexpected(fail(Kind::kUnsupportedAlgorithm));
  }
  return {};
}

Result<SecretBytes, ZipError> read_go_zip_member(Bytes bytes, const ZipFile& file) {
  const std::uint64_t body_at = TRY(find_body_offset(bytes, file));
  if (!file.name.empty() && file.name.back() == '/') {
    if (file.uncompressed_size != 0) return unexpected(fail(Kind::kNotValid));
    return SecretBytes();
  }
  if (file.method != kStored && file.method != kDeflated) {
    return unexpected(fail(Kind::kUnsupportedAlgorithm));
  }
  const Bytes body = member_body(bytes, body_at, file.compressed_size);
  SecretBytes contents;
  std::optional<FlateOutcome> inflated;
  if (file.method == kStored) {
    contents.assign(body.data(), std::min(body.size(), kZipMemberLimit + 1));
  } else {
    inflated = inflate_go_flate(body, kZipMemberLimit, contents);
  }
  const std::size_t produced = std::min(contents.size(), kZipMemberLimit);
  if (file.uncompressed_size < produced) return unexpected(fail(Kind::kNotValid));
  if (produced == kZipMemberLimit) {
    contents.resize(kZipMemberLimit);
    return contents;
  }
  if (inflated && inflated->end == FlateOutcome::End::kCorrupt) {
    return unexpected(ZipError{Kind::kFlateCorrupt, inflated->offset, {}});
  }
  if (inflated && inflated->end == FlateOutcome::End::kInputEnded) {
    return unexpected(fail(Kind::kUnexpectedEof));
  }
  if (produced < file.uncompressed_size) return unexpected(fail(Kind::kUnexpectedEof));
  const std::uint32_t crc = zip_crc32(contents.span());
  if (file.flags & kFlagDataDescriptor) {
    // Go places the descriptor after the declared compressed size, wrapping as its offsets do.
    const auto descriptor_at =
        static_cast<std::int64_t>(body_at + static_cast<std::uint64_t>(file.compressed_size));
    TRY(read_zip_data_descriptor(bytes, descriptor_at, file.crc32));
    if (crc != file.crc32) return unexpected(fail(Kind::kChecksum));
  } else if (file.crc32 != 0 && crc != file.crc32) {
    return unexpected(fail(Kind::kChecksum));
  }
  return contents;
}

std::uint32_t zip_crc32(Bytes bytes) {
  uLong crc = crc32(0, nullptr, 0);
  while (!bytes.empty()) {
    std::size_t step = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(step));
    bytes = bytes.subspan(step);
  }
  return static_cast<std::uint32_t>(crc);
}

bool zip_file_is_dir(const ZipFile& file) {
  if (!file.name.empty() && file.name.back() == '/') return true;
  switch (file.version_made_by >> 8) {
    case 0:
    case 11:
    case 14:
      return (file.external_attributes & 0x10) != 0;
    case 3:
    case 19:
      return (file.external_attributes >> 28) == 4;
    default:
      return false;
  }
}

}  // namespace quillbox::sync
