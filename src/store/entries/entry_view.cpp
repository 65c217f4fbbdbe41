#include "store/entries/entry_view.hpp"

namespace quillbox::store {

EntryView entry_view(const Entry& entry) {
  EntryView view;
  view.path = entry.path;
  view.created = entry.meta.created;
  view.updated = entry.meta.updated;
  view.version = entry.meta.version;
  view.expires_at = entry.secret_meta.expires_at;
  view.auto_rotate = entry.secret_meta.auto_rotate;
  view.fields.reserve(entry.data.size());
  for (const auto& [name, value] : entry.data) {
    bool attachment = entry.secret_meta.attachments.contains(name);
    view.fields.push_back(
        {name, core::classify_field_kind(value, attachment), core::totp_params_from_json(value)});
  }
  return view;
}

}  // namespace quillbox::store
