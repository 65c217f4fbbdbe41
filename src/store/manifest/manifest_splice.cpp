#include "store/manifest/manifest_splice.hpp"

#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace quillbox::store {
namespace {

// The place of the first quote, backslash, control byte or non-ASCII byte at or after i: the
// bytes a plain string scan must look at one by one. Sixteen bytes at a time where the processor
// has the vector compares x86-64 always has, eight at a time otherwise.
std::size_t next_special_byte(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A signed compare: bytes from 0x80 up read as negative, so "below a space" takes them too.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(special); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, text.data() + i, sizeof v);
    std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHighs;
    if ((has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | below_space | (v & kHighs)) !=
        0) {
      break;
    }
  }
#endif
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return i;
}

// Reads the writer's own form and nothing else; every method fails rather than guess.
class CanonicalScanner {
 public:
  explicit CanonicalScanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }

  // Sized at compile time, so that the comparison of each short literal is inlined: one of
  // eight to sixteen bytes is two overlapping eight-byte words (the compiler calls memcmp for
  // such sizes otherwise, and a record holds two of them).
  template <std::size_t N>
  bool literal(const char (&expected)[N]) {
    constexpr std::size_t kSize = N - 1;
    if (text_.size() - pos_ < kSize) return false;
    const char* at = text_.data() + pos_;
    bool same = false;
    if constexpr (kSize > 8 && kSize <= 16) {
      same = word_at(at) == word_at(expected) &&
             word_at(at + kSize - 8) == word_at(expected + kSize - 8);
    } else {
      same = std::memcmp(at, expected, kSize) == 0;
    }
    if (!same) return false;
    pos_ += kSize;
    return true;
  }

  // A string the writer would write unchanged: no escape, no control byte, valid UTF-8.
  std::optional<std::string_view> string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    std::size_t start = pos_ + 1;
    std::size_t i = start;
    bool ascii = true;
    for (;; ++i) {
      i = next_special_byte(text_, i);
      if (i == text_.size()) return std::nullopt;
      auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return std::nullopt;
      ascii = false;  // c >= 0x80
    }
    std::string_view inner = text_.substr(start, i - start);
    if (!ascii && !is_valid_utf8(inner)) return std::nullopt;
    pos_ = i + 1;
    return inner;
  }

  // Digits without a leading zero (other than "0" itself) that fit 64 bits.
  std::optional<std::uint64_t> number() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

 private:
  static std::uint64_t word_at(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A run of stored members copied as they are, or the edit written in their place.
struct StoredRun {
  std::size_t begin;
  std::size_t end;
};
using Piece = std::variant<StoredRun, ManifestEdits::const_iterator>;

// The pieces of the new "entries" in order: runs of stored members the edits leave alone, each
// as one span of the text, and the edits' new records between them.
class MergePlan {
 public:
  explicit MergePlan(const ManifestEdits& edits) : next_(edits.begin()), end_(edits.end()) {}

  // The stored member of `name` spans [begin, end) of the text.
  void stored(std::string_view name, std::size_t begin, std::size_t end) {
    bool replaced = false;
    while (next_ != end_ && std::string_view(next_->first) <= name) {
      replaced = replaced || next_->first == name;
      take_edit();
    }
    if (replaced) return;
    if (run_ && run_->end + 1 == begin) {
      run_->end = end;  // the next member after a comma
    } else {
      close_run();
      run_ = StoredRun{begin, end};
    }
    ++count_;
  }

  std::vector<Piece> finish() {
    while (next_ != end_) take_edit();
    close_run();
    return std::move(pieces_);
  }
  std::size_t count() const { return count_; }

 private:
  void take_edit() {
    if (next_->second) {
      close_run();
      pieces_.emplace_back(next_);
      ++count_;
    }
    ++next_;
  }
  void close_run() {
    if (run_) pieces_.emplace_back(*run_);
    run_.reset();
  }

  ManifestEdits::const_iterator next_;
  ManifestEdits::const_iterator end_;
  std::optional<StoredRun> run_;
  std::vector<Piece> pieces_;
  std::size_t count_ = 0;
};

// The stored members and the end of "entries"; false when either is not in the writer's form or
// the reader's bounds are passed.
bool plan_records(CanonicalScanner& s, MergePlan& plan) {
  if (s.literal("}")) return true;
  std::string_view previous;
  std::size_t count = 0;
  std::uint64_t name_bytes = 0;
  for (bool first = true;; first = false) {
    std::size_t begin = s.position();
    std::optional<std::string_view> name = s.string();
    if (!name || (!first && *name <= previous) || !s.literal(":")) return false;
    name_bytes += name->size();
    if (++count > kManifestEntryLimit || name_bytes > kManifestNameBytesLimit) return false;
    if (!s.literal("{\"sha256\":") || !s.string() || !s.literal(",\"size\":") || !s.number() ||
        !s.literal(",\"mtime\":") || !s.string() || !s.literal("}")) {
      return false;
    }
    plan.stored(*name, begin, s.position());
    previous = *name;
    if (s.literal("}")) return true;
    if (!s.literal(",")) return false;
  }
}

std::size_t text_bound(std::string_view text) { return 6 * text.size() + 3; }

void append(SecretBytes& out, std::size_t& at, std::string_view text) {
  std::memcpy(out.data() + at, text.data(), text.size());
  at += text.size();
}

}  // namespace

