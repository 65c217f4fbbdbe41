// Reading a gzip file of one or more members as one byte stream, with the checks and texts of
// Go's compress/gzip reader: every member's header is checked and every trailer's CRC-32 and
// size verified, a clean end is only possible at a member boundary, and failures read "EOF",
// "unexpected EOF", "gzip: invalid header", "gzip: invalid checksum" or "corrupt deflate
// stream". zlib inflates the raw deflate data; the framing and the checks are ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/archive/stream_error.hpp"

namespace quillbox::sync {

inline constexpr std::size_t kGzipInputBuffer = 8192;
// The longest FNAME or FCOMMENT, its terminating zero byte included.
inline constexpr std::size_t kGzipMaxHeaderString = 512;

// The first failure of the gzip layer of one reading pass, kept so that archive errors can be
// worded from it however the tar layer above reported it. Shared by one thread only.
struct GzipSlotError {
  IoKind kind = IoKind::kOther;
  std::optional<GzipFault> fault;
};
using GzipErrorSlot = std::shared_ptr<std::optional<GzipSlotError>>;
inline GzipErrorSlot make_gzip_error_slot() {
  return std::make_shared<std::optional<GzipSlotError>>();
}

class GzipMultistreamReader final : public ByteSource {
 public:
  // Owns the file, which it closes at the clean end, at the first failure or when it goes.
  GzipMultistreamReader(UniqueFd file, FileOps& ops = real_file_ops());
  // Reads the compressed bytes from a source that outlives the reader (an archive in memory).
  explicit GzipMultistreamReader(ByteSource& input);
  ~GzipMultistreamReader() override;
  GzipMultistreamReader(const GzipMultistreamReader&) = delete;
  GzipMultistreamReader& operator=(const GzipMultistreamReader&) = delete;

  // Every later failure is first stored in the slot while it is empty (the recording variant).
  void record_errors_in(GzipErrorSlot slot) { slot_ = std::move(slot); }

  // Reads and checks the first member's header and prepares inflation.
  Result<void, StreamError> start();

  // Decompressed bytes; 0 only at the clean end or for an empty buffer. After a failure every
  // call gives the same error again.
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) override;

 private:
  enum class State : std::uint8_t { kHeader, kBody, kDone, kFailed };
  struct Inflater;

  Result<std::size_t, StreamError> read_body(std::span<std::uint8_t> out);
  // False when the input ended before the first byte of a header.
  Result<bool, StreamError> read_header();
  Result<void, StreamError> begin_member();
  Result<void, StreamError> read_trailer();
  // Exactly out.size() bytes; the count actually read when the file ended first.
  Result<std::size_t, StreamError> read_exact(std::span<std::uint8_t> out);
  Result<std::size_t, StreamError> refill();
  // One read of compressed input, from the file or the source; interrupted reads are retried.
  Result<std::size_t, StreamError> read_input(std::span<std::uint8_t> out);
  StreamError fail(StreamError error);

  UniqueFd file_;
  FileOps* ops_;
  ByteSource* input_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  bool file_ended_ = false;
  State state_ = State::kHeader;
  bool first_member_ = true;
  bool member_ended_ = false;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  std::unique_ptr<Inflater> inflater_;
  std::optional<StreamError> failure_;
  GzipErrorSlot slot_;
};

}  // namespace quillbox::sync
