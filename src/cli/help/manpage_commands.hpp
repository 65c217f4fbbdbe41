// `generate manpages`: writes the manual pages that the embedded command document stores into a
// directory, each changed on the way: the options this grammar added are put into its OPTIONS
// section, the configuration file's path replaces "__CONFIG_PATH__", and the stored date of
// 1 January 1970 becomes the date of the run (or of SOURCE_DATE_EPOCH) in the local time zone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/help/cli_artifact.hpp"

namespace quillbox::cli {

// Writes every page and prints "Generated manpages in {dir}". Errors, which the dispatcher
// reports as "Error: {}" with status 1: "resolve manpage directory: {}", "create manpage
// directory: {}", "generate manpages: {}" (a bad SOURCE_DATE_EPOCH, an unknown local offset, a
// page that could not be written; the pages before it stay), "write manpage result: {}".
Result<void, std::string> generate_manpages(std::string_view directory,
                                            const Environment& env = process_environment(),
                                            FileOps& ops = real_file_ops(),
                                            std::FILE* out = stdout);

// The instant of the pages: SOURCE_DATE_EPOCH when set and not empty (whole seconds since the
// epoch, within the years -9999 to 9999), else now. Errors: "invalid SOURCE_DATE_EPOCH: {}".
Result<std::int64_t, std::string> manpage_instant(const Environment& env);

struct ManpageDates {
  std::string title;    // "Mar 2026"
  std::string history;  // "5-Mar-2026"
};
// The local calendar date of an instant. Error: "cannot determine local timezone: {}".
Result<ManpageDates, std::string> manpage_dates(std::int64_t instant);

// The command path of a page's file name ("quillbox-agent-install.1" -> "quillbox agent
// install"), by the document's records first so that hyphenated words stay whole.
std::string manpage_command_path(const CliArtifact& artifact, std::string_view file_name);

// The page with the extra options of the path that are meant for manual pages in its OPTIONS
// section, in name order among the stored options.
std::string insert_extra_manpage_flags(std::string_view page, std::string_view path);

// Text made safe for a roff page.
std::string escape_roff_text(std::string_view text);

}  // namespace quillbox::cli
