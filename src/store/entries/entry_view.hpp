// EntryView: an entry without its values, for listings, the terminal UI and the agent server's
// field descriptions. It names each field and its kind; no value is copied into it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/field_kind.hpp"
#include "core/totp.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::store {

struct EntryViewField {
  std::string name;
  core::FieldKind kind = core::FieldKind::kOther;
  std::optional<core::TotpParams> totp;  // only for a TOTP object's value

  friend bool operator==(const EntryViewField&, const EntryViewField&) = default;
};

struct EntryView {
  std::string path;
  std::string created;
  std::string updated;
  std::int64_t version = 0;
  std::optional<std::string> expires_at;
  bool auto_rotate = false;
  std::vector<EntryViewField> fields;  // ascending byte order of the names

  friend bool operator==(const EntryView&, const EntryView&) = default;
};

// How much of a view a reader needs: a listing that shows fields only spares the texts.
enum class EntryViewDetail : std::uint8_t {
  kWhole,
  // The fields' names and kinds and auto_rotate; the path, the times, the version, the expiry
  // and the TOTP parameters may be left empty.
  kFields,
  // Only whether the entry reads: the view may be left empty.
  kNone,
};

// Which fields a listing keeps of each view, by name; an empty filter keeps every one.
using EntryFieldFilter = std::function<bool(std::string_view)>;

// A field named among the entry's attachments is an attachment whatever its value.
EntryView entry_view(const Entry& entry);

}  // namespace quillbox::store
