#include "sync/archive/gotar.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quillbox::sync {
namespace {

std::string_view field_view(std::span<const std::uint8_t> block, std::size_t offset,
                            std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(block.data()) + offset, length);
}

// A string field ends at its first NUL or at the end of the field.
std::string parse_string(std::string_view field) {
  std::size_t nul = field.find('\0');
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

std::string_view trim_nul_space(std::string_view text) {
  auto junk = [](char c) { return c == '\0' || c == ' '; };
  while (!text.empty() && junk(text.front())) text.remove_prefix(1);
  while (!text.empty() && junk(text.back())) text.remove_suffix(1);
  return text;
}

// Go's strconv.ParseUint(text, 8, 64).
std::optional<std::uint64_t> parse_octal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    value = value << 3 | static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The octal text of a numeric field or the checksum, Go's parseOctal.
std::optional<std::uint64_t> parse_octal_field(std::string_view field) {
  std::string_view trimmed = trim_nul_space(field);
  if (trimmed.empty()) return 0;
  std::size_t nul = trimmed.find('\0');
  return parse_octal_u64(nul == std::string_view::npos ? trimmed : trimmed.substr(0, nul));
}

bool is_header_only_type(char typeflag) { return typeflag >= '1' && typeflag <= '6'; }

bool all_zero(std::span<const std::uint8_t> block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

bool valid_pax_time(std::string_view text) {
  std::size_t dot = text.find('.');
  if (!parse_go_decimal(text.substr(0, dot))) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view fraction = text.substr(dot + 1);
  return std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string GoTarError::text() const {
  switch (kind) {
    case Kind::kEof:
      return "EOF";
    case Kind::kUnexpectedEof:
      return "unexpected EOF";
    case Kind::kHeader:
      return "archive/tar: invalid tar header";
    case Kind::kFieldTooLong:
      return "archive/tar: header field too long";
    case Kind::kSparseTooLong:
      return "archive/tar: sparse map too long";
    case Kind::kMissData:
      return "archive/tar: sparse file references non-existent data";
    case Kind::kUnrefData:
      return "archive/tar: sparse file contains unreferenced data";
    case Kind::kIo:
      return io.text();
  }
  return "EOF";
}

std::string_view GoTarError::debug_name() const {
  switch (kind) {
    case Kind::kEof:
      return "Eof";
    case Kind::kUnexpectedEof:
      return "UnexpectedEof";
    case Kind::kHeader:
      return "Header";
    case Kind::kFieldTooLong:
      return "FieldTooLong";
    case Kind::kSparseTooLong:
      return "SparseTooLong";
    case Kind::kMissData:
      return "MissData";
    case Kind::kUnrefData:
      return "UnrefData";
    case Kind::kIo:
      return "Io";
  }
  return "Eof";
}

StreamError tar_error_as_stream_error(const GoTarError& error) {
  using Kind = GoTarError::Kind;
  switch (error.kind) {
    case Kind::kIo:
      return error.io;
    case Kind::kEof:
    case Kind::kUnexpectedEof:
      return StreamError::with_message(IoKind::kUnexpectedEof, error.text());
    case Kind::kHeader:
    case Kind::kFieldTooLong:
    case Kind::kSparseTooLong:
    case Kind::kMissData:
    case Kind::kUnrefData: {
      static constexpr TarFault kFaults[] = {TarFault::kHeader, TarFault::kFieldTooLong,
                                             TarFault::kSparseTooLong, TarFault::kMissData,
                                             TarFault::kUnrefData};
      StreamError mapped = StreamError::with_message(IoKind::kInvalidData, error.text());
      mapped.tar = kFaults[static_cast<int>(error.kind) - static_cast<int>(Kind::kHeader)];
      return mapped;
    }
  }
  return error.io;
}

TarFormat detect_tar_format(std::span<const std::uint8_t, kTarBlockSize> block) {
  auto checksum = parse_octal_field(field_view(block, 148, 8));
  if (!checksum) return TarFormat::kUnknown;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlockSize; ++i) {
    std::uint8_t b = (i >= 148 && i < 156) ? std::uint8_t{' '} : block[i];
    unsigned_sum += b;
    signed_sum += static_cast<std::int8_t>(b);
  }
  if (*checksum != unsigned_sum && *checksum != static_cast<std::uint64_t>(signed_sum)) {
    return TarFormat::kUnknown;
  }
  std::string_view magic = field_view(block, 257, 6);
  std::string_view version = field_view(block, 263, 2);
  std::string_view trailer = field_view(block, 508, 4);
  using namespace std::string_view_literals;
  if (magic == "ustar\0"sv && trailer == "tar\0"sv) return TarFormat::kStar;
  if (magic == "ustar\0"sv) return TarFormat::kUstarOrPax;
  if (magic == "ustar "sv && version == " \0"sv) return TarFormat::kGnu;
  return TarFormat::kV7;
}

std::optional<std::int64_t> parse_tar_numeric(std::span<const std::uint8_t> field) {
  if (!field.empty() && (field[0] & 0x80) != 0) {
    const std::uint8_t invert = (field[0] & 0x40) != 0 ? 0xff : 0x00;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
      std::uint8_t c = field[i] ^ invert;
      if (i == 0) c &= 0x7f;
      if ((value >> 56) != 0) return std::nullopt;
      value = value << 8 | c;
    }
    if ((value >> 63) != 0) return std::nullopt;
    auto result = static_cast<std::int64_t>(value);
    return invert == 0xff ? ~result : result;
  }
  auto octal = parse_octal_field(
      std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
  if (!octal) return std::nullopt;
  return static_cast<std::int64_t>(*octal);
}

std::optional<std::int64_t> parse_go_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const std::uint64_t cap = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (cap - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(~magnitude + 1);
  return static_cast<std::int64_t>(magnitude);
}

Result<ArchiveMember, GoTarError> parse_tar_header(
    std::span<const std::uint8_t, kTarBlockSize> block) {
  TarFormat format = detect_tar_format(block);
  if (format == TarFormat::kUnknown) return unexpected(GoTarError::header());
  bool failed = false;
  auto numeric = [&](std::size_t offset, std::size_t length) -> std::int64_t {
    auto value = parse_tar_numeric(block.subspan(offset, length));
    if (!value) failed = true;
    return value.value_or(0);
  };
  ArchiveMember member;
  member.typeflag = static_cast<char>(block[156]);
  member.name = parse_string(field_view(block, 0, 100));
  member.size = numeric(124, 12);
  member.mode = numeric(100, 8);
  numeric(108, 8);   // uid
  numeric(116, 8);   // gid
  numeric(136, 12);  // mtime
  if (format != TarFormat::kV7) {
    numeric(329, 8);  // devmajor
    numeric(337, 8);  // devminor
    std::string prefix;
    if (format == TarFormat::kUstarOrPax) {
      prefix = parse_string(field_view(block, 345, 155));
    } else if (format == TarFormat::kStar) {
      prefix = parse_string(field_view(block, 345, 131));
      numeric(476, 12);
      numeric(488, 12);
    } else {
      bool times_failed = false;
      for (std::size_t offset : {std::size_t{345}, std::size_t{357}}) {
        if (block[offset] != 0 && !parse_tar_numeric(block.subspan(offset, 12))) {
          times_failed = true;
        }
      }
      if (times_failed) {
        // An old faulty writer put a USTAR prefix where GNU keeps its times.
        std::string candidate = parse_string(field_view(block, 345, 155));
        if (std::all_of(candidate.begin(), candidate.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
          prefix = std::move(candidate);
        }
      }
    }
    if (!prefix.empty()) member.name = prefix + "/" + member.name;
  }
  if (failed) return unexpected(GoTarError::header());
  return member;
}

Result<PaxRecords, GoTarError> parse_pax_records(std::string_view data) {
  PaxRecords records;
  std::vector<std::string_view> sparse_values;
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return unexpected(GoTarError::header());
    auto length = parse_go_decimal(data.substr(0, space));
    if (!length || *length < 5 || static_cast<std::uint64_t>(*length) > data.size()) {
      return unexpected(GoTarError::header());
    }
    auto body_end = static_cast<std::size_t>(*length);
    if (body_end <= space + 1) return unexpected(GoTarError::header());
    std::string_view record = data.substr(space + 1, body_end - space - 2);
    if (data[body_end - 1] != '\n') return unexpected(GoTarError::header());
    std::size_t equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) return unexpected(GoTarError::header());
    std::string_view key = record.substr(0, equals);
    std::string_view value = record.substr(equals + 1);
    bool value_checked = key == "path" || key == "linkpath" || key == "uname" || key == "gname";
    std::string_view checked = value_checked ? value : key;
    if (checked.find('\0') != std::string_view::npos) return unexpected(GoTarError::header());
    data.remove_prefix(body_end);
    if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
      bool even = sparse_values.size() % 2 == 0;
      if ((even && key != "GNU.sparse.offset") || (!even && key != "GNU.sparse.numbytes") ||
          value.find(',') != std::string_view::npos) {
        return unexpected(GoTarError::header());
      }
      sparse_values.push_back(value);
      continue;
    }
    records[std::string(key)] = std::string(value);
  }
  if (!sparse_values.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < sparse_values.size(); ++i) {
      if (i > 0) joined.push_back(',');
      joined.append(sparse_values[i]);
    }
    records["GNU.sparse.map"] = std::move(joined);
  }
  return records;
}

