#include "store/manifest/manifest_splice.hpp"

#include <cassert>
#include <charconv>
#include <cstdint>

#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace quillbox::store {
namespace {

// Reads the writer's own form and nothing else; every method fails rather than guess.
class CanonicalScanner {
 public:
  explicit CanonicalScanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  std::string_view since(std::size_t start) const { return text_.substr(start, pos_ - start); }

  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // A string the writer would write unchanged: no escape, no control byte, valid UTF-8.
  std::optional<std::string_view> string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = text_.substr(pos_ + 1, close - pos_ - 1);
    for (char c : inner) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    if (!is_valid_utf8(inner)) return std::nullopt;
    pos_ = close + 1;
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
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::size_t text_bound(std::string_view text) { return 6 * text.size() + 3; }

// Merges the stored records, read one by one, with the edits, writing the result.
class RecordMerge {
 public:
  RecordMerge(json::JsonWriter& w, const ManifestEdits& edits)
      : w_(w), next_(edits.begin()), end_(edits.end()) {}

  void stored(std::string_view name, std::string_view record) {
    while (next_ != end_ && std::string_view(next_->first) < name) write_edit();
    if (next_ != end_ && next_->first == name) {
      write_edit();
      return;
    }
    w_.key(name);
    w_.raw_value(record);
    ++count_;
  }

  std::size_t finish() {
    while (next_ != end_) write_edit();
    return count_;
  }

 private:
  void write_edit() {
    if (next_->second) {
      write_manifest_record(w_, next_->first, *next_->second);
      ++count_;
    }
    ++next_;
  }

  json::JsonWriter& w_;
  ManifestEdits::const_iterator next_;
  ManifestEdits::const_iterator end_;
  std::size_t count_ = 0;
};

// The stored records and the end of the text; false when either is not in the writer's form or
// the reader's bounds are passed.
bool merge_records(CanonicalScanner& s, RecordMerge& merge) {
  if (s.literal("}")) return true;
  std::string_view previous;
  std::size_t count = 0;
  std::uint64_t name_bytes = 0;
  for (bool first = true;; first = false) {
    std::optional<std::string_view> name = s.string();
    if (!name || (!first && *name <= previous) || !s.literal(":")) return false;
    name_bytes += name->size();
    if (++count > kManifestEntryLimit || name_bytes > kManifestNameBytesLimit) return false;
    std::size_t start = s.position();
    if (!s.literal("{\"sha256\":") || !s.string() || !s.literal(",\"size\":") || !s.number() ||
        !s.literal(",\"mtime\":") || !s.string() || !s.literal("}")) {
      return false;
    }
    merge.stored(*name, s.since(start));
    previous = *name;
    if (s.literal("}")) return true;
    if (!s.literal(",")) return false;
  }
}

}  // namespace

std::optional<SplicedManifest> splice_manifest_json(std::string_view text,
                                                    const ManifestEdits& edits,
                                                    std::string_view updated) {
  std::size_t bound = text.size() + text_bound(updated) + 64;
  for (const auto& [name, entry] : edits) {
    if (entry)
      bound += 64 + text_bound(name) + text_bound(entry->sha256) + text_bound(entry->mtime);
  }
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(bound);
  [[maybe_unused]] const std::size_t capacity = w.capacity();

  CanonicalScanner s(text);
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> generation;
  std::optional<std::string_view> created;
  bool header = s.literal("{\"version\":") && (version = s.number()) && *version != 0 &&
                s.literal(",\"generation\":") && (generation = s.number()) &&
                s.literal(",\"created\":") && (created = s.string()) &&
                s.literal(",\"updated\":") && s.string() && s.literal(",\"entries\":{");
  if (!header) return std::nullopt;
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
  RecordMerge merge(w, edits);
  bool taken = merge_records(s, merge) && s.literal("}") && s.at_end();
  std::size_t count = merge.finish();
  w.end_object();
  w.end_object();
  // Invariant: the bound held, so the text never moved and left no copy behind.
  assert(w.capacity() == capacity);
  SecretBytes spliced = w.take_secret_bytes();
  if (!taken) return std::nullopt;
  return SplicedManifest{std::move(spliced), count};
}

}  // namespace quillbox::store
