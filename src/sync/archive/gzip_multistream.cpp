#include "sync/archive/gzip_multistream.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quillbox::sync {
namespace {

StreamError gzip_eof() { return StreamError::with_message(IoKind::kUnexpectedEof, "EOF"); }
StreamError gzip_unexpected_eof() {
  return StreamError::with_message(IoKind::kUnexpectedEof, "unexpected EOF");
}
StreamError gzip_invalid_header() {
  StreamError error = StreamError::with_message(IoKind::kInvalidData, "gzip: invalid header");
  error.gzip = GzipFault::kInvalidHeader;
  return error;
}
StreamError gzip_invalid_checksum() {
  StreamError error = StreamError::with_message(IoKind::kInvalidData, "gzip: invalid checksum");
  error.gzip = GzipFault::kInvalidChecksum;
  return error;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes lengths as uInt; the callers' buffers are far below its range.
  return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

struct GzipMultistreamReader::Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -15) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

GzipMultistreamReader::GzipMultistreamReader(UniqueFd file, FileOps& ops)
    : file_(std::move(file)), ops_(&ops), buffer_(new std::uint8_t[kGzipInputBuffer]) {}

GzipMultistreamReader::GzipMultistreamReader(ByteSource& input)
    : file_(),
      ops_(&real_file_ops()),
      input_(&input),
      buffer_(new std::uint8_t[kGzipInputBuffer]) {}

GzipMultistreamReader::~GzipMultistreamReader() = default;

Result<std::size_t, StreamError> GzipMultistreamReader::read_input(std::span<std::uint8_t> out) {
  if (input_ != nullptr) return input_->read(out);
  while (true) {
    auto got = ops_->read(file_.get(), out);
    if (got) return *got;
    if (got.error().code != EINTR) return unexpected(StreamError::from(got.error()));
  }
}

StreamError GzipMultistreamReader::fail(StreamError error) {
  if (slot_ && !slot_->has_value()) *slot_ = GzipSlotError{error.kind, error.gzip};
  state_ = State::kFailed;
  failure_ = error;
  inflater_.reset();
  file_.reset();
  return error;
}

Result<std::size_t, StreamError> GzipMultistreamReader::refill() {
  pos_ = 0;
  fill_ = 0;
  fill_ = TRY(read_input(std::span<std::uint8_t>(buffer_.get(), kGzipInputBuffer)));
  if (fill_ == 0) file_ended_ = true;
  return fill_;
}

Result<std::size_t, StreamError> GzipMultistreamReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (pos_ < fill_) {
      std::size_t take = std::min(fill_ - pos_, out.size() - done);
      std::copy_n(buffer_.get() + pos_, take, out.data() + done);
      pos_ += take;
      done += take;
      continue;
    }
    if (out.size() - done >= kGzipInputBuffer) {
      // A large request skips the buffer.
      std::size_t got = TRY(read_input(out.subspan(done)));
      if (got == 0) return done;
      done += got;
      continue;
    }
    if (TRY(refill()) == 0) return done;
  }
  return done;
}

Result<bool, StreamError> GzipMultistreamReader::read_header() {
  std::array<std::uint8_t, 10> fixed{};
  std::size_t got = TRY(read_exact(fixed));
  if (got == 0) return false;
  if (got < fixed.size()) return unexpected(gzip_unexpected_eof());
  if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8) {
    return unexpected(gzip_invalid_header());
  }
  const std::uint8_t flags = fixed[3];
  std::uint32_t header_crc = crc32_update(0, fixed);
  auto exact = [&](std::span<std::uint8_t> out) -> Result<void, StreamError> {
    if (TRY(read_exact(out)) < out.size()) return unexpected(gzip_unexpected_eof());
    header_crc = crc32_update(header_crc, out);
    return {};
  };
  if (flags & 0x04) {
    std::array<std::uint8_t, 2> length{};
    TRY(exact(length));
    std::size_t remaining = std::size_t{length[0]} | std::size_t{length[1]} << 8;
    std::array<std::uint8_t, 512> chunk{};
    while (remaining > 0) {
      std::size_t take = std::min(remaining, chunk.size());
      TRY(exact(std::span<std::uint8_t>(chunk.data(), take)));
      remaining -= take;
    }
  }
  for (std::uint8_t flag : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
    if (!(flags & flag)) continue;
    std::size_t count = 0;
    while (true) {
      std::array<std::uint8_t, 1> byte{};
      TRY(exact(byte));
      ++count;
      if (byte[0] == 0) break;
      if (count >= kGzipMaxHeaderString) return unexpected(gzip_invalid_header());
    }
  }
  if (flags & 0x02) {
    std::array<std::uint8_t, 2> stored{};
    if (TRY(read_exact(stored)) < stored.size()) return unexpected(gzip_unexpected_eof());
    std::uint32_t value = std::uint32_t{stored[0]} | std::uint32_t{stored[1]} << 8;
    if (value != (header_crc & 0xffff)) return unexpected(gzip_invalid_header());
  }
  return true;
}

