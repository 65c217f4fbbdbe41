#include "store/entries/entry_summaries.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "crypto/aead.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

// Part of the key of every stored file: a new meaning of the records needs a new label.
constexpr std::string_view kSummariesLabel = "quillbox/entry-summaries/v1";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHeaderSize = 1 + kSaltSize;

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
  bool text(std::string& value) {
    std::uint64_t size = 0;
    if (!u64(size) || size > in_.size() - at_) return false;
    value.assign(reinterpret_cast<const char*>(in_.data() + at_), size);
    at_ += size;
    return true;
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

bool read_view(RecordReader& r, EntryView& view) {
  bool has_expiry = false;
  std::uint64_t fields = 0;
  if (!r.text(view.path) || !r.text(view.created) || !r.text(view.updated) ||
      !r.i64(view.version) || !r.flag(has_expiry)) {
    return false;
  }
  if (has_expiry && !r.text(view.expires_at.emplace())) return false;
  // A field takes at least its name's length, its kind and its TOTP flag.
  if (!r.flag(view.auto_rotate) || !r.u64(fields) || !r.can_hold(fields, 10)) return false;
  view.fields.resize(fields);
  for (EntryViewField& field : view.fields) {
    std::uint8_t kind = 0;
    bool totp = false;
    if (!r.text(field.name) || !r.u8(kind) || !r.flag(totp)) return false;
    if (kind > static_cast<std::uint8_t>(core::FieldKind::kOther)) return false;
    field.kind = static_cast<core::FieldKind>(kind);
    if (totp && (!r.text(field.totp.emplace().algorithm) || !r.i64(field.totp->digits) ||
                 !r.i64(field.totp->period))) {
      return false;
    }
  }
  return true;
}

std::optional<std::map<std::string, EntrySummary, std::less<>>> read_records(ByteView plaintext) {
  RecordReader r(plaintext);
  std::uint64_t count = 0;
  // A record takes at least two lengths, a digest, a charge and a view's fixed part.
  constexpr std::size_t kSmallestRecord = 8 + 8 + 32 + 8 + 8 * 4 + 3;
  if (!r.u64(count) || !r.can_hold(count, kSmallestRecord)) return std::nullopt;
  std::map<std::string, EntrySummary, std::less<>> items;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string relative;
    EntrySummary summary;
    if (!r.text(relative) || !r.text(summary.name) || !r.bytes(summary.digest) ||
        !r.u64(summary.charge) || !read_view(r, summary.view)) {
      return std::nullopt;
    }
    items.insert_or_assign(std::move(relative), std::move(summary));
  }
  if (!r.done()) return std::nullopt;
  return items;
}

std::string summaries_display(const VaultStore& store) {
  return join_vault_path(store.root(), kEntrySummariesName);
}

}  // namespace

EntrySummaries EntrySummaries::load(const VaultStore& store, const crypto::IdentityList& identity) {
  std::string display = summaries_display(store);
  auto fd = open_vault_file_at(store.root_fd(), kEntrySummariesName, display, store.ops());
  if (!fd) return {};
  auto read =
      read_fd_bounded(std::move(*fd), display, kEntrySummariesFileLimit, nullptr, store.ops());
  if (!read) return {};
  return open(read->bytes.span(), identity).value_or(EntrySummaries{});
}

const EntrySummary* EntrySummaries::match(std::string_view relative, std::string_view name,
                                          const crypto::Sha256Digest& digest) const {
  auto it = items_.find(relative);
  if (it == items_.end() || it->second.name != name || it->second.digest != digest) return nullptr;
  return &it->second;
}

void EntrySummaries::record(std::string relative, EntrySummary summary) {
  auto it = items_.find(relative);
  if (it != items_.end() && it->second == summary) return;
  items_.insert_or_assign(std::move(relative), std::move(summary));
  changed_ = true;
}

void EntrySummaries::keep_only(const std::set<std::string, std::less<>>& relatives) {
  std::size_t before = items_.size();
  std::erase_if(items_, [&](const auto& item) { return !relatives.contains(item.first); });
  changed_ = changed_ || items_.size() != before;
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
  RecordWriter w;
  w.u64(items_.size());
  for (const auto& [relative, summary] : items_) {
    w.text(relative);
    w.text(summary.name);
    w.bytes(summary.digest);
    w.u64(summary.charge);
    write_view(w, summary.view);
  }
  SecretBytes plaintext = w.take();

  Bytes file(kHeaderSize + crypto::kAeadNonceSize + plaintext.size() + crypto::kAeadTagSize);
  file[0] = kEntrySummariesFormat;
  auto salt = std::span(file).subspan(1, kSaltSize);
  auto nonce = std::span(file).subspan(kHeaderSize, crypto::kAeadNonceSize);
  if (!random.fill(salt) || !random.fill(nonce)) return std::nullopt;
  SecretBytes key = crypto::identity_list_key(identity, salt, kSummariesLabel);
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span());
  if (!aead || !aead->seal(nonce, plaintext.span(), std::span(file).first(kHeaderSize),
                           std::span(file).subspan(kHeaderSize + crypto::kAeadNonceSize))) {
    return std::nullopt;
  }
  return file;
}

std::optional<EntrySummaries> EntrySummaries::open(ByteView file,
                                                   const crypto::IdentityList& identity) {
  constexpr std::size_t kSealedStart = kHeaderSize + crypto::kAeadNonceSize;
  if (file.size() < kSealedStart + crypto::kAeadTagSize || file[0] != kEntrySummariesFormat) {
    return std::nullopt;
  }
  SecretBytes key =
      crypto::identity_list_key(identity, file.subspan(1, kSaltSize), kSummariesLabel);
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span());
  if (!aead) return std::nullopt;
  auto plaintext = aead->open(file.subspan(kHeaderSize, crypto::kAeadNonceSize),
                              file.subspan(kSealedStart), file.first(kHeaderSize));
  if (!plaintext) return std::nullopt;
  auto items = read_records(plaintext->span());
  if (!items) return std::nullopt;
  EntrySummaries summaries;
  summaries.items_ = std::move(*items);
  return summaries;
}

}  // namespace quillbox::store
