// `access fields` and `access reveal`. `fields`: the fields of one entry (name, kind, whether a
// release may show it) and the version token every later value operation presents; no value leaves
// and nothing is approved.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "cli/access/access_request.hpp"
#include "cli/command_error.hpp"
#include "json/records.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::cli {

// In field name order: "attachment" for a field named among the attachments, "string", "totp"
// (revealable as codes), "object" for everything else.
std::vector<json::FieldDescriptor> describe_access_fields(const store::Entry& entry);

// The listing as tab-separated lines or one JSON line.
std::string format_access_fields(const json::EntryFieldsRecord& record, bool json);

Result<std::uint8_t, CommandError> run_access_fields(const AccessRequest& request);

// `access reveal`: one text field, approved by the value gate and still the version the caller
// saw, on standard output.
Result<std::uint8_t, CommandError> run_access_reveal(const AccessRequest& request);

}  // namespace quillbox::cli
