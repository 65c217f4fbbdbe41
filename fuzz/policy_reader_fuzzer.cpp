// Policy files and the path patterns in them on arbitrary bytes: no crash, every rule that reads
// can be validated and evaluated, and the two glob matchers agree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/policy.hpp"
#include "core/policy_eval.hpp"

using namespace quillbox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto policy = parse_policy_yaml(text)) {
    (void)validate_policy(*policy);
    PolicyRequest request;
    request.agent_id = "agent";
    request.path = "work/aws";
    request.working_dir = "/home/u/src";
    request.home = "/home/u";
    request.action = "read";
    request.env = {{"GIT_BRANCH", "main"}};
    (void)evaluate_policy(policy->rules, request);
  } else if (policy.error().empty()) {
    std::abort();
  }

  // The first line is a pattern, the rest a name.
  std::size_t newline = text.find('\n');
  std::string_view pattern = text.substr(0, newline);
  std::string_view name = newline == std::string_view::npos ? "" : text.substr(newline + 1);
  bool memoised = go_filepath_match(pattern, name);
  std::uint64_t budget = std::uint64_t{1} << 40;
  if (glob_match_bounded(pattern, name, budget) != memoised) std::abort();
  (void)match_policy_path(pattern, name, "/home/u");
  std::string cleaned = clean_policy_path(name);
  if (clean_policy_path(cleaned) != cleaned) std::abort();
  return 0;
}
