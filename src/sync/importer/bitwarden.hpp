// Bitwarden's JSON export: one entry per item, in document order, under "folder/name": logins,
// secure notes, cards, identities and SSH keys. An item of another type is returned marked as
// skipped, with its name and the reason. The first JSON value of the input is decoded with Go's
// json.Decoder semantics; whatever follows it is ignored, as the earlier tool ignored it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

inline constexpr std::int64_t kBitwardenLoginType = 1;
inline constexpr std::int64_t kBitwardenNoteType = 2;
inline constexpr std::int64_t kBitwardenCardType = 3;
inline constexpr std::int64_t kBitwardenIdentityType = 4;
inline constexpr std::int64_t kBitwardenSshKeyType = 5;

// The entries, or a Message error "parse bitwarden export: {}" with Go's decoding text.
Result<std::vector<ImportedEntry>, ImportError> parse_bitwarden_export(std::string_view data);

}  // namespace quillbox::sync