Result<void, GoTarError> merge_pax_records(ArchiveMember& member, const PaxRecords& records) {
  for (const auto& [key, value] : records) {
    if (value.empty()) continue;
    bool ok = true;
    if (key == "path") {
      member.name = value;
    } else if (key == "size") {
      auto size = parse_go_decimal(value);
      ok = size.has_value();
      if (ok) member.size = *size;
    } else if (key == "uid" || key == "gid") {
      ok = parse_go_decimal(value).has_value();
    } else if (key == "atime" || key == "ctime" || key == "mtime") {
      ok = valid_pax_time(value);
    }
    if (!ok) return unexpected(GoTarError::header());
  }
  return {};
}

Result<void, GoTarError> GoTarReader::read_block(std::array<std::uint8_t, kTarBlockSize>& block) {
  std::size_t got = 0;
  while (got < block.size()) {
    auto n = source_->read(std::span<std::uint8_t>(block).subspan(got));
    if (!n) return unexpected(GoTarError::from(std::move(n).error()));
    if (*n == 0) {
      return unexpected(got == 0 ? GoTarError::eof() : GoTarError::unexpected_eof());
    }
    got += *n;
  }
  return {};
}

Result<void, GoTarError> GoTarReader::skip(std::int64_t count, bool eof_is_end) {
  std::array<std::uint8_t, 4096> scratch{};
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, scratch.size()));
    auto n = source_->read(std::span<std::uint8_t>(scratch.data(), want));
    if (!n) return unexpected(GoTarError::from(std::move(n).error()));
    if (*n == 0) return unexpected(eof_is_end ? GoTarError::eof() : GoTarError::unexpected_eof());
    count -= static_cast<std::int64_t>(*n);
  }
  return {};
}

