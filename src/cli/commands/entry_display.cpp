#include "cli/commands/entry_display.hpp"

#include <atomic>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <ostream>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "core/config_read.hpp"
#include "gotemplate/render.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "sync/importer/entry_path.hpp"
#include "sync/share_list.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

constexpr std::int64_t kDefaultClearSeconds = 30;

struct ClipboardSettings {
  bool copy_by_default = true;
  std::int64_t clear_seconds = kDefaultClearSeconds;
};

// The vault's clipboard section; defaults when the file is missing or does not parse.
ClipboardSettings clipboard_settings(std::string_view vault_dir) {
  ClipboardSettings settings;
  auto text = core::read_config_text(std::string(vault_dir) + "/config.yaml");
  if (!text) return settings;
  std::vector<std::string> warnings;  // the vault's open printed them already
  std::atomic<bool> once{true};
  auto config = core::parse_config_yaml(*text, warnings, once);
  if (!config || !config->clipboard) return settings;
  settings.copy_by_default = config->clipboard->copy_by_default;
  settings.clear_seconds = config->clipboard->auto_clear_duration;
  return settings;
}

Result<void, std::string> write_to(int fd, std::string_view text) {
  if (auto written = write_all(fd, as_bytes(text)); !written) {
    return unexpected(written.error().text());
  }
  return {};
}

Result<std::int64_t, std::string> now_seconds(const SessionClock& clock) {
  WallTime now = clock.now();
  if (now.seconds < 0) return unexpected(std::string("second time provided was later than self"));
  return now.seconds;
}

// A secret text moved out of a std::string, which is wiped.
SecretString take_secret(std::string text) {
  SecretString out{std::string_view(text)};
  secure_wipe(text.data(), text.size());
  return out;
}

// Bytes of text in a value, keys included: what its JSON text is sized from, so that the writer
// never reallocates (and leaves no unwiped copy of a partial text behind).
std::size_t text_size(const json::JsonValue& value) {
  if (value.is_string()) return value.as_string().size();
  std::size_t size = 8;
  if (value.is_array()) {
    for (const json::JsonValue& item : value.as_array()) size += text_size(item);
  } else if (value.is_object()) {
    for (const json::JsonMember& member : value.as_object().members()) {
      size += member.key.size() + text_size(member.value);
    }
  } else if (value.is_number()) {
    size += value.as_number().text().size();
  }
  return size;
}

// Every byte may become a six-byte \u00XX escape.
json::JsonWriter sized_writer(std::size_t text_bytes) {
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.reserve(6 * text_bytes + 1024);
  return writer;
}

SecretString json_line(const json::JsonValue& value) {
  json::JsonWriter writer = sized_writer(text_size(value));
  writer.value(value, json::MemberOrder::kSorted);
  SecretString out = take_secret(writer.take());
  out.push_back('\n');
  return out;
}

SecretString yaml_document(const json::GoValue& value) {
  return take_secret(yaml::to_go_yaml_string(value));
}

SecretString value_line(const json::JsonValue& value, bool masked) {
  SecretString text =
      masked ? render_json_value_text(value) : gotemplate::format_go_template_value(value);
  text.push_back('\n');
  return text;
}

Result<bool, std::string> show_field(std::string_view vault_dir, const SingleField& field,
                                     OutputFormat format, bool print, bool masked,
                                     const ClipboardCopyContext* copy,
                                     const DisplayStreams& streams) {
  if (format == OutputFormat::kText) {
    if (!masked && copy != nullptr && !print && copy->stdout_is_terminal) {
      ClipboardSettings settings = clipboard_settings(vault_dir);
      if (settings.copy_by_default && copy->clipboard && copy->waiter != nullptr) {
        SecretString text = gotemplate::format_go_template_value(field.value());
        // Standard error as std::cerr writes it, made only here: a standard stream object
        // would have every start of the program set up the C++ locale.
        __gnu_cxx::stdio_sync_filebuf<char> stderr_buffer(stderr);
        std::ostream diagnostics(&stderr_buffer);
        auto copied = platform::copy_with_timed_clear(*copy->clipboard, copy->clipboard,
                                                      as_bytes(text.view()), settings.clear_seconds,
                                                      *copy->waiter, diagnostics);
        if (!copied) return unexpected("copy to clipboard: " + copied.error());
        return true;
      }
    }
    TRY(write_to(streams.out, value_line(field.value(), masked).view()));
    return !masked;
  }
  if (!masked) TRY(now_seconds(*streams.clock));
  SecretString text = format == OutputFormat::kJson
                          ? json_line(field.value())
                          : yaml_document(json::json_to_go_value(field.value()));
  TRY(write_to(streams.out, text.view()));
  return !masked;
}

