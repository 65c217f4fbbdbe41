// The sparse members of the tar reader: the old GNU map in the header and its extension blocks,
// and the PAX maps of formats 0.0, 0.1 and 1.0, with Go's checks and limits.
#include <algorithm>
#include <limits>

#include "sync/archive/gotar.hpp"

namespace quillbox::sync {
namespace {

// The map area of an old GNU header counts as this many bytes; each extension block adds 512.
constexpr std::size_t kOldGnuMapBytes = 97;
constexpr std::size_t kOldGnuMapLimit = kTarMaxSpecialFile - kTarBlockSize;

const std::string& record(const PaxRecords& pax, const char* key) {
  static const std::string kEmpty;
  auto found = pax.find(key);
  return found == pax.end() ? kEmpty : found->second;
}

bool doubling_overflows(std::int64_t count) {
  return count > std::numeric_limits<std::int64_t>::max() / 2;
}

Result<void, GoTarError> read_entries(std::span<const std::uint8_t> area, std::size_t count,
                                      SparseMap& map) {
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = area.subspan(i * 24, 24);
    if (entry[0] == 0) break;
    auto offset = parse_tar_numeric(entry.first(12));
    auto length = parse_tar_numeric(entry.subspan(12, 12));
    if (!offset || !length) return unexpected(GoTarError::header());
    TRY(push_sparse_entry(map, *offset, *length));
  }
  return {};
}

Result<SparseMap, GoTarError> read_gnu_sparse_map_0x1(const PaxRecords& pax) {
  auto count = parse_go_decimal(record(pax, "GNU.sparse.numblocks"));
  if (!count || *count < 0 || doubling_overflows(*count)) return unexpected(GoTarError::header());
  std::vector<std::string_view> items;
  std::string_view text = record(pax, "GNU.sparse.map");
  if (!text.empty()) {
    while (true) {
      std::size_t comma = text.find(',');
      items.push_back(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  if (static_cast<std::uint64_t>(items.size()) != 2 * static_cast<std::uint64_t>(*count)) {
    return unexpected(GoTarError::header());
  }
  SparseMap map;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    auto offset = parse_go_decimal(items[i]);
    auto length = parse_go_decimal(items[i + 1]);
    if (!offset || !length) return unexpected(GoTarError::header());
    TRY(push_sparse_entry(map, *offset, *length));
  }
  return map;
}

}  // namespace

Result<void, GoTarError> push_sparse_entry(SparseMap& map, std::int64_t offset,
                                           std::int64_t length) {
  if (map.size() >= kTarMaxSparseEntries) {
    return unexpected(GoTarError::of(GoTarError::Kind::kSparseTooLong));
  }
  map.push_back(SparseEntry{offset, length});
  return {};
}

bool validate_sparse_entries(const SparseMap& map, std::int64_t size) {
  if (size < 0) return false;
  SparseEntry previous;
  for (const SparseEntry& entry : map) {
    if (entry.offset < 0 || entry.length < 0) return false;
    if (entry.offset > std::numeric_limits<std::int64_t>::max() - entry.length) return false;
    if (entry.offset + entry.length > size) return false;
    if (previous.offset + previous.length > entry.offset) return false;
    previous = entry;
  }
  return true;
}

SparseMap invert_sparse_entries(const SparseMap& map, std::int64_t size) {
  SparseMap holes;
  SparseEntry gap;
  for (const SparseEntry& entry : map) {
    if (entry.length == 0) continue;
    gap.length = entry.offset - gap.offset;
    if (gap.length > 0) holes.push_back(gap);
    gap.offset = entry.offset + entry.length;
  }
  gap.length = size - gap.offset;
  holes.push_back(gap);
  return holes;
}

Result<void, GoTarError> GoTarReader::handle_sparse_file(ArchiveMember& member,
                                                         const PaxRecords& pax) {
  std::optional<SparseMap> map;
  if (member.typeflag == 'S') {
    map = TRY(read_old_gnu_sparse_map(member));
  } else {
    const std::string& major = record(pax, "GNU.sparse.major");
    const std::string& minor = record(pax, "GNU.sparse.minor");
    bool format_1x0 = false;
    if (major == "0" && (minor == "0" || minor == "1")) {
      format_1x0 = false;
    } else if (major == "1" && minor == "0") {
      format_1x0 = true;
    } else if (!major.empty() || !minor.empty() || record(pax, "GNU.sparse.map").empty()) {
      return {};  // an unknown version, or no map: read as a plain member
    }
    if (const std::string& name = record(pax, "GNU.sparse.name"); !name.empty()) {
      member.name = name;
    }
    std::string size_text = record(pax, "GNU.sparse.size");
    if (size_text.empty()) size_text = record(pax, "GNU.sparse.realsize");
    if (!size_text.empty()) {
      auto size = parse_go_decimal(size_text);
      if (!size) return unexpected(GoTarError::header());
      member.size = *size;
    }
    map = format_1x0 ? TRY(read_gnu_sparse_map_1x0()) : TRY(read_gnu_sparse_map_0x1(pax));
    if (member.typeflag >= '1' && member.typeflag <= '6') return unexpected(GoTarError::header());
  }
  if (!validate_sparse_entries(*map, member.size)) return unexpected(GoTarError::header());
  sparse_ = SparseState{invert_sparse_entries(*map, member.size), 0, 0};
  return {};
}

Result<SparseMap, GoTarError> GoTarReader::read_old_gnu_sparse_map(ArchiveMember& member) {
  if (detect_tar_format(block_) != TarFormat::kGnu) return unexpected(GoTarError::header());
  auto real_size = parse_tar_numeric(std::span<const std::uint8_t>(block_).subspan(483, 12));
  if (!real_size) return unexpected(GoTarError::header());
  member.size = *real_size;
  SparseMap map;
  TRY(read_entries(std::span<const std::uint8_t>(block_).subspan(386, 96), 4, map));
  bool extended = block_[482] != 0;
  std::size_t counted = kOldGnuMapBytes;
  while (extended) {
    auto read = read_block(block_);
    if (!read) {
      if (read.error().kind == GoTarError::Kind::kEof)
        return unexpected(GoTarError::unexpected_eof());
      return unexpected(std::move(read).error());
    }
    if (counted >= kOldGnuMapLimit) {
      return unexpected(GoTarError::of(GoTarError::Kind::kSparseTooLong));
    }
    counted += kTarBlockSize;
    TRY(read_entries(std::span<const std::uint8_t>(block_).first(504), 21, map));
    extended = block_[504] != 0;
  }
  return map;
}

Result<SparseMap, GoTarError> GoTarReader::read_gnu_sparse_map_1x0() {
  std::string buffer;
  std::size_t consumed = 0;
  std::int64_t newlines = 0;
  std::size_t total = 0;
  auto feed = [&](std::int64_t wanted) -> Result<void, GoTarError> {
    while (newlines < wanted) {
      total += kTarBlockSize;
      if (total > kTarMaxSpecialFile) {
        return unexpected(GoTarError::of(GoTarError::Kind::kSparseTooLong));
      }
      std::array<std::uint8_t, kTarBlockSize> block{};
      std::size_t got = 0;
      while (got < block.size()) {
        auto [n, error] = read_data(std::span<std::uint8_t>(block).subspan(got));
        got += n;
        if (got == block.size()) break;
        if (error) {
          if (error->kind == GoTarError::Kind::kEof)
            return unexpected(GoTarError::unexpected_eof());
          return unexpected(std::move(*error));
        }
      }
      buffer.append(reinterpret_cast<const char*>(block.data()), block.size());
      newlines += std::count(block.begin(), block.end(), std::uint8_t{'\n'});
    }
    return {};
  };
  auto token = [&]() -> std::string_view {
    --newlines;
    std::size_t end = buffer.find('\n', consumed);
    std::string_view text = std::string_view(buffer).substr(consumed, end - consumed);
    consumed = end + 1;
    return text;
  };
  TRY(feed(1));
  auto count = parse_go_decimal(token());
  if (!count || *count < 0 || doubling_overflows(*count)) return unexpected(GoTarError::header());
  TRY(feed(2 * *count));
  SparseMap map;
  for (std::int64_t i = 0; i < *count; ++i) {
    auto offset = parse_go_decimal(token());
    auto length = parse_go_decimal(token());
    if (!offset || !length) return unexpected(GoTarError::header());
    TRY(push_sparse_entry(map, *offset, *length));
  }
  return map;
}

std::pair<std::size_t, std::optional<GoTarError>> GoTarReader::read_sparse(
    std::span<std::uint8_t> out) {
  SparseState& state = *sparse_;
  auto logical_remaining = [&] {
    const SparseEntry& last = state.holes.back();
    return last.offset + last.length - state.position;
  };
  bool finished = static_cast<std::int64_t>(out.size()) >= logical_remaining();
  if (finished) out = out.first(static_cast<std::size_t>(logical_remaining()));
  std::size_t produced = 0;
  std::optional<GoTarError> error;
  while (produced < out.size() && !error) {
    const SparseEntry hole = state.holes[state.first];
    std::size_t want = out.size() - produced;
    std::size_t got = 0;
    if (state.position < hole.offset) {
      want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(want), hole.offset - state.position));
      // Read the fragment fully from the physical data.
      while (got < want) {
        auto [n, failure] = read_regular(out.subspan(produced + got, want - got));
        got += n;
        if (got == want) break;
        if (failure) {
          error = std::move(failure);
          break;
        }
      }
    } else {
      want = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(want), hole.offset + hole.length - state.position));
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(produced), want, 0);
      got = want;
    }
    produced += got;
    state.position += static_cast<std::int64_t>(got);
    if (state.position >= hole.offset + hole.length && state.holes.size() - state.first > 1) {
      ++state.first;
    }
  }
  if (error) {
    if (error->kind == GoTarError::Kind::kEof)
      return {produced, GoTarError::of(GoTarError::Kind::kMissData)};
    return {produced, std::move(error)};
  }
  if (logical_remaining() == 0 && remaining_ > 0) {
    return {produced, GoTarError::of(GoTarError::Kind::kUnrefData)};
  }
  if (finished) return {produced, GoTarError::eof()};
  return {produced, std::nullopt};
}

}  // namespace quillbox::sync
