// The next manifest's text made from the stored one without reading it into a Manifest: the
// records a change leaves alone are copied as they are, so a write to a large vault does not
// build and tear down a map of every entry.
//
// Only a text in the form serialize_manifest_json writes is taken (compact, members in order,
// names strictly in byte order, strings without escapes, a version other than 0); for any other
// text, or one past the reader's bounds, there is nothing, and the caller reads it whole. For a
// text that is taken, the result is exactly what reading it, applying the edits, adding one to
// the generation, setting "updated" and writing it back would give.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "store/manifest/manifest_json.hpp"

namespace quillbox::store {

// Per name, its new record or nothing for its removal.
using ManifestEdits = std::map<std::string, std::optional<ManifestEntry>, std::less<>>;

struct SplicedManifest {
  SecretBytes text;
  std::size_t entries = 0;  // names in the new text
};

// The new text is written into storage, reused when large enough (its bytes are overwritten, or
// wiped where the text is shorter).
std::optional<SplicedManifest> splice_manifest_json(std::string_view text,
                                                    const ManifestEdits& edits,
                                                    std::string_view updated,
                                                    SecretBytes storage = {});

}  // namespace quillbox::store