Result<void, GoTarError> GoTarReader::handle_regular_file(std::int64_t size, char typeflag) {
  std::int64_t data = is_header_only_type(typeflag) ? 0 : size;
  if (data < 0) return unexpected(GoTarError::header());
  padding_ = (-data) & static_cast<std::int64_t>(kTarBlockSize - 1);
  remaining_ = data;
  sparse_.reset();
  return {};
}

Result<std::string, GoTarError> GoTarReader::read_special_file() {
  std::string data;
  std::array<std::uint8_t, 4096> chunk{};
  while (data.size() <= kTarMaxSpecialFile) {
    std::size_t want = std::min(chunk.size(), kTarMaxSpecialFile + 1 - data.size());
    auto [n, error] = read_data(std::span<std::uint8_t>(chunk.data(), want));
    data.append(reinterpret_cast<const char*>(chunk.data()), n);
    if (data.size() > kTarMaxSpecialFile) break;
    if (error) {
      if (error->kind == GoTarError::Kind::kEof) return data;
      return unexpected(std::move(*error));
    }
  }
  return unexpected(GoTarError::of(GoTarError::Kind::kFieldTooLong));
}

Result<std::optional<ArchiveMember>, GoTarError> GoTarReader::next() {
  if (sticky_) {
    if (sticky_->kind == GoTarError::Kind::kEof) return std::optional<ArchiveMember>();
    return unexpected(*sticky_);
  }
  auto member = next_inner();
  if (member) return member;
  sticky_ = member.error();
  if (sticky_->kind == GoTarError::Kind::kEof) return std::optional<ArchiveMember>();
  return member;
}

