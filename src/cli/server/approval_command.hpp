// `approval list` and `approval decide <id> --approve|--deny`: the running server's pending
// approval requests, read and decided through its local approval API, printed as text, JSON or
// YAML.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

struct ApprovalEntry {
  std::string agent_name;
  std::string path;
  bool write = false;
  std::string reason;
  std::string created_at;
  std::string expires_at;
  std::string id;
  std::string status;
  std::string decided_at = std::string(kZeroTime);
  std::optional<std::string> decided_by;
};

struct ApprovalOutcome {
  std::string id;
  std::string status;
  std::string decided_at = std::string(kZeroTime);
  std::optional<std::string> decided_by;
};

// The server's answers: a non-2xx status gives "approval server: {}" (a non-blank "error") or
// "approval server returned HTTP {}"; a 2xx body that does not read gives "decode approval
// response: {}".
Result<std::vector<ApprovalEntry>, std::string> fetch_pending_approvals(std::uint16_t status,
                                                                        std::string_view body);
Result<ApprovalOutcome, std::string> post_approval_decision(std::uint16_t status,
                                                            std::string_view body);

// The three forms of each answer.
std::string write_approval_list_json(const std::vector<ApprovalEntry>& entries);
std::string write_approval_list_yaml(const std::vector<ApprovalEntry>& entries);
std::string write_approval_list_text(const std::vector<ApprovalEntry>& entries);
std::string write_approval_outcome_json(const ApprovalOutcome& outcome);
std::string write_approval_outcome_yaml(const ApprovalOutcome& outcome);
std::string write_approval_outcome_text(const ApprovalOutcome& outcome);

CommandResult run_approval_command(const tree::Approval& record, const GlobalOptions& globals);

}  // namespace quillbox::cli
