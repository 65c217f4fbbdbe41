// The texts of the embedded command document that the command table does not hold: the usage
// text of every option, and the places where the earlier tool's grammar differs from the table
// (its commands and options the table lacks, with their texts, and the table's options it did
// not have). What a command says about itself (summary, description, usage words, examples, its
// group on the root's help page, how its positionals complete) is in the command's row. Read by
// document_source only.
#pragma once

#include <span>
#include <string_view>

#include "cli/tree/table.hpp"

namespace quillbox::cli::authoring {

struct FlagText {
  std::string_view path;
  std::string_view name;
  std::string_view usage;
};

struct FlagRef {
  std::string_view path;
  std::string_view name;
};

struct FlagDefault {
  std::string_view path;
  std::string_view name;
  std::string_view value;
};

// A command of the earlier tool that the table does not declare, with its texts (the table's
// rows hold those of every other command).
struct DocumentCommand {
  std::string_view path;
  std::string_view short_text;
  bool hidden = false;
  std::string_view use = {};  // the words after the name
  std::string_view long_text = {};
  std::string_view dynamic = {};      // how positionals complete
  tree::ArgCountRule arg_count = {};  // the pre-flight's positional count
};

// An option of the earlier tool's record that the table declares otherwise or not at all; it
// replaces the table's option named `replaces` or with the same shorthand.
struct DocumentFlag {
  std::string_view path;
  std::string_view name;
  std::string_view shorthand;
  std::string_view type;
  std::string_view default_value = {};
  std::string_view replaces = {};
};

std::span<const FlagText> flag_texts();
// Table options the earlier tool did not have.
std::span<const FlagRef> table_only_flags();
std::span<const DocumentCommand> document_only_commands();
std::span<const DocumentFlag> document_only_flags();
// Defaults the earlier tool printed where the table has none or another.
std::span<const FlagDefault> document_defaults();
// Integer options the earlier tool declared as int64.
std::span<const FlagRef> int64_flags();
// The configuration keys `config get` and `config set` complete to.
std::span<const std::string_view> config_keys();

}  // namespace quillbox::cli::authoring
