// What `get` shows: one entry or one field as text, JSON or YAML, a single field copied to the
// clipboard with a timed clear, the masked view of an entry without its values, and the reports
// of a failed lookup.
//
// JSON here uses the standard escapes only (no HTML-safe ones), numbers as stored and nested
// objects in key order; YAML is the Go YAML layout of yaml/emitter.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/commands/entry_fields.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_clear.hpp"

namespace quillbox::cli {

// What a single field on a terminal is copied with.
struct ClipboardCopyContext {
  std::shared_ptr<platform::ReadableClipboard> clipboard;
  platform::ClearWaiter* waiter = nullptr;
  bool stdout_is_terminal = false;
};

// Where a display writes and what time it reads; tests hand in files and a fixed clock.
struct DisplayStreams {
  int out = 1;
  int err = 2;
  const SessionClock* clock = &system_clock();
};

// Shows the values. Text: a single field is copied (when not `print`, standard output is a
// terminal and the vault's clipboard.copyByDefault is not false) or printed as Go's %v; a whole
// entry as "Path:", "Modified:", a blank line and "{name}: {value}" lines, with the TOTP code
// (or a warning) on standard error. JSON and YAML print and never copy. True when a value was
// shown or copied. Errors: "unknown output format: {} (valid: text, json, yaml)" before anything
// is written, "copy to clipboard: {}", a failed write's system text.
Result<bool, std::string> display_entry(std::string_view vault_dir, const EntrySelection& selection,
                                        std::string_view format, bool print,
                                        const ClipboardCopyContext& copy,
                                        const DisplayStreams& streams = {});

// The same layouts for an entry whose values were masked: no time read, no TOTP code, never
// copied. With quiet nothing is written.
Result<void, std::string> display_masked_entry(const EntrySelection& selection,
                                               std::string_view format, bool quiet,
                                               const DisplayStreams& streams = {});

// A missing field of an existing entry is reported under the argument as typed (its field part
// included); then report_entry_lookup_error.
CommandError report_get_lookup_error(std::string_view entry_path, std::string_view typed,
                                     const EntryLookupError& error);

// Not found and ambiguous are printed here (with the find hint) and return the reported error
// with status 2; an invalid path returns "cannot read entry: cannot read entry {}: {}: {}" and a
// message returns its text, both unprinted.
CommandError report_entry_lookup_error(const EntryLookupError& error);

}  // namespace quillbox::cli