std::optional<SplicedManifest> splice_manifest_json(std::string_view text,
                                                    const ManifestEdits& edits,
                                                    std::string_view updated, SecretBytes storage) {
  CanonicalScanner s(text);
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> generation;
  std::optional<std::string_view> created;
  bool header = s.literal("{\"version\":") && (version = s.number()) && *version != 0 &&
                s.literal(",\"generation\":") && (generation = s.number()) &&
                s.literal(",\"created\":") && (created = s.string()) &&
                s.literal(",\"updated\":") && s.string() && s.literal(",\"entries\":{");
  if (!header) return std::nullopt;
  MergePlan plan(edits);
  if (!plan_records(s, plan) || !s.literal("}") || !s.at_end()) return std::nullopt;
  std::vector<Piece> pieces = plan.finish();

  // The header and the new records come from the writer; the stored runs are copied, which gives
  // the same bytes, as the scan took only strings the writer leaves unchanged.
  std::size_t bound = 128 + text_bound(*created) + text_bound(updated);
  for (const auto& [name, entry] : edits) {
    if (entry)
      bound += 64 + text_bound(name) + text_bound(entry->sha256) + text_bound(entry->mtime);
  }
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(bound);
  [[maybe_unused]] const std::size_t capacity = w.capacity();
  w.begin_object();
  w.key("version");
  w.unsigned_integer(*version);
  w.key("generation");
  w.unsigned_integer(*generation + 1);
  w.key("created");
  w.string(*created);
  w.key("updated");
  w.string(updated);
  w.key("entries");
  w.begin_object();
  const std::size_t head_size = w.buffer().size();
  std::vector<StoredRun> written;  // each new record's span of the writer's buffer
  std::size_t size = head_size + 2;
  for (const Piece& piece : pieces) {
    if (const auto* run = std::get_if<StoredRun>(&piece)) {
      size += run->end - run->begin;
    } else {
      auto edit = std::get<ManifestEdits::const_iterator>(piece);
      // The writer puts a comma before every record after the first; it is not the record's.
      std::size_t begin = w.buffer().size() + (written.empty() ? 0 : 1);
      write_manifest_record(w, edit->first, *edit->second);
      written.push_back({begin, w.buffer().size()});
      size += written.back().end - begin;
    }
  }
  if (!pieces.empty()) size += pieces.size() - 1;
  // Invariant: the bound held, so the writer's text never moved and left no copy behind.
  assert(w.capacity() == capacity);

  SecretBytes out = std::move(storage);
  out.resize_for_overwrite(size);
  std::size_t at = 0;
  std::string_view buffer = w.buffer();
  append(out, at, buffer.substr(0, head_size));
  std::size_t next_written = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) append(out, at, ",");
    if (const auto* run = std::get_if<StoredRun>(&pieces[i])) {
      append(out, at, text.substr(run->begin, run->end - run->begin));
    } else {
      const StoredRun& record = written[next_written++];
      append(out, at, buffer.substr(record.begin, record.end - record.begin));
    }
  }
  append(out, at, "}}");
  // The writer held new names and digests: wiped with it.
  (void)w.take_secret_bytes();
  return SplicedManifest{std::move(out), plan.count()};
}

}  // namespace quillbox::store
