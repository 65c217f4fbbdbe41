#include "store/entries/entry_summaries.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

// Part of the key of every stored file: a new meaning of the records needs a new label.
constexpr std::string_view kFirstSummariesLabel = "quillbox/entry-summaries/v1";
constexpr std::string_view kSummariesLabel = "quillbox/entry-summaries/v2";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHeaderSize = 1 + kSaltSize;
// The sealed records follow the header and the nonce; the tag ends the file.
constexpr std::size_t kSealedStart = kHeaderSize + crypto::kAeadNonceSize;

// Little-endian numbers and length-prefixed texts, into a buffer wiped on release: in a vault
// with pseudonymized paths the names are secret.
class RecordWriter {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void text(std::string_view value) {
    u64(value.size());
    out_.append(as_bytes(value));
  }
  void bytes(ByteView value) { out_.append(value); }
  SecretBytes take() { return std::move(out_); }

 private:
  SecretBytes out_;
};

class RecordReader {
 public:
  explicit RecordReader(ByteView in) : in_(in) {}
  bool done() const { return at_ == in_.size(); }
  bool u8(std::uint8_t& value) {
    if (in_.size() - at_ < 1) return false;
    value = in_[at_++];
    return true;
  }
  bool u64(std::uint64_t& value) {
    if (in_.size() - at_ < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{in_[at_ + i]} << (8 * i);
    at_ += 8;
    return true;
  }
  bool i64(std::int64_t& value) {
    std::uint64_t raw = 0;
    if (!u64(raw)) return false;
    value = static_cast<std::int64_t>(raw);
    return true;
  }
  bool flag(bool& value) {
    std::uint8_t raw = 0;
    if (!u8(raw) || raw > 1) return false;
    value = raw == 1;
    return true;
  }
  // A text in place: where it starts and its length.
  bool text_span(std::size_t& at, std::size_t& size) {
    std::uint64_t length = 0;
    if (!u64(length) || length > in_.size() - at_) return false;
    at = at_;
    size = static_cast<std::size_t>(length);
    at_ += size;
    return true;
  }
  // A text into value, or only past it without one.
  bool text(std::string* value) {
    std::size_t at = 0;
    std::size_t size = 0;
    if (!text_span(at, size)) return false;
    if (value != nullptr) value->assign(reinterpret_cast<const char*>(in_.data() + at), size);
    return true;
  }
  bool skip(std::size_t size) {
    if (in_.size() - at_ < size) return false;
    at_ += size;
    return true;
  }
  std::size_t at() const { return at_; }
  std::string_view text_of(std::size_t at, std::size_t size) const {
    return {reinterpret_cast<const char*>(in_.data() + at), size};
  }
  bool bytes(std::span<std::uint8_t> value) {
    if (in_.size() - at_ < value.size()) return false;
    std::memcpy(value.data(), in_.data() + at_, value.size());
    at_ += value.size();
    return true;
  }
  // Whether count items of at least item_size bytes each can still follow.
  bool can_hold(std::uint64_t count, std::size_t item_size) const {
    return count <= (in_.size() - at_) / item_size;
  }

 private:
  ByteView in_;
  std::size_t at_ = 0;
};

void write_view(RecordWriter& w, const EntryView& view) {
  w.text(view.path);
  w.text(view.created);
  w.text(view.updated);
  w.u64(static_cast<std::uint64_t>(view.version));
  w.u8(view.expires_at ? 1 : 0);
  if (view.expires_at) w.text(*view.expires_at);
  w.u8(view.auto_rotate ? 1 : 0);
  w.u64(view.fields.size());
  for (const EntryViewField& field : view.fields) {
    w.text(field.name);
    w.u8(static_cast<std::uint8_t>(field.kind));
    w.u8(field.totp ? 1 : 0);
    if (field.totp) {
      w.text(field.totp->algorithm);
      w.u64(static_cast<std::uint64_t>(field.totp->digits));
      w.u64(static_cast<std::uint64_t>(field.totp->period));
    }
  }
}

// Reads a view into view, or only checks one without it: a record is checked whole when the
// file is opened and decoded when asked for. With kFields only the fields' names and kinds and
// auto_rotate are decoded, and with keep only the fields it keeps.
bool read_view(RecordReader& r, EntryView* view, EntryViewDetail detail = EntryViewDetail::kWhole,
               const EntryFieldFilter* keep = nullptr) {
  bool whole = view != nullptr && detail == EntryViewDetail::kWhole;
  auto text = [&](std::string EntryView::*member) {
    return r.text(whole ? &(view->*member) : nullptr);
  };
  std::int64_t version = 0;
  bool has_expiry = false;
  bool auto_rotate = false;
  std::uint64_t fields = 0;
  if (!text(&EntryView::path) || !text(&EntryView::created) || !text(&EntryView::updated) ||
      !r.i64(version) || !r.flag(has_expiry)) {
    return false;
  }
  if (has_expiry && !r.text(whole ? &view->expires_at.emplace() : nullptr)) return false;
  // A field takes at least its name's length, its kind and its TOTP flag.
  if (!r.flag(auto_rotate) || !r.u64(fields) || !r.can_hold(fields, 10)) return false;
  bool filtered = keep != nullptr && *keep;
  if (view != nullptr) {
    if (whole) view->version = version;
    view->auto_rotate = auto_rotate;
    view->fields.clear();
    if (!filtered) view->fields.reserve(fields);
  }
  for (std::uint64_t i = 0; i < fields; ++i) {
    std::size_t name_at = 0;
    std::size_t name_size = 0;
    std::uint8_t kind = 0;
    bool totp = false;
    if (!r.text_span(name_at, name_size) || !r.u8(kind) || !r.flag(totp)) return false;
    if (kind > static_cast<std::uint8_t>(core::FieldKind::kOther)) return false;
    core::TotpParams params;
    if (totp && (!r.text(whole ? &params.algorithm : nullptr) || !r.i64(params.digits) ||
                 !r.i64(params.period))) {
      return false;
    }
    if (view == nullptr) continue;
    std::string_view name = r.text_of(name_at, name_size);
    if (filtered && !(*keep)(name)) continue;
    EntryViewField& field = view->fields.emplace_back();
    field.name = name;
    field.kind = static_cast<core::FieldKind>(kind);
    if (totp && whole) field.totp = std::move(params);
  }
  return true;
}

void write_stamp(RecordWriter& w, const std::optional<FileStamp>& stamp) {
  w.u8(stamp ? 1 : 0);
  if (!stamp) return;
  w.u64(stamp->inode);
  w.u64(stamp->size);
  w.u64(static_cast<std::uint64_t>(stamp->modified_ns));
  w.u64(static_cast<std::uint64_t>(stamp->changed_ns));
}

bool read_stamp(RecordReader& r, std::optional<FileStamp>& stamp) {
  bool stamped = false;
  if (!r.flag(stamped)) return false;
  if (!stamped) return true;
  FileStamp& read = stamp.emplace();
  return r.u64(read.inode) && r.u64(read.size) && r.i64(read.modified_ns) && r.i64(read.changed_ns);
}

void write_record(RecordWriter& w, std::string_view relative, const EntrySummary& summary) {
  w.text(relative);
  w.text(summary.name);
  w.bytes(summary.digest);
  w.u64(summary.charge);
  write_stamp(w, summary.stamp);
  write_view(w, summary.view);
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::string summaries_display(const VaultStore& store) {
  return join_vault_path(store.root(), kEntrySummariesName);
}

// Open-addressed tables of the places of texts in a sequence, in one allocation: a listing
// looks thousands of paths up. A slot holds one more than a place (0: empty); of equal texts the
// first place is kept. text_of gives the text at a place; the places are far fewer than 2^32.
template <class TextOf>
std::vector<std::uint32_t> place_table(std::size_t count, const TextOf& text_of) {
  std::size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  std::vector<std::uint32_t> table(slots, 0);
  std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view text = text_of(i);
    std::size_t at = std::hash<std::string_view>{}(text)&mask;
    while (table[at] != 0 && text_of(table[at] - 1) != text) at = (at + 1) & mask;
    if (table[at] == 0) table[at] = static_cast<std::uint32_t>(i + 1);
  }
  return table;
}

template <class TextOf>
std::optional<std::size_t> find_place(std::span<const std::uint32_t> table, std::string_view text,
                                      const TextOf& text_of) {
  if (table.empty()) return std::nullopt;
  std::size_t mask = table.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(text)&mask; table[at] != 0;
       at = (at + 1) & mask) {
    if (text_of(table[at] - 1) == text) return table[at] - 1;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t stamp_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

FileStamp stamp_of(const struct stat& status) {
  return FileStamp{static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

std::optional<FileStamp> settled_stamp(const struct stat& status, std::int64_t listing_start_ns) {
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
  FileStamp stamp = stamp_of(status);
  std::int64_t latest = std::max(stamp.modified_ns, stamp.changed_ns);
  if (latest >= listing_start_ns - kStampSettleNs) return std::nullopt;
  return stamp;
}

EntrySummaries EntrySummaries::load(const VaultStore& store, const crypto::IdentityList& identity) {
  std::string display = summaries_display(store);
  auto fd = open_vault_file_at(store.root_fd(), kEntrySummariesName, display, store.ops());
  if (!fd) return {};
  auto read =
      read_fd_bounded(std::move(*fd), display, kEntrySummariesFileLimit, nullptr, store.ops());
  if (!read) return {};
  return open_sealed(std::move(read->bytes), identity).value_or(EntrySummaries{});
}

std::string_view EntrySummaries::text_at(std::size_t at, std::size_t size) const {
  return {reinterpret_cast<const char*>(records().data() + at), size};
}

std::string_view EntrySummaries::relative_of(const Stored& stored) const {
  return text_at(stored.relative_at, stored.relative_size);
}

const EntrySummaries::Stored* EntrySummaries::stored_at(std::string_view relative) const {
  std::optional<std::size_t> at =
      find_place(by_path_, relative, [&](std::size_t i) { return relative_of(stored_[i]); });
  if (!at || stored_[*at].dropped) return nullptr;
  return &stored_[*at];
}

bool EntrySummaries::made_from(const Stored& stored, std::string_view name,
                               const crypto::Sha256Digest& digest) const {
  return text_at(stored.name_at, stored.name_size) == name &&
         std::memcmp(records().data() + stored.digest_at, digest.data(), digest.size()) == 0;
}

EntrySummaries::Stored* EntrySummaries::stored_at(std::string_view relative) {
  return const_cast<Stored*>(std::as_const(*this).stored_at(relative));
}

EntrySummary EntrySummaries::decode(const Stored& stored) const {
  EntrySummary summary;
  summary.name = std::string(text_at(stored.name_at, stored.name_size));
  std::memcpy(summary.digest.data(), records().data() + stored.digest_at, summary.digest.size());
  summary.charge = stored.charge;
  summary.stamp = stored.stamp;
  RecordReader r(records().subspan(stored.view_at, stored.end - stored.view_at));
  (void)read_view(r, &summary.view);  // checked when the file was opened
  return summary;
}

KnownView EntrySummaries::known(const Stored& stored, EntryViewDetail detail,
                                const EntryFieldFilter* keep) const {
  KnownView known{stored.charge, {}};
  if (detail == EntryViewDetail::kNone) return known;
  RecordReader r(records().subspan(stored.view_at, stored.end - stored.view_at));
  (void)read_view(r, &known.view, detail, keep);
  return known;
}

KnownView EntrySummaries::known(const EntrySummary& summary, const EntryFieldFilter* keep) {
  KnownView known{summary.charge, summary.view};
  if (keep != nullptr && *keep) {
    std::erase_if(known.view.fields, [&](const EntryViewField& f) { return !(*keep)(f.name); });
  }
  return known;
}

std::optional<KnownView> EntrySummaries::match(std::string_view relative, std::string_view name,
                                               const crypto::Sha256Digest& digest,
                                               EntryViewDetail detail,
                                               const EntryFieldFilter* keep) const {
  if (auto it = recorded_.find(relative); it != recorded_.end()) {
    if (it->second.name != name || it->second.digest != digest) return std::nullopt;
    return known(it->second, keep);
  }
  const Stored* stored = stored_at(relative);
  if (stored == nullptr || !made_from(*stored, name, digest)) return std::nullopt;
  return known(*stored, detail, keep);
}

std::optional<KnownView> EntrySummaries::match_stamp(std::string_view relative,
                                                     std::string_view name, const FileStamp& stamp,
                                                     EntryViewDetail detail,
                                                     const EntryFieldFilter* keep) const {
  if (auto it = recorded_.find(relative); it != recorded_.end()) {
    if (it->second.name != name || it->second.stamp != stamp) return std::nullopt;
    return known(it->second, keep);
  }
  const Stored* stored = stored_at(relative);
  if (stored == nullptr || stored->stamp != stamp ||
      text_at(stored->name_at, stored->name_size) != name) {
    return std::nullopt;
  }
  return known(*stored, detail, keep);
}

void EntrySummaries::restamp(std::string_view relative, std::string_view name,
                             const crypto::Sha256Digest& digest, const FileStamp& stamp) {
  if (auto it = recorded_.find(relative); it != recorded_.end()) {
    EntrySummary& summary = it->second;
    if (summary.name != name || summary.digest != digest || summary.stamp == stamp) return;
    summary.stamp = stamp;
    changed_ = true;
    return;
  }
  Stored* stored = stored_at(relative);
  if (stored == nullptr || stored->stamp == stamp || !made_from(*stored, name, digest)) return;
  stored->stamp = stamp;
  changed_ = true;
}

void EntrySummaries::record(std::string relative, EntrySummary summary) {
  if (auto it = recorded_.find(relative); it != recorded_.end()) {
    if (it->second == summary) return;
    it->second = std::move(summary);
    changed_ = true;
    return;
  }
  if (const Stored* stored = stored_at(relative); stored != nullptr && decode(*stored) == summary) {
    return;
  }
  recorded_.insert_or_assign(std::move(relative), std::move(summary));
  changed_ = true;
}

void EntrySummaries::keep_only(std::span<const std::string_view> relatives) {
  auto relative_at = [&](std::size_t i) { return relatives[i]; };
  std::vector<std::uint32_t> table = place_table(relatives.size(), relative_at);
  auto kept = [&](std::string_view relative) {
    return find_place(table, relative, relative_at).has_value();
  };
  for (Stored& stored : stored_) {
    if (stored.dropped || kept(relative_of(stored))) continue;
    stored.dropped = true;
    ++dropped_;
    changed_ = true;
  }
  changed_ = std::erase_if(recorded_, [&](const auto& item) { return !kept(item.first); }) != 0 ||
             changed_;
}

std::map<std::string, EntrySummary, std::less<>> EntrySummaries::items() const {
  std::map<std::string, EntrySummary, std::less<>> items;
  for (const Stored& stored : stored_) {
    if (!stored.dropped) items.emplace(relative_of(stored), decode(stored));
  }
  for (const auto& [relative, summary] : recorded_) items.insert_or_assign(relative, summary);
  return items;
}

void EntrySummaries::save(const VaultStore& store, const crypto::IdentityList& identity,
                          crypto::RandomSource& random) {
  if (!changed_) return;
  std::optional<Bytes> file = seal(identity, random);
  if (!file || file->size() > kEntrySummariesFileLimit) return;
  auto written =
      write_store_file_atomic(summaries_display(store), *file, store.root_fd(), false, store.ops());
  if (written) changed_ = false;
}

std::optional<Bytes> EntrySummaries::seal(const crypto::IdentityList& identity,
                                          crypto::RandomSource& random) const {
  // The opened records that stay are written as they were read; both lists are ordered by path.
  std::vector<const Stored*> kept;
  for (const Stored& stored : stored_) {
    if (!stored.dropped && !recorded_.contains(relative_of(stored))) kept.push_back(&stored);
  }
  RecordWriter w;
  w.u64(kept.size() + recorded_.size());
  auto next_kept = kept.begin();
  // A kept record is copied as it was read but for its stamp, which may be new (or absent from
  // a record of the first format).
  auto write_kept_before = [&](const std::string* relative) {
    for (; next_kept != kept.end() && (relative == nullptr || relative_of(**next_kept) < *relative);
         ++next_kept) {
      const Stored& record = **next_kept;
      w.bytes(records().subspan(record.start, record.stamp_at - record.start));
      write_stamp(w, record.stamp);
      w.bytes(records().subspan(record.view_at, record.end - record.view_at));
    }
  };
  for (const auto& [relative, summary] : recorded_) {
    write_kept_before(&relative);
    write_record(w, relative, summary);
  }
  write_kept_before(nullptr);
  SecretBytes plaintext = w.take();

  Bytes file(kSealedStart + plaintext.size() + crypto::kAeadTagSize);
  file[0] = kEntrySummariesFormat;
  auto salt = std::span(file).subspan(1, kSaltSize);
  auto nonce = std::span(file).subspan(kHeaderSize, crypto::kAeadNonceSize);
  if (!random.fill(salt) || !random.fill(nonce)) return std::nullopt;
  SecretBytes key = crypto::identity_list_key(identity, salt, kSummariesLabel);
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span());
  if (!aead || !aead->seal(nonce, plaintext.span(), std::span(file).first(kHeaderSize),
                           std::span(file).subspan(kSealedStart))) {
    return std::nullopt;
  }
  return file;
}

std::optional<EntrySummaries> EntrySummaries::open(ByteView file,
                                                   const crypto::IdentityList& identity) {
  return open_sealed(SecretBytes(file), identity);
}

ByteView EntrySummaries::records() const {
  if (opened_.empty()) return {};
  return opened_.span().subspan(kSealedStart, opened_.size() - kSealedStart - crypto::kAeadTagSize);
}

std::optional<EntrySummaries> EntrySummaries::open_sealed(SecretBytes sealed,
                                                          const crypto::IdentityList& identity) {
  ByteView file = sealed.span();
  if (file.size() < kSealedStart + crypto::kAeadTagSize ||
      (file[0] != kEntrySummariesFormat && file[0] != kEntrySummariesFirstFormat)) {
    return std::nullopt;
  }
  bool stamped = file[0] == kEntrySummariesFormat;
  SecretBytes key = crypto::identity_list_key(identity, file.subspan(1, kSaltSize),
                                              stamped ? kSummariesLabel : kFirstSummariesLabel);
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span());
  if (!aead) return std::nullopt;
  // Opened where it lies, over the ciphertext: a large vault's file is megabytes.
  std::size_t size = file.size() - kSealedStart - crypto::kAeadTagSize;
  if (!aead->open(file.subspan(kHeaderSize, crypto::kAeadNonceSize), file.subspan(kSealedStart),
                  file.first(kHeaderSize), sealed.span().subspan(kSealedStart, size))) {
    return std::nullopt;
  }

  EntrySummaries summaries;
  summaries.opened_ = std::move(sealed);
  RecordReader r(summaries.records());
  std::uint64_t count = 0;
  // A record takes at least two lengths, a digest, a charge and a view's fixed part.
  constexpr std::size_t kSmallestRecord = 8 + 8 + 32 + 8 + 8 * 4 + 3;
  if (!r.u64(count) || !r.can_hold(count, kSmallestRecord + (stamped ? 1 : 0))) {
    return std::nullopt;
  }
  std::vector<Stored>& stored = summaries.stored_;
  stored.reserve(static_cast<std::size_t>(count));
  bool ordered = true;
  for (std::uint64_t i = 0; i < count; ++i) {
    Stored item;
    item.start = r.at();
    if (!r.text_span(item.relative_at, item.relative_size) ||
        !r.text_span(item.name_at, item.name_size)) {
      return std::nullopt;
    }
    item.digest_at = r.at();
    if (!r.skip(crypto::Sha256Digest{}.size()) || !r.u64(item.charge)) return std::nullopt;
    item.stamp_at = r.at();
    if (stamped && !read_stamp(r, item.stamp)) return std::nullopt;
    item.view_at = r.at();
    if (!read_view(r, nullptr)) return std::nullopt;
    item.end = r.at();
    ordered = ordered && (stored.empty() ||
                          summaries.relative_of(stored.back()) < summaries.relative_of(item));
    stored.push_back(item);
  }
  // Not as this program writes them: a file that is not ordered by path counts as damaged.
  if (!r.done() || !ordered) return std::nullopt;
  // Places must fit the table's slots; a file holds far fewer records.
  if (stored.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
  summaries.by_path_ =
      place_table(stored.size(), [&](std::size_t i) { return summaries.relative_of(stored[i]); });
  return summaries;
}

}  // namespace quillbox::store
