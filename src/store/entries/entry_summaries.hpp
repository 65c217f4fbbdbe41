// ".entry-summaries": this device's cache of what listings read from each entry file,
// so that `list` and `find` decrypt only the files that changed since.
//
// For each entry file a listing decrypted, keyed by its path beneath the vault root: the logical
// name it was read for, the SHA-256 of its bytes, the units its text charged to a read budget and
// its view, and, once a listing has seen the file settled, its stamp (inode, size, modification
// and change times). A listing takes the view from here when the file's status is the recorded
// stamp, or when the file's digest is the recorded one; otherwise it decrypts the file, so a
// changed, replaced or damaged file is reported as it would be without the cache. Only
// successful reads are recorded.
//
// A stamp stands for the bytes only because every change to a file moves its change time to the
// present, which no caller can set back: a stamp is recorded only when both its times lie more
// than kStampSettleNs before the listing began (settled_stamp), so a later change, even within
// the file system's timestamp granularity, gives another stamp.
//
// The file is sealed with ChaCha20-Poly1305 under a key derived from the whole identity list
// (crypto/age/identity_secrets.hpp), so only this vault's identity can have written it, and a
// file that does not open (another identity, damage, a later format) reads as empty. Like
// ".search-index" it is no path a commit stages, and writing it is best effort: a failure only
// costs the next listing its decryptions. docs/formats/entry-summaries.md has the layout.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "store/entries/entry_view.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kEntrySummariesName = ".entry-summaries";
inline constexpr std::uint8_t kEntrySummariesFormat = 2;
// The first format, whose records hold no stamps; still read.
inline constexpr std::uint8_t kEntrySummariesFirstFormat = 1;
// Far above what 100000 entries take; a larger file is not read.
inline constexpr std::uint64_t kEntrySummariesFileLimit = 67108864;

// What the file system said of an entry file before its bytes were read.
struct FileStamp {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// How long before a listing starts a file must have last changed for its stamp to be recorded:
// far more than any file system's timestamp granularity (two seconds at the coarsest) and the
// lag of the kernel's coarse clock behind the system clock.
inline constexpr std::int64_t kStampSettleNs = 3'000'000'000;

// The system clock in nanoseconds, as a listing reads it before any file's status.
std::int64_t stamp_clock_ns();

// The stamp of a regular file whose status was read after listing_start_ns, when both its times
// lie more than kStampSettleNs before it; nothing otherwise (a file changed since, or stamped in
// the future by a clock set back).
std::optional<FileStamp> settled_stamp(const struct stat& status, std::int64_t listing_start_ns);
// The stamp a status gives, settled or not, to compare with a recorded one.
FileStamp stamp_of(const struct stat& status);

struct EntrySummary {
  std::string name;  // the logical name the file was read for
  crypto::Sha256Digest digest{};
  std::uint64_t charge = 0;  // reserve_total units of the read
  EntryView view;
  std::optional<FileStamp> stamp =
      std::nullopt;  // of the file whose bytes these were, once settled

  friend bool operator==(const EntrySummary&, const EntrySummary&) = default;
};

// What a summary gives a listing for a file whose bytes are the ones it was made from.
struct KnownView {
  std::uint64_t charge = 0;
  EntryView view;
};

class EntrySummaries {
 public:
  // The stored summaries; an absent, unreadable or unopenable file gives none.
  static EntrySummaries load(const VaultStore& store, const crypto::IdentityList& identity);

  // The charge and view of the file at relative when it was read for name from exactly these
  // bytes. Several threads may ask at once while none records, forgets or saves.
  // With keep, the view holds only the fields it keeps.
  std::optional<KnownView> match(std::string_view relative, std::string_view name,
                                 const crypto::Sha256Digest& digest,
                                 EntryViewDetail detail = EntryViewDetail::kWhole,
                                 const EntryFieldFilter* keep = nullptr) const;

