// Reading tar the way Go's archive/tar reader does: the V7, USTAR, PAX, GNU and STAR header
// formats, Go's numeric field rules, PAX records and GNU long names, the four GNU sparse
// encodings, the same limits and the same error texts. Archives that the earlier tool accepted
// or refused are accepted or refused here in the same way, with the same messages.
//
// The reader only reads forward from a ByteSource: next_tar_member advances to the next member
// (skipping what was not read of the previous one), read_tar_member_data reads its data. Memory
// is bounded: PAX headers and long names up to 1 MiB, sparse maps up to 2^20 entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "sync/archive/stream_error.hpp"

namespace quillbox::sync {

inline constexpr std::size_t kTarBlockSize = 512;
inline constexpr std::size_t kTarMaxSpecialFile = 1048576;  // PAX headers and long names
inline constexpr std::size_t kTarMaxSparseEntries = 1048576;

struct GoTarError {
  enum class Kind : std::uint8_t {
    kEof,  // the normal end of the archive or of a member's data
    kUnexpectedEof,
    kHeader,
    kFieldTooLong,
    kSparseTooLong,
    kMissData,
    kUnrefData,
    kIo,
  };
  Kind kind = Kind::kEof;
  StreamError io{};  // for kIo

  static GoTarError eof() { return {Kind::kEof, {}}; }
  static GoTarError unexpected_eof() { return {Kind::kUnexpectedEof, {}}; }
  static GoTarError header() { return {Kind::kHeader, {}}; }
  static GoTarError of(Kind kind) { return {kind, {}}; }
  static GoTarError from(StreamError error) { return {Kind::kIo, std::move(error)}; }

  // "EOF", "unexpected EOF", "archive/tar: invalid tar header", ..., or the I/O error's text.
  std::string text() const;
  // The variant's name as a debug rendering shows it ("Eof", "Header", ...).
  std::string_view debug_name() const;
};

// A tar failure as an ordinary stream error: UnexpectedEof keeps its kind, Io passes through,
// the format failures become invalid data carrying the tar failure.
StreamError tar_error_as_stream_error(const GoTarError& error);

struct ArchiveMember {
  std::string name;  // bytes, not necessarily UTF-8
  std::int64_t size = 0;
  std::int64_t mode = 0;  // as parsed; negative in base-256
  char typeflag = '0';
};

enum class TarFormat : std::uint8_t { kUnknown, kV7, kUstarOrPax, kStar, kGnu };

struct SparseEntry {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  friend bool operator==(const SparseEntry&, const SparseEntry&) = default;
};
using SparseMap = std::vector<SparseEntry>;
using PaxRecords = std::map<std::string, std::string>;  // visited in byte order of the keys

class GoTarReader {
 public:
  explicit GoTarReader(ByteSource& source) : source_(&source) {}

  // The next member; nothing at the end of the archive. The end and every failure are sticky.
  Result<std::optional<ArchiveMember>, GoTarError> next();

  // Data of the current member, the way Go's readers return it: Eof comes with the last bytes
  // (or with 0 when nothing is left). Ignores the sticky error.
  std::pair<std::size_t, std::optional<GoTarError>> read_data(std::span<std::uint8_t> out);

  // The member's data as a plain stream bounded to limit bytes; 0 is the end. A failure becomes
  // sticky, so the next call to next() reports it too.
  Result<std::size_t, StreamError> read_with_byte_limit(std::uint64_t& limit,
                                                        std::span<std::uint8_t> out);

 private:
  struct SparseState {
    SparseMap holes;  // never empty
    std::int64_t position = 0;
    std::size_t first = 0;  // holes before it are behind the position
  };

  Result<std::optional<ArchiveMember>, GoTarError> next_inner();
  // A whole block; Eof when nothing of it arrived, UnexpectedEof when part did.
  Result<void, GoTarError> read_block(std::array<std::uint8_t, kTarBlockSize>& block);
  Result<void, GoTarError> skip(std::int64_t count, bool eof_is_end);
  Result<void, GoTarError> handle_regular_file(std::int64_t size, char typeflag);
  Result<std::string, GoTarError> read_special_file();
  Result<void, GoTarError> handle_sparse_file(ArchiveMember& member, const PaxRecords& pax);
  Result<SparseMap, GoTarError> read_old_gnu_sparse_map(ArchiveMember& member);
  Result<SparseMap, GoTarError> read_gnu_sparse_map_1x0();
  std::pair<std::size_t, std::optional<GoTarError>> read_regular(std::span<std::uint8_t> out);
  std::pair<std::size_t, std::optional<GoTarError>> read_sparse(std::span<std::uint8_t> out);

  ByteSource* source_;
  std::optional<GoTarError> sticky_;
  std::int64_t remaining_ = 0;  // physical data bytes not yet consumed
  std::int64_t padding_ = 0;
  std::optional<SparseState> sparse_;
  std::array<std::uint8_t, kTarBlockSize> block_{};
};

// The pieces the reader is made of, open for tests and the fuzz target.
TarFormat detect_tar_format(std::span<const std::uint8_t, kTarBlockSize> block);
std::optional<std::int64_t> parse_tar_numeric(std::span<const std::uint8_t> field);
std::optional<std::int64_t> parse_go_decimal(std::string_view text);
Result<ArchiveMember, GoTarError> parse_tar_header(
    std::span<const std::uint8_t, kTarBlockSize> block);
Result<PaxRecords, GoTarError> parse_pax_records(std::string_view data);
Result<void, GoTarError> merge_pax_records(ArchiveMember& member, const PaxRecords& records);
Result<void, GoTarError> push_sparse_entry(SparseMap& map, std::int64_t offset,
                                           std::int64_t length);
bool validate_sparse_entries(const SparseMap& map, std::int64_t size);
SparseMap invert_sparse_entries(const SparseMap& map, std::int64_t size);

}  // namespace quillbox::sync