Result<void, StreamError> GzipMultistreamReader::begin_member() {
  inflater_ = std::make_unique<Inflater>();
  if (!inflater_->ready) {
    return unexpected(StreamError::with_message(IoKind::kOther, "corrupt deflate stream"));
  }
  crc_ = 0;
  size_ = 0;
  member_ended_ = false;
  state_ = State::kBody;
  return {};
}

Result<void, StreamError> GzipMultistreamReader::start() {
  if (state_ == State::kFailed) return unexpected(*failure_);
  if (state_ != State::kHeader) return {};
  auto header = read_header();
  if (!header) return unexpected(fail(std::move(header).error()));
  if (!*header) return unexpected(fail(gzip_eof()));
  if (auto begun = begin_member(); !begun) return unexpected(fail(std::move(begun).error()));
  return {};
}

Result<void, StreamError> GzipMultistreamReader::read_trailer() {
  inflater_.reset();
  std::array<std::uint8_t, 8> trailer{};
  if (TRY(read_exact(trailer)) < trailer.size()) return unexpected(gzip_unexpected_eof());
  if (le32(trailer.data()) != crc_ || le32(trailer.data() + 4) != size_) {
    return unexpected(gzip_invalid_checksum());
  }
  first_member_ = false;
  state_ = State::kHeader;
  return {};
}

Result<std::size_t, StreamError> GzipMultistreamReader::read_body(std::span<std::uint8_t> out) {
  z_stream& z = inflater_->stream;
  while (true) {
    if (pos_ == fill_ && !file_ended_) TRY(refill());
    std::size_t available = fill_ - pos_;
    z.next_in = buffer_.get() + pos_;
    z.avail_in = static_cast<uInt>(available);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    const uInt out_before = z.avail_out;
    int status = inflate(&z, available == 0 ? Z_FINISH : Z_NO_FLUSH);
    pos_ += available - z.avail_in;
    std::size_t produced = out_before - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return unexpected(StreamError::with_message(IoKind::kInvalidData, "corrupt deflate stream"));
    }
    if (status == Z_STREAM_END) member_ended_ = true;
    if (produced > 0) {
      crc_ = crc32_update(crc_, out.first(produced));
      size_ += static_cast<std::uint32_t>(produced);
      return produced;
    }
    if (member_ended_) return 0;
    if (available == 0 && file_ended_) {
      return unexpected(
          StreamError::with_message(IoKind::kUnexpectedEof, "incomplete deflate stream"));
    }
  }
}

Result<std::size_t, StreamError> GzipMultistreamReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (state_ == State::kFailed) return unexpected(*failure_);
  if (state_ == State::kDone) return 0;
  while (true) {
    if (state_ == State::kHeader) {
      auto header = read_header();
      if (!header) return unexpected(fail(std::move(header).error()));
      if (!*header) {
        // Input may end only between members, and never before the first.
        if (first_member_) return unexpected(fail(gzip_eof()));
        state_ = State::kDone;
        file_.reset();
        return 0;
      }
      if (auto begun = begin_member(); !begun) return unexpected(fail(std::move(begun).error()));
    }
    if (!member_ended_) {
      auto got = read_body(out);
      if (!got) {
        StreamError error = std::move(got).error();
        if (error.kind == IoKind::kUnexpectedEof) error = gzip_unexpected_eof();
        return unexpected(fail(std::move(error)));
      }
      if (*got > 0) return *got;
    }
    if (auto trailer = read_trailer(); !trailer) {
      return unexpected(fail(std::move(trailer).error()));
    }
  }
}

}  // namespace quillbox::sync
