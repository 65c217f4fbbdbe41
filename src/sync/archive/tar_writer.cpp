#include "sync/archive/tar_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/files.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kDeflateBuffer = 32768;

void put_octal(std::array<std::uint8_t, 512>& block, std::size_t offset, std::size_t width,
               std::uint64_t value) {
  // width - 1 digits and a NUL, right-aligned with leading zeros.
  for (std::size_t i = 0; i + 1 < width; ++i) {
    block[offset + width - 2 - i] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
  block[offset + width - 1] = 0;
}

// Octal when it fits, else GNU base-256 (big-endian two's complement, first byte flagged).
void put_number(std::array<std::uint8_t, 512>& block, std::size_t offset, std::size_t width,
                std::int64_t value) {
  const std::uint64_t octal_max = (std::uint64_t{1} << (3 * (width - 1))) - 1;
  if (value >= 0 && static_cast<std::uint64_t>(value) <= octal_max) {
    put_octal(block, offset, width, static_cast<std::uint64_t>(value));
    return;
  }
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < width; ++i) {
    block[offset + width - 1 - i] =
        i < 8 ? static_cast<std::uint8_t>(bits >> (8 * i)) : (value < 0 ? 0xff : 0x00);
  }
  block[offset] |= 0x80;
}

void put_text(std::array<std::uint8_t, 512>& block, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The longest prefix of at most 100 bytes that does not split a character.
std::string_view short_name(std::string_view name) {
  if (name.size() <= 100) return name;
  std::size_t cut = 100;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct GzipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kDeflateBuffer);
  Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

GzipWriter::GzipWriter(int fd, FileOps& ops)
    : fd_(fd), ops_(&ops), deflater_(std::make_unique<Deflater>()) {}
GzipWriter::~GzipWriter() = default;

Result<void, StreamError> GzipWriter::pump(int flush) {
  z_stream& z = deflater_->stream;
  while (true) {
    z.next_out = deflater_->out.data();
    z.avail_out = static_cast<uInt>(deflater_->out.size());
    int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) {
      return unexpected(StreamError::with_message(IoKind::kOther, "deflate failed"));
    }
    std::size_t produced = deflater_->out.size() - z.avail_out;
    if (produced > 0) {
      auto written = write_all(fd_, std::span(deflater_->out.data(), produced), *ops_);
      if (!written)
        return unexpected(
            StreamError{io_kind_for_errno(written.error().os_code), written.error(), std::nullopt});
    }
    if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
      return {};
    }
  }
}

Result<void, StreamError> GzipWriter::write(std::span<const std::uint8_t> data) {
  if (!deflater_->ready) {
    return unexpected(StreamError::with_message(IoKind::kOther, "deflate failed"));
  }
  if (!header_written_) {
    static constexpr std::uint8_t kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255};
    auto written = write_all(fd_, kHeader, *ops_);
    if (!written)
      return unexpected(
          StreamError{io_kind_for_errno(written.error().os_code), written.error(), std::nullopt});
    header_written_ = true;
  }
  while (!data.empty()) {
    std::size_t take = std::min<std::size_t>(data.size(), 1u << 30);
    deflater_->stream.next_in = const_cast<Bytef*>(data.data());
    deflater_->stream.avail_in = static_cast<uInt>(take);
    TRY(pump(Z_NO_FLUSH));
    crc_ = static_cast<std::uint32_t>(crc32(crc_, data.data(), static_cast<uInt>(take)));
    size_ += static_cast<std::uint32_t>(take);
    data = data.subspan(take);
  }
  return {};
}

Result<void, StreamError> GzipWriter::finish() {
  if (finished_) return {};
  TRY(write({}));
  deflater_->stream.next_in = nullptr;
  deflater_->stream.avail_in = 0;
  TRY(pump(Z_FINISH));
  std::uint8_t trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<std::uint8_t>(crc_ >> (8 * i));
    trailer[4 + i] = static_cast<std::uint8_t>(size_ >> (8 * i));
  }
  auto written = write_all(fd_, trailer, *ops_);
  if (!written)
    return unexpected(
        StreamError{io_kind_for_errno(written.error().os_code), written.error(), std::nullopt});
  finished_ = true;
  return {};
}

