#include "cli/commands/generate.hpp"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "core/password.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_names.hpp"
#include "store/vault/vault_store.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

enum class Mode { kText, kJson, kYaml };

Result<Mode, std::string> choose_mode(const GenerateOutput& output) {
  if (output.json || output.output == "json") return Mode::kJson;
  if (output.output == "text") return Mode::kText;
  if (output.output == "yaml") return Mode::kYaml;
  return unexpected("unsupported output format: " + std::string(output.output) +
                    " (supported: text, json, yaml)");
}

// The whole text in one locked write straight to the descriptor, so that no copy of the
// password stays in the stream's buffer; the write's failure is the error.
Result<void, std::string> write_output(const SecretString& text) {
  flockfile(stdout);
  std::fflush(stdout);
  auto written = write_all(STDOUT_FILENO, as_bytes(text.view()));
  funlockfile(stdout);
  if (!written) return unexpected(written.error().text());
  return {};
}

// A text in the SecretString's reserved room, so that growing never leaves a copy behind.
void append(SecretString& out, std::string_view text) { out.append(text.data(), text.size()); }

struct Member {
  std::string_view key;
  std::string_view text;
  bool plain_true = false;  // the boolean true instead of a text
};

// One block mapping, keys and values quoted as the Go YAML writer quotes them.
SecretString yaml_mapping(std::initializer_list<Member> members) {
  yaml::GoYamlEmitter emitter;
  emitter.output.reserve(4096);
  for (const Member& member : members) {
    yaml::yaml_write_indent(emitter, 0);
    yaml::write_go_yaml_scalar(emitter, member.key, true, 0);
    yaml::yaml_write_indicator(emitter, ":", false, false);
    if (member.plain_true) {
      yaml::yaml_write_plain(emitter, "true");
    } else {
      yaml::write_go_yaml_scalar(emitter, member.text, false, 4);
    }
  }
  yaml::yaml_write_indent(emitter, -1);
  SecretString out(std::string_view(emitter.output));
  secure_wipe(emitter.output.data(), emitter.output.capacity());
  return out;
}

// A compact object with the plain escapes ("<", ">" and "&" as they are).
SecretString json_text(const std::function<void(json::JsonWriter&)>& body) {
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.reserve(8192);
  body(writer);
  std::string taken = writer.take();
  SecretString out;
  out.reserve(taken.size() + 1);
  append(out, taken);
  append(out, "\n");
  secure_wipe(taken.data(), taken.capacity());
  return out;
}

Result<void, std::string> print_password(const SecretString& password,
                                         const GenerateOutput& output) {
  Mode mode = TRY(choose_mode(output));
  SecretString text;
  switch (mode) {
    case Mode::kText:
      text.reserve(password.size() + 1);
      append(text, password.view());
      append(text, "\n");
      break;
    case Mode::kJson:
      text = json_text([&](json::JsonWriter& w) {
        w.begin_object();
        w.key("password");
        w.string(password.view());
        w.end_object();
      });
      break;
    case Mode::kYaml:
      text = yaml_mapping({{"password", password.view()}});
      break;
  }
  return write_output(text);
}

// The entry's file as the user knows the vault: the vault path joined with the part below the
// root when the file lies beneath it.
Result<std::string, std::string> stored_file(const sync::OpenedVault& vault,
                                             std::string_view entry) {
  auto path = store::compute_entry_storage_path(vault.store, entry, vault.identities);
  if (!path) return unexpected(path.error().display());
  if (auto below = store::path_beneath_root(vault.store, *path)) {
    return utf8_lossy(clean_path_lexically(vault.dir + "/" + std::string(*below)));
  }
  return utf8_lossy(*path);
}

Result<void, std::string> print_generate_stored(std::string_view entry, std::string_view file,
                                                const SecretString& password, bool reveal,
                                                bool quiet, const GenerateOutput& output) {
  Mode mode = TRY(choose_mode(output));
  SecretString text;
  switch (mode) {
    case Mode::kText:
      // The password never reaches a terminal from here, whatever --reveal says.
      if (quiet) return {};
      append(text, "Password stored at: ");
      append(text, file);
      append(text, "\n");
      break;
    case Mode::kJson:
      text = json_text([&](json::JsonWriter& w) {
        w.begin_object();
        w.key("stored");
        w.boolean(true);
        w.key("path");
        w.string(entry);
        w.key("file");
        w.string(file);
        if (reveal) {
          w.key("password");
          w.string(password.view());
        }
        w.end_object();
      });
      break;
    case Mode::kYaml:
      text = reveal ? yaml_mapping({{"stored", {}, true},
                                    {"path", entry},
                                    {"file", file},
                                    {"password", password.view()}})
                    : yaml_mapping({{"stored", {}, true}, {"path", entry}, {"file", file}});
      break;
  }
  return write_output(text);
}

}  // namespace

CommandResult run_generate_command(const tree::Generate& args, const VaultSelection& selection,
                                   const GenerateOutput& output) {
  if (args.length < 1) return unexpected(std::string("length must be greater than zero"));
  auto generated = core::generate_random_password(args.length, args.symbols);
  if (!generated) return unexpected(generated.error().text());
  const SecretString& password = *generated;
  if (!args.store) {
    TRY(print_password(password, output));
    return {};
  }

  CommandVault vault = TRY(open_command_vault(selection));
  EntryFieldPath target = split_entry_field_path(*args.store);
  store::EntryData fields;
  fields.set(target.field, json::JsonValue(std::string(password.view())));
  TRY(write_vault_entry(
      vault, EntryWriteRequest{.entry_path = target.entry, .fields = std::move(fields)}));
  std::string file = TRY(stored_file(vault, target.entry));
  TRY(print_generate_stored(target.entry, file, password, args.reveal,
                            args.quiet || output.global_quiet, output));
  return {};
}

}  // namespace quillbox::cli