Result<bool, std::string> show_entry(const WholeEntry& whole, OutputFormat format, bool masked,
                                     const DisplayStreams& streams) {
  std::int64_t now = masked ? 0 : TRY(now_seconds(*streams.clock));
  store::EntryData fields = collect_display_fields(whole.entry);
  std::string modified = sync::format_short_timestamp(whole.entry.meta.updated);
  auto totp = compute_entry_totp_code(whole.entry.data, now, !masked);
  std::optional<EntryTotpCode> code = totp ? std::move(*totp) : std::nullopt;

  if (format == OutputFormat::kText) {
    SecretString text{std::string_view("Path: " + whole.path + "\nModified: " + modified + "\n\n")};
    for (const auto& [name, value] : fields) {
      SecretString line = render_json_value_text(value);
      text.append(name.data(), name.size());
      text.append(": ", 2);
      text.append(line.span());
      text.push_back('\n');
    }
    TRY(write_to(streams.out, text.view()));
    if (!totp) {
      TRY(write_to(streams.err, "Warning: could not generate TOTP code: " + totp.error() + "\n"));
    } else if (code) {
      TRY(write_to(streams.err, "TOTP Code: " + code->code + " (expires in " +
                                    std::to_string(code->remaining) + "s)\n"));
    }
    return !masked;
  }

  if (format == OutputFormat::kJson) {
    std::size_t bytes = whole.path.size() + modified.size();
    for (const auto& [name, value] : fields) bytes += name.size() + text_size(value);
    json::JsonWriter writer = sized_writer(bytes);
    writer.begin_object();
    writer.key("Fields");
    writer.begin_object();
    for (const auto& [name, value] : fields) {
      writer.key(name);
      writer.value(value, json::MemberOrder::kSorted);
    }
    writer.end_object();
    writer.key("TOTP");
    if (code) {
      writer.begin_object();
      writer.key("code");
      writer.string(code->code);
      writer.key("period");
      writer.integer(code->period);
      writer.key("remaining");
      writer.integer(code->remaining);
      writer.end_object();
    } else {
      writer.null();
    }
    writer.key("Path");
    writer.string(whole.path);
    writer.key("Modified");
    writer.string(modified);
    writer.end_object();
    SecretString text = take_secret(writer.take());
    text.push_back('\n');
    TRY(write_to(streams.out, text.view()));
    return !masked;
  }

  json::GoMapping members;
  for (const auto& [name, value] : fields)
    members.emplace_back(name, json::json_to_go_value(value));
  json::GoValue totp_value;
  if (code) {
    totp_value = json::GoValue::mapping({{"code", json::GoValue::string(code->code)},
                                         {"period", json::GoValue::integer(code->period)},
                                         {"remaining", json::GoValue::integer(code->remaining)}});
  }
  json::GoValue document = json::GoValue::mapping({
      {"fields", json::GoValue::mapping(std::move(members))},
      {"totp", std::move(totp_value)},
      {"path", json::GoValue::string(whole.path)},
      {"modified", json::GoValue::string(modified)},
  });
  TRY(write_to(streams.out, yaml_document(document).view()));
  return !masked;
}

CommandError report_not_found(std::string_view name) {
  print_error_line("entry not found: " + std::string(name) + ": entry not found");
  write_stderr(std::string(kFindHint) + "\n");
  return CommandError::already_reported(2);
}

}  // namespace

Result<bool, std::string> display_entry(std::string_view vault_dir, const EntrySelection& selection,
                                        std::string_view format, bool print,
                                        const ClipboardCopyContext& copy,
                                        const DisplayStreams& streams) {
  OutputFormat chosen = TRY(choose_output_format(false, format));
  if (const auto* field = std::get_if<SingleField>(&selection)) {
    return show_field(vault_dir, *field, chosen, print, false, &copy, streams);
  }
  return show_entry(std::get<WholeEntry>(selection), chosen, false, streams);
}

Result<void, std::string> display_masked_entry(const EntrySelection& selection,
                                               std::string_view format, bool quiet,
                                               const DisplayStreams& streams) {
  if (const auto* field = std::get_if<SingleField>(&selection)) {
    if (quiet) return {};
    OutputFormat chosen = TRY(choose_output_format(false, format));
    TRY(show_field("", *field, chosen, true, true, nullptr, streams));
    return {};
  }
  OutputFormat chosen = TRY(choose_output_format(false, format));
  if (quiet) return {};
  TRY(show_entry(std::get<WholeEntry>(selection), chosen, true, streams));
  return {};
}

CommandError report_get_lookup_error(std::string_view entry_path, std::string_view typed,
                                     const EntryLookupError& error) {
  if (std::holds_alternative<EntryNotFound>(error) && entry_path != typed) {
    return report_entry_lookup_error(EntryNotFound{std::string(typed)});
  }
  return report_entry_lookup_error(error);
}

CommandError report_entry_lookup_error(const EntryLookupError& error) {
  if (const auto* missing = std::get_if<EntryNotFound>(&error)) {
    return report_not_found(missing->name);
  }
  if (const auto* ambiguous = std::get_if<AmbiguousEntry>(&error)) {
    std::string listing = "Multiple matches:\n";
    for (const std::string& match : ambiguous->matches) listing += "  " + match + "\n";
    write_stderr(listing);
    print_error_line("ambiguous path: " + ambiguous->query + ": entry not found");
    write_stderr(std::string(kFindHint) + "\n");
    return CommandError::already_reported(2);
  }
  if (const auto* invalid = std::get_if<InvalidEntryPath>(&error)) {
    auto valid = sync::validate_entry_path(invalid->path);
    std::string reason =
        valid ? "entry path " + quote_debug_string(invalid->path) + " is not valid" : valid.error();
    return CommandError("cannot read entry: cannot read entry " + invalid->path + ": " + reason +
                        ": " + reason);
  }
  return CommandError(std::get<LookupMessage>(error).text);
}

}  // namespace quillbox::cli