  // match for a file whose status gave stamp: the summary at relative made for name, when the
  // stamp recorded with it is this one. Thread-safety as match.
  std::optional<KnownView> match_stamp(std::string_view relative, std::string_view name,
                                       const FileStamp& stamp,
                                       EntryViewDetail detail = EntryViewDetail::kWhole,
                                       const EntryFieldFilter* keep = nullptr) const;

  void record(std::string relative, EntrySummary summary);
  // Records stamp with the summary at relative, when it was made for name from bytes of digest
  // (read after a status that gave a settled stamp); nothing else changes.
  void restamp(std::string_view relative, std::string_view name, const crypto::Sha256Digest& digest,
               const FileStamp& stamp);
  // Forgets the files not among relatives (those the vault no longer holds).
  void keep_only(std::span<const std::string_view> relatives);

  // Every summary, by path beneath the root.
  std::map<std::string, EntrySummary, std::less<>> items() const;
  bool changed() const { return changed_; }
  // No more files than this have a summary (a path recorded anew may also be among those read
  // from the file).
  std::size_t summarised_at_most() const { return stored_.size() - dropped_ + recorded_.size(); }

  // Replaces the file when something changed since load; every failure is dropped.
  void save(const VaultStore& store, const crypto::IdentityList& identity,
            crypto::RandomSource& random = crypto::system_random());

  // The file's bytes and back (exposed for tests); nothing when the bytes do not open.
  std::optional<Bytes> seal(const crypto::IdentityList& identity,
                            crypto::RandomSource& random) const;
  static std::optional<EntrySummaries> open(ByteView file, const crypto::IdentityList& identity);

 private:
  // A record of the opened file, read where it lies: offsets into opened_.
  struct Stored {
    std::size_t start = 0;  // the record's first byte
    std::size_t relative_at = 0;
    std::size_t relative_size = 0;
    std::size_t name_at = 0;
    std::size_t name_size = 0;
    std::size_t digest_at = 0;
    std::uint64_t charge = 0;
    std::size_t stamp_at = 0;  // where the stamp lies (at view_at in the first format)
    std::optional<FileStamp> stamp;
    std::size_t view_at = 0;
    std::size_t end = 0;  // one past the record
    bool dropped = false;
  };
  static std::optional<EntrySummaries> open_sealed(SecretBytes sealed,
                                                   const crypto::IdentityList& identity);
  // The opened records, within opened_ (nothing when no file was opened).
  ByteView records() const;
  std::string_view text_at(std::size_t at, std::size_t size) const;
  std::string_view relative_of(const Stored& stored) const;
  // The opened record at relative that is neither forgotten nor recorded anew.
  const Stored* stored_at(std::string_view relative) const;
  Stored* stored_at(std::string_view relative);
  // Whether the record was made for name from bytes of digest.
  bool made_from(const Stored& stored, std::string_view name,
                 const crypto::Sha256Digest& digest) const;
  EntrySummary decode(const Stored& stored) const;
  // What the stored or recorded summary gives a listing.
  KnownView known(const Stored& stored, EntryViewDetail detail, const EntryFieldFilter* keep) const;
  static KnownView known(const EntrySummary& summary, const EntryFieldFilter* keep);

  // A listing asks for a few views among thousands of records: they are decoded when asked for,
  // not when the file is opened.
  SecretBytes opened_;          // the file, its records opened in place; names are secret in
                                // a pseudonymized vault
  std::vector<Stored> stored_;  // ordered by path, each path once
  // stored_ by path, so that a listing finds each of thousands of files in a probe or two: an
  // open-addressed table of places in stored_ plus one (0: an empty slot).
  std::vector<std::uint32_t> by_path_;
  std::map<std::string, EntrySummary, std::less<>> recorded_;  // since the file was opened
  std::size_t dropped_ = 0;                                    // of stored_
  bool changed_ = false;
};

}  // namespace quillbox::store
