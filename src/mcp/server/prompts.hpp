// The four MCP prompts: ready-made user messages that walk an agent through a workflow with the
// vault's tools without handling a secret in the chat. Every value the client supplies stands in
// the text only inside a data block (wrap_data_block), so a search term cannot act as an
// instruction.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "mcp/server/envelope.hpp"

namespace quillbox::mcp {

struct PromptArgument {
  std::string_view name;
  std::string_view description;
  bool required = false;
};

struct PromptDefinition {
  std::string_view name;
  std::string_view description;
  std::vector<PromptArgument> arguments;
};

// add-credential, rotate-credential, find-and-use, share-credential, in that order.
const std::vector<PromptDefinition>& prompt_definitions();

// Argument name to text; a later duplicate replaces an earlier one.
using PromptArguments = std::map<std::string, std::string, std::less<>>;

struct PromptError {
  enum class Kind : std::uint8_t { kMissingName, kUnknownPrompt, kMissingArgument, kDataBlock };
  Kind kind = Kind::kMissingName;
  std::string detail;  // the prompt name, the argument name or the random source's text

  // "Missing prompt name", "Unknown prompt: {}", "Missing required argument: {}",
  // "embed prompt data: {}".
  std::string text() const;
};

// The argument's text when it is present and not empty, else the default.
std::string prompt_argument_or(const PromptArguments& arguments, std::string_view name,
                               std::string_view fallback);

// {"content": {"text": text, "type": "text"}, "role": "user"}
json::JsonValue user_text_message(std::string_view text);

// The prompt's text; a data block failure as kDataBlock. The name must be one of the four.
Result<std::string, PromptError> render_prompt_text(std::string_view name,
                                                    const PromptArguments& arguments,
                                                    crypto::RandomSource& random);

// The find-and-use prompt as its list of one message.
Result<json::JsonArray, PromptError> build_find_and_use_prompt(const PromptArguments& arguments,
                                                               crypto::RandomSource& random);

// The name and arguments of prompts/get: absent or null params give neither; another kind is
// the reader's "invalid type: ..., expected prompt parameter object or null at line {} column
// {}"; "cannot decode {} as prompt name string", "... as prompt arguments map", "... as prompt
// argument string" name the kind found.
Result<std::pair<std::string, PromptArguments>, std::string> decode_prompt_params(
    const std::optional<std::string>& params);

// prompts/list and prompts/get: -32000 before initialisation, -32602 for every parameter, name
// and argument problem, -32603 when a data block cannot be made.
JsonRpcMessage handle_prompts_request(bool initialized, const JsonRpcMessage& request,
                                      crypto::RandomSource& random = crypto::system_random());

}  // namespace quillbox::mcp