std::array<std::uint8_t, 512> gnu_tar_header(const TarEntry& entry) {
  std::array<std::uint8_t, 512> block{};
  put_text(block, 0, short_name(entry.name));
  put_octal(block, 100, 8, entry.mode & 07777);
  put_number(block, 108, 8, static_cast<std::int64_t>(entry.uid));
  put_number(block, 116, 8, static_cast<std::int64_t>(entry.gid));
  put_number(block, 124, 12, static_cast<std::int64_t>(entry.size));
  put_number(block, 136, 12, entry.mtime);
  block[156] = static_cast<std::uint8_t>(entry.typeflag);
  put_text(block, 257, "ustar ");
  put_text(block, 263, std::string_view(" \0", 2));
  put_octal(block, 329, 8, 0);
  put_octal(block, 337, 8, 0);
  std::fill_n(block.begin() + 148, 8, ' ');
  std::uint64_t sum = 0;
  for (std::uint8_t b : block) sum += b;
  put_octal(block, 148, 8, sum);
  return block;
}

std::array<std::uint8_t, 512> ustar_tar_header(const TarEntry& entry) {
  std::array<std::uint8_t, 512> block = gnu_tar_header(entry);
  put_text(block, 257, std::string_view("ustar\0", 6));
  put_text(block, 263, "00");
  std::fill_n(block.begin() + 148, 8, ' ');
  std::uint64_t sum = 0;
  for (std::uint8_t b : block) sum += b;
  put_octal(block, 148, 8, sum);
  return block;
}

Result<void, StreamError> TarBuilder::pad(std::uint64_t size) {
  static constexpr std::array<std::uint8_t, 512> kZeros{};
  std::size_t padding = static_cast<std::size_t>((512 - size % 512) % 512);
  return out_->write(std::span(kZeros).first(padding));
}

Result<void, StreamError> TarBuilder::append_header(const TarEntry& entry) {
  if (format_ == TarHeaders::kUstar) {
    if (entry.name.size() > 100) {
      return unexpected(StreamError::with_message(IoKind::kOther, "archive/tar: name too long"));
    }
    return out_->write(ustar_tar_header(entry));
  }
  if (entry.name.size() > 100) {
    TarEntry link{"././@LongLink", 0644, 0, 0, entry.name.size() + 1, 0, 'L'};
    TRY(out_->write(gnu_tar_header(link)));
    TRY(out_->write(bytes_of(entry.name)));
    static constexpr std::uint8_t kNul[1] = {0};
    TRY(out_->write(kNul));
    TRY(pad(link.size));
  }
  return out_->write(gnu_tar_header(entry));
}

Result<void, StreamError> TarBuilder::append(const TarEntry& entry,
                                             std::span<const std::uint8_t> data) {
  TRY(append_header(entry));
  TRY(out_->write(data));
  return pad(data.size());
}

Result<void, StreamError> TarBuilder::append_from_fd(const TarEntry& entry, int fd, FileOps& ops) {
  TRY(append_header(entry));
  std::vector<std::uint8_t> buffer(65536);
  std::uint64_t left = entry.size;
  while (true) {
    std::size_t want =
        static_cast<std::size_t>(left == 0 ? 1 : std::min<std::uint64_t>(left, buffer.size()));
    auto got = ops.read(fd, std::span(buffer.data(), want));
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected(StreamError::from(got.error()));
    }
    if (*got == 0) break;
    if (left == 0) {
      return unexpected(StreamError::with_message(IoKind::kOther, "archive/tar: write too long"));
    }
    TRY(out_->write(std::span(buffer.data(), *got)));
    left -= *got;
  }
  if (left > 0) {
    return unexpected(StreamError::with_message(
        IoKind::kOther, "archive/tar: missed writing " + std::to_string(left) + " bytes"));
  }
  return pad(entry.size);
}

Result<void, StreamError> TarBuilder::finish() {
  static constexpr std::array<std::uint8_t, 1024> kEnd{};
  return out_->write(kEnd);
}

}  // namespace quillbox::sync
