#include "cli/tree/matches.hpp"

#include "base/panic.hpp"

namespace quillbox::cli::tree {
namespace {

std::string_view access_name(bool list, int access) {
  static constexpr std::string_view kSingle[] = {"text", "path", "raw word", "boolean", "integer"};
  static constexpr std::string_view kList[] = {"list of text", "list of paths", "list of raw words",
                                               "list of booleans", "list of integers"};
  return list ? kList[access] : kSingle[access];
}

bool kind_fits(ValueKind kind, int access) {
  switch (kind) {
    case ValueKind::kText:
    case ValueKind::kChoice:
      return access == 0;
    case ValueKind::kPath:
    case ValueKind::kUtf8Path:
      return access == 1;
    case ValueKind::kRaw:
      return access == 2;
    case ValueKind::kGoBool:
    case ValueKind::kGoBoolShort:
      return access == 3;
    case ValueKind::kGoInt:
      return access == 4;
  }
  return false;
}

[[noreturn]] void mismatch(std::string_view id, std::string_view reason) {
  std::string message =
      "Mismatch between definition and access of `" + std::string(id) + "`. " + std::string(reason);
  panic(message.c_str());
}

}  // namespace

LevelMatches LevelMatches::empty_for(CommandIndex command) {
  LevelMatches level;
  level.command = command;
  level.args.resize(command_at(command).args.size());
  level.globals.resize(global_args().size());
  return level;
}

ArgReader::ArgReader(Matches& matches, std::size_t level) : matches_(&matches), level_(level) {}

CommandIndex ArgReader::command() const { return matches_->levels.at(level_).command; }

std::string_view ArgReader::name() const { return command_at(command()).name(); }

bool ArgReader::has_subcommand() const { return level_ + 1 < matches_->levels.size(); }

std::string_view ArgReader::subcommand_name() const {
  if (!has_subcommand()) return {};
  return command_at(matches_->levels[level_ + 1].command).name();
}

Result<ArgReader, ParseError> ArgReader::subcommand() const {
  if (!has_subcommand()) return unexpected(missing_subcommand_error(command()));
  return ArgReader(*matches_, level_ + 1);
}

std::vector<Value> ArgReader::take(std::string_view id, Access access, bool list) {
  LevelMatches& level = matches_->levels.at(level_);
  std::span<const ArgSpec> args = command_at(level.command).args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].id != id) continue;
    int wanted = static_cast<int>(access);
    if (!kind_fits(args[i].kind, wanted) || args[i].list != list) {
      mismatch(id, "Could not read it as " + std::string(access_name(list, wanted)) +
                       ", the kind it was declared with differs");
    }
    std::vector<Value> values = std::move(level.args.at(i).values);
    level.args[i].values.clear();
    return values;
  }
  mismatch(id,
           "No argument of this id is declared on `" + command_display_path(level.command) + "`");
}

std::optional<Value> ArgReader::take_single(std::string_view id, Access access, bool required) {
  std::vector<Value> values = take(id, access, false);
  if (!values.empty()) return std::move(values.front());
  if (required && !matches_->read_error)
    matches_->read_error = missing_argument_error(id, command());
  return std::nullopt;
}

std::string ArgReader::single_string(std::string_view id, Access access) {
  std::optional<Value> value = take_single(id, access, true);
  return value ? std::get<std::string>(std::move(*value)) : std::string();
}

std::optional<std::string> ArgReader::optional_string(std::string_view id, Access access) {
  std::optional<Value> value = take_single(id, access, false);
  if (!value) return std::nullopt;
  return std::get<std::string>(std::move(*value));
}

std::vector<std::string> ArgReader::string_list(std::string_view id, Access access) {
  std::vector<std::string> out;
  for (Value& value : take(id, access, true))
    out.push_back(std::get<std::string>(std::move(value)));
  return out;
}

std::string ArgReader::text(std::string_view id) { return single_string(id, Access::kText); }
std::string ArgReader::path(std::string_view id) { return single_string(id, Access::kPath); }
std::string ArgReader::raw(std::string_view id) { return single_string(id, Access::kRaw); }

bool ArgReader::boolean(std::string_view id) {
  std::optional<Value> value = take_single(id, Access::kBool, true);
  return value && std::get<bool>(*value);
}

std::int64_t ArgReader::integer(std::string_view id) {
  std::optional<Value> value = take_single(id, Access::kInt, true);
  return value ? std::get<std::int64_t>(*value) : 0;
}

std::optional<std::string> ArgReader::optional_text(std::string_view id) {
  return optional_string(id, Access::kText);
}
std::optional<std::string> ArgReader::optional_path(std::string_view id) {
  return optional_string(id, Access::kPath);
}

std::optional<std::string> ArgReader::optional_raw(std::string_view id) {
  return optional_string(id, Access::kRaw);
}

std::vector<std::string> ArgReader::texts(std::string_view id) {
  return string_list(id, Access::kText);
}
std::vector<std::string> ArgReader::paths(std::string_view id) {
  return string_list(id, Access::kPath);
}
std::vector<std::string> ArgReader::raws(std::string_view id) {
  return string_list(id, Access::kRaw);
}

IgnoredPositionals ArgReader::ignored() { return {raws("_extra")}; }

}  // namespace quillbox::cli::tree
