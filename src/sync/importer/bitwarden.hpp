// Bitwarden's JSON export: one entry per login item and per card item, in document order,
// under "folder/name". The first JSON value of the input is decoded with Go's json.Decoder
// semantics; whatever follows it is ignored, as the earlier tool ignored it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

inline constexpr std::int64_t kBitwardenLoginType = 1;
// Bitwarden numbers its item types 1 login, 2 secure note, 3 card, 4 identity.
inline constexpr std::int64_t kBitwardenCardType = 3;

// The entries, or a Message error "parse bitwarden export: {}" with Go's decoding text.
Result<std::vector<ImportedEntry>, ImportError> parse_bitwarden_export(std::string_view data);

}  // namespace quillbox::sync
