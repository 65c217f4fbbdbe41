#include "sync/archive/zip_writer.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "sync/archive/zip_reader.hpp"

namespace quillbox::sync {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxMembers = 0xffff;
constexpr std::size_t kZlibStep = std::size_t{1} << 30;
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate
constexpr std::uint16_t kMadeByUnix = (3 << 8) | kVersion;
constexpr std::uint16_t kFlagUtf8 = 0x800;

void put16(SecretBytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

template <class Out>
void put32(Out& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

ZipWriteError too_large() { return {"zip: archive too large for the zip format without ZIP64"}; }

// Raw deflate at zlib's default level, into a wiped buffer.
SecretBytes deflate_raw(std::span<const std::uint8_t> data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    panic("zlib refused a deflater");
  }
  SecretBytes out(deflateBound(&z, static_cast<uLong>(std::min(data.size(), kZlibStep))) + 64);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (produced == out.size()) out.resize(out.size() * 2);
    const std::size_t in_step = std::min(data.size() - consumed, kZlibStep);
    const std::size_t out_step = std::min(out.size() - produced, kZlibStep);
    z.next_in = const_cast<Bytef*>(data.data() + consumed);
    z.avail_in = static_cast<uInt>(in_step);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out_step);
    const bool last = consumed + in_step == data.size();
    status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) panic("zlib deflate state broken");
    consumed += in_step - z.avail_in;
    produced += out_step - z.avail_out;
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Result<void, ZipWriteError> ZipWriter::add(const ZipMemberHeader& header,
                                           std::span<const std::uint8_t> data) {
  if (finished_) return unexpected(ZipWriteError{"zip: write to closed archive"});
  if (header.name.size() > 0xffff)
    return unexpected(ZipWriteError{"zip: FileHeader.Name too long"});
  if (count_ == kMaxMembers || out_.size() > kMax32 || data.size() >= kMax32) {
    return unexpected(too_large());
  }
  const std::uint32_t crc = zip_crc32(data);
  SecretBytes deflated;
  std::span<const std::uint8_t> body = data;
  if (header.deflate) {
    deflated = deflate_raw(data);
    body = deflated.span();
  }
  if (body.size() >= kMax32 || out_.size() + 30 + header.name.size() + body.size() > kMax32) {
    return unexpected(too_large());
  }
  const std::uint16_t flags = !is_ascii(header.name) && is_valid_utf8(header.name) ? kFlagUtf8 : 0;
  const std::uint16_t method = header.deflate ? 8 : 0;
  const auto offset = static_cast<std::uint32_t>(out_.size());
  const auto name_length = static_cast<std::uint16_t>(header.name.size());

  put32(out_, 0x04034b50);
  put16(out_, kVersion);
  put16(out_, flags);
  put16(out_, method);
  put16(out_, header.dos_time);
  put16(out_, header.dos_date);
  put32(out_, crc);
  put32(out_, static_cast<std::uint32_t>(body.size()));
  put32(out_, static_cast<std::uint32_t>(data.size()));
  put16(out_, name_length);
  put16(out_, 0);
  append(as_bytes(header.name));
  append(body);

  put32(directory_, 0x02014b50);
  put16(directory_, kMadeByUnix);
  put16(directory_, kVersion);
  put16(directory_, flags);
  put16(directory_, method);
  put16(directory_, header.dos_time);
  put16(directory_, header.dos_date);
  put32(directory_, crc);
  put32(directory_, static_cast<std::uint32_t>(body.size()));
  put32(directory_, static_cast<std::uint32_t>(data.size()));
  put16(directory_, name_length);
  put16(directory_, 0);  // extra
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk
  put16(directory_, 0);  // internal attributes
  put32(directory_, (S_IFREG | (header.mode & 07777)) << 16);
  put32(directory_, offset);
  directory_ += header.name;
  ++count_;
  return {};
}

Result<SecretBytes, ZipWriteError> ZipWriter::finish() {
  if (finished_) return unexpected(ZipWriteError{"zip: write to closed archive"});
  finished_ = true;
  if (out_.size() + directory_.size() > kMax32) return unexpected(too_large());
  const auto directory_offset = static_cast<std::uint32_t>(out_.size());
  append(as_bytes(directory_));
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<std::uint16_t>(count_));
  put16(out_, static_cast<std::uint16_t>(count_));
  put32(out_, static_cast<std::uint32_t>(directory_.size()));
  put32(out_, directory_offset);
  put16(out_, 0);
  return std::move(out_);
}

}  // namespace quillbox::sync