Result<std::optional<ArchiveMember>, GoTarError> GoTarReader::next_inner() {
  PaxRecords pax;
  std::string long_name;
  while (true) {
    TRY(skip(remaining_, false));
    remaining_ = 0;
    sparse_.reset();
    TRY(skip(padding_, true));
    padding_ = 0;
    TRY(read_block(block_));
    if (all_zero(block_)) {
      TRY(read_block(block_));
      if (all_zero(block_)) return unexpected(GoTarError::eof());
      return unexpected(GoTarError::header());
    }
    ArchiveMember member = TRY(parse_tar_header(block_));
    TRY(handle_regular_file(member.size, member.typeflag));
    switch (member.typeflag) {
      case 'x':
      case 'g': {
        std::string data = TRY(read_special_file());
        pax = TRY(parse_pax_records(data));
        if (member.typeflag == 'x') continue;
        (void)merge_pax_records(member, pax);
        return std::optional<ArchiveMember>(std::move(member));
      }
      case 'L': {
        std::string data = TRY(read_special_file());
        long_name = parse_string(data);
        continue;
      }
      case 'K':
        TRY(read_special_file());
        continue;
      default:
        break;
    }
    TRY(merge_pax_records(member, pax));
    if (!long_name.empty()) member.name = long_name;
    if (member.typeflag == '\0') member.typeflag = member.name.ends_with('/') ? '5' : '0';
    TRY(handle_regular_file(member.size, member.typeflag));
    TRY(handle_sparse_file(member, pax));
    return std::optional<ArchiveMember>(std::move(member));
  }
}

std::pair<std::size_t, std::optional<GoTarError>> GoTarReader::read_regular(
    std::span<std::uint8_t> out) {
  if (remaining_ <= 0) return {0, GoTarError::eof()};
  std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(out.size())));
  auto n = source_->read(out.first(want));
  if (!n) return {0, GoTarError::from(std::move(n).error())};
  if (*n == 0) return {0, GoTarError::unexpected_eof()};
  remaining_ -= static_cast<std::int64_t>(*n);
  if (remaining_ == 0) return {*n, GoTarError::eof()};
  return {*n, std::nullopt};
}

std::pair<std::size_t, std::optional<GoTarError>> GoTarReader::read_data(
    std::span<std::uint8_t> out) {
  if (sparse_) return read_sparse(out);
  return read_regular(out);
}

Result<std::size_t, StreamError> GoTarReader::read_with_byte_limit(std::uint64_t& limit,
                                                                   std::span<std::uint8_t> out) {
  if (limit == 0 || out.empty()) return 0;
  if (sticky_) {
    if (sticky_->kind == GoTarError::Kind::kEof) return 0;
    return unexpected(tar_error_as_stream_error(*sticky_));
  }
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size()));
  auto [n, error] = read_data(out.first(want));
  bool failed = error && error->kind != GoTarError::Kind::kEof;
  if (n > 0) {
    if (failed) sticky_ = *error;
    limit -= n;
    return n;
  }
  if (!failed) return 0;
  sticky_ = *error;
  return unexpected(tar_error_as_stream_error(*error));
}

}  // namespace quillbox::sync
