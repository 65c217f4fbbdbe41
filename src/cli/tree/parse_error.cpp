#include "cli/tree/parse_error.hpp"

namespace quillbox::cli::tree {

ParseError missing_subcommand_error(CommandIndex command) {
  return {ParseErrorKind::kMissingSubcommand, "a subcommand is required but one was not provided",
          command};
}

ParseError unrecognized_subcommand_error(std::string_view name, CommandIndex command) {
  return {ParseErrorKind::kInvalidSubcommand,
          "the subcommand '" + std::string(name) + "' wasn't recognized", command};
}

ParseError missing_argument_error(std::string_view id, CommandIndex command) {
  return {ParseErrorKind::kMissingRequiredArgument,
          "the following required argument was not provided: " + std::string(id), command};
}

}  // namespace quillbox::cli::tree
