#include "mcp/tools/command_args.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "json/go_number.hpp"
#include "mcp/tools/tool_table.hpp"
#include "platform/child_runner.hpp"

namespace quillbox::mcp {
namespace {

using Error = CommandArgError;

// The audit placeholder of a failure: the first column for execute_with_secret, the second for
// run_command.
Error invalid(bool run_command, std::string message, std::optional<std::string> other,
              std::optional<std::string> run) {
  return Error{Error::Kind::kInvalid, run_command ? std::move(run) : std::move(other),
               std::move(message)};
}

std::string quoted(std::string_view text) { return quote_debug_string(text); }

// The last component of argv[0] read as a path; empty for "/" and "..".
std::string executable_name(std::string_view program) {
  while (program.size() > 1 && program.back() == '/') program.remove_suffix(1);
  while (program.ends_with("/.")) program.remove_suffix(2);
  std::size_t slash = program.rfind('/');
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (name == ".." || name == "." || name == "/") return "";
  return utf8_lossy(name);
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A decimal float as text, with the words for infinity and not-a-number.
std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (ieq(body, "inf") || ieq(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (ieq(body, "nan")) return std::nan("");
  if (body.empty() || body.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

Result<std::uint64_t, Error> read_timeout(const json::JsonObject& args) {
  const json::JsonValue* value = args.find("timeout");
  if (!value) return std::uint64_t{30};
  auto numeric = [] {
    return Error{Error::Kind::kInvalid, "<invalid:timeout>",
                 "argument \"timeout\" must be numeric"};
  };
  std::optional<double> seconds;
  if (value->is_string()) {
    seconds = parse_float_text(value->as_string());
  } else if (value->is_number()) {
    seconds = json::parse_finite_double(value->as_number().text());
  }
  if (!seconds) return unexpected(numeric());
  auto fail = [](std::string text) {
    return unexpected(Error{Error::Kind::kInvalid, "<invalid:timeout>", std::move(text)});
  };
  if (!std::isfinite(*seconds)) return fail("argument \"timeout\" must be a finite number");
  if (std::trunc(*seconds) != *seconds) {
    return fail("argument \"timeout\" must be a whole number of seconds");
  }
  if (*seconds < 1 || *seconds > 300) {
    return fail("argument \"timeout\" must be between 1 and 300 seconds");
  }
  return static_cast<std::uint64_t>(*seconds);
}

bool absent(const json::JsonValue* value) { return !value || value->is_null(); }

Result<CommandFileSpec, std::string> read_file_spec(const std::string& name,
                                                    const json::JsonValue& value) {
  if (value.is_string()) return CommandFileSpec{name, value.as_string(), ""};
  if (!value.is_object()) {
    return unexpected(
        std::string("must be a string secret reference or {\"ref\":...,\"encoding\":...} object"));
  }
  const json::JsonValue* ref = value.as_object().find("ref");
  if (!ref || !ref->is_string()) return unexpected(std::string("missing required \"ref\" string"));
  CommandFileSpec spec{name, ref->as_string(), ""};
  const json::JsonValue* encoding = value.as_object().find("encoding");
  if (absent(encoding)) return spec;
  if (!encoding->is_string()) return unexpected(std::string("\"encoding\" must be a string"));
  const std::string& text = encoding->as_string();
  if (text.empty()) return spec;
  if (text != "base64") {
    return unexpected("unsupported encoding " + quoted(text) + " (supported: base64)");
  }
  spec.encoding = "base64";
  return spec;
}

}  // namespace

bool is_denied_env_name(std::string_view name) {
  return std::find(platform::kDeniedEnvNames.begin(), platform::kDeniedEnvNames.end(), name) !=
         platform::kDeniedEnvNames.end();
}

std::optional<std::size_t> find_denied_env_name(const std::vector<std::string>& names,
                                                std::size_t position) {
  for (std::size_t i = position; i < names.size(); ++i) {
    if (is_denied_env_name(names[i])) return i;
  }
  return std::nullopt;
}

Result<CommandSecretRef, std::string> parse_op_field_ref(std::string_view text) {
  if (!text.starts_with("op://")) return unexpected(std::string("expected op:// prefix"));
  std::string_view rest = text.substr(5);
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = rest.find('/', pos);
    pieces.push_back(rest.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (pieces.size() < 2) return unexpected(std::string("expected at least vault/entry"));
  CommandSecretRef ref;
  ref.ref = std::string(text);
  if (pieces.size() == 2) {
    ref.path = std::string(pieces[1]);
    return ref;
  }
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (i > 1) ref.path += '/';
    ref.path += pieces[i];
  }
  ref.field = std::string(pieces.back());
  return ref;
}

std::string derive_secret_env_name(std::string_view path, std::string_view field) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = path.find('/', pos);
    pieces.push_back(path.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!field.empty()) pieces.push_back(field);
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '_';
    std::string_view piece = pieces[i];
    std::size_t at = 0;
    while (at < piece.size()) {
      char32_t c = decode_utf8(piece, at);
      auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
      utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(upper));
      bool alphanumeric = (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
                          (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
      if (alphanumeric) {
        append_utf8(out, upper);
      } else {
        out += '_';
      }
    }
  }
  return out;
}

std::string secret_ref_path_prefix(std::string_view text) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(text);
  return std::string(text.substr(0, dot));
}

std::string argv_fact_text(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) out += std::to_string(arg.size()) + ":" + arg;
  return out;
}

Result<CommandToolArgs, CommandArgError> parse_run_command_args(
    std::string_view tool, const json::JsonValue& arguments,
    const std::vector<std::string>& allowed_executables) {
  const ToolRow* row = find_tool_row(tool);
  const bool run = row && row->command_form == CommandForm::kEnvAndFiles;
  if (!arguments.is_object()) {
    return unexpected(invalid(run, "missing required argument \"command\"",
                              "<invalid:missing-command>", "<invalid>"));
  }
  const json::JsonObject& args = arguments.as_object();
  if (run) {
    const json::JsonValue* dir = args.find("working_dir");
    if (!absent(dir) && !dir->is_string()) {
      return unexpected(invalid(run, "argument \"working_dir\" must be a string",
                                "<invalid:working_dir>", "<invalid:working_dir>"));
    }
  }
  CommandToolArgs out;
  const json::JsonValue* command = args.find("command");
  if (!command) {
    return unexpected(invalid(run, "missing required argument \"command\"",
                              "<invalid:missing-command>", "<invalid>"));
  }
  if (!command->is_array()) {
    return unexpected(invalid(run, "argument \"command\" must be an array",
                              "<invalid:command-not-array>", "<invalid>"));
  }
  if (command->as_array().empty()) {
    return unexpected(
        invalid(run, "command array must not be empty", "<invalid:empty-command>", "<invalid>"));
  }
  for (std::size_t i = 0; i < command->as_array().size(); ++i) {
    const json::JsonValue& item = command->as_array()[i];
    if (!item.is_string()) {
      return unexpected(invalid(run, "command[" + std::to_string(i) + "] must be a string",
                                "<invalid:command-type>", "<invalid>"));
    }
    out.argv.push_back(item.as_string());
  }
  if (!allowed_executables.empty()) {
    std::string name = executable_name(out.argv[0]);
    if (std::find(allowed_executables.begin(), allowed_executables.end(), name) ==
        allowed_executables.end()) {
      return unexpected(Error{Error::Kind::kDenied,
                              run ? std::nullopt : std::optional<std::string>(out.argv[0]),
                              std::move(name)});
    }
  }
  out.timeout_seconds = TRY(read_timeout(args));

  std::vector<std::string> names;
  if (run) {
    const json::JsonValue* env = args.find("env");
    if (!absent(env)) {
      if (!env->is_object()) {
        return unexpected(
            invalid(run, "argument \"env\" must be an object", "<invalid>", "<invalid>"));
      }
      for (const json::JsonMember* member : env->as_object().sorted()) {
        if (!member->value.is_string()) {
          return unexpected(
              Error{Error::Kind::kInvalid, std::nullopt,
                    "env." + member->key + " value must be a string secret reference"});
        }
        out.env_refs[member->key] = member->value.as_string();
        names.push_back(member->key);
        out.ref_texts.push_back(member->value.as_string());
      }
    }
    const json::JsonValue* files = args.find("files");
    if (!absent(files)) {
      if (!files->is_object()) {
        return unexpected(
            invalid(run, "argument \"files\" must be an object", "<invalid>", "<invalid>"));
      }
      for (const json::JsonMember* member : files->as_object().sorted()) {
        auto spec = read_file_spec(member->key, member->value);
        if (!spec) {
          return unexpected(
              invalid(run, "files." + member->key + ": " + spec.error(), "<invalid>", "<invalid>"));
        }
        out.ref_texts.push_back(spec->ref);
        out.files.push_back(std::move(*spec));
      }
    }
  } else {
    const json::JsonValue* refs = args.find("secret_refs");
    if (absent(refs)) {
      return unexpected(invalid(run, "missing required argument \"secret_refs\"",
                                "<invalid:missing-secret_refs>", "<invalid>"));
    }
    if (!refs->is_array()) {
      return unexpected(invalid(run, "argument \"secret_refs\" must be an array",
                                "<invalid:secret_refs-not-array>", "<invalid>"));
    }
    for (std::size_t i = 0; i < refs->as_array().size(); ++i) {
      const json::JsonValue& item = refs->as_array()[i];
      if (!item.is_string()) {
        return unexpected(invalid(run, "secret_refs[" + std::to_string(i) + "] must be a string",
                                  "<invalid:secret_ref-type>", "<invalid>"));
      }
      const std::string& text = item.as_string();
      auto parsed = parse_op_field_ref(text);
      if (!parsed) {
        return unexpected(Error{Error::Kind::kInvalid, text,
                                "invalid secret ref " + quoted(text) + ": " + parsed.error()});
      }
      std::string name = derive_secret_env_name(parsed->path, parsed->field);
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return unexpected(Error{Error::Kind::kInvalid, text,
                                "duplicate environment variable name " + quoted(name) +
                                    " from secret ref " + quoted(text)});
      }
      names.push_back(name);
      out.ref_texts.push_back(parsed->field.empty() ? parsed->path
                                                    : parsed->path + "." + parsed->field);
      out.secret_refs.push_back(std::move(*parsed));
    }
    const json::JsonValue* vars = args.find("env_vars");
    if (!absent(vars)) {
      if (!vars->is_object()) {
        return unexpected(invalid(run, "argument \"env_vars\" must be an object",
                                  "<invalid:env_vars-not-object>", "<invalid>"));
      }
      for (const json::JsonMember* member : vars->as_object().sorted()) {
        if (!member->value.is_string()) {
          return unexpected(invalid(run, "env_vars." + member->key + " value must be a string",
                                    "<invalid:env_vars-value-type>", "<invalid>"));
        }
        out.env_values[member->key] = member->value.as_string();
        names.push_back(member->key);
      }
    }
  }
  std::vector<std::string> denied = platform::collect_denied_env_names(names);
  if (!denied.empty()) {
    std::string joined;
    for (const std::string& name : denied) joined += (joined.empty() ? "" : ", ") + name;
    return unexpected(
        Error{Error::Kind::kInvalid, "<validation-denied-env>",
              std::string(run ? "env" : "env_vars") + " contains denied keys: " + joined});
  }
  std::sort(out.ref_texts.begin(), out.ref_texts.end());
  out.ref_texts.erase(std::unique(out.ref_texts.begin(), out.ref_texts.end()), out.ref_texts.end());
  return out;
}

}  // namespace quillbox::mcp
