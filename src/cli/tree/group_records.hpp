// The records of the subcommand groups agent, device, file, config and of the server options
// shared by mcp and serve. Each group record holds its chosen subcommand as a variant whose
// alternatives are in the table's order. Field names are the argument ids (a leading "_"
// dropped); texts are UTF-8, fields commented "bytes" need not be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/tree/matches.hpp"

namespace quillbox::cli::tree {

struct Agent {
  bool operator==(const Agent&) const = default;
  struct Setup {
    bool operator==(const Setup&) const = default;
    std::vector<std::string> args{};  // never read: the command only prints a notice
  };
  struct List {
    bool operator==(const List&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Doctor {
    bool operator==(const Doctor&) const = default;
    std::string name{};
  };
  struct Audit {
    bool operator==(const Audit&) const = default;
    std::string name{};
    std::int64_t limit = 50;
    std::string since{};
    std::string format{};
  };
  struct Token {
    bool operator==(const Token&) const = default;
    struct List {
      bool operator==(const List&) const = default;
      std::string name{};
    };
    struct New {
      bool operator==(const New&) const = default;
      std::string name{};
      std::vector<std::string> tools{};  // one unsplit value per --tools
      std::string ttl{};
      std::string label{};
    };
    struct Revoke {
      bool operator==(const Revoke&) const = default;
      std::string name{};
      std::string token_id{};
    };
    struct Rotate {
      bool operator==(const Rotate&) const = default;
      std::string name{};
      std::vector<std::string> tools{};
      std::string ttl{};
      std::string label{};
    };
    using Command = std::variant<List, New, Revoke, Rotate>;
    Command command;
  };
  struct Whoami {
    bool operator==(const Whoami&) const = default;
    std::optional<std::string> output{};
    IgnoredPositionals ignored{};
  };
  struct Profile {
    bool operator==(const Profile&) const = default;
    struct Edit {
      bool operator==(const Edit&) const = default;
      std::string name{};
    };
    struct Export {
      bool operator==(const Export&) const = default;
      std::string name{};
      std::optional<std::string> output{};
    };
    struct Show {
      bool operator==(const Show&) const = default;
      std::string name{};
      std::optional<std::string> output{};
    };
    using Command = std::variant<Edit, Export, Show>;
    Command command;
  };
  struct Uninstall {
    bool operator==(const Uninstall&) const = default;
    std::string name{};
    bool keep_skill = false;
    bool keep_config = false;
    bool yes = false;
  };
  struct Upgrade {
    bool operator==(const Upgrade&) const = default;
    std::vector<std::string> args{};  // counted by the command itself
    std::string tier{};
    bool dry_run = false;
    bool yes = false;
    std::string reason{};
    bool rotate_token = false;
    bool no_biometric = false;
  };
  struct Skill {
    bool operator==(const Skill&) const = default;
    struct Export {
      bool operator==(const Export&) const = default;
      std::optional<std::string> output{};
      std::vector<std::string> args{};
    };
    struct Refresh {
      bool operator==(const Refresh&) const = default;
      std::vector<std::string> args{};
    };
    using Command = std::variant<Export, Refresh>;
    std::optional<Command> command{};  // a bare `agent skill` has none
  };
  struct Install {
    bool operator==(const Install&) const = default;
    std::vector<std::string> args{};  // judged by the command itself
    bool auto_detect = false;
    std::string tier{};
    bool http = false;
    bool dry_run = false;
    bool skill_only = false;
    bool config_only = false;
    bool force = false;
    bool quiet = false;    // install's own option, not the global one
    std::string output{};  // install's own option, "text" by default
  };
  using Command = std::variant<Setup, List, Doctor, Audit, Token, Whoami, Profile, Uninstall,
                               Upgrade, Skill, Install>;
  Command command;
};
using AgentCommands = Agent::Command;
using AgentTokenCommands = Agent::Token::Command;
using AgentProfileCommands = Agent::Profile::Command;
using AgentSkillCommands = Agent::Skill::Command;

struct Device {
  bool operator==(const Device&) const = default;
  struct Pair {
    bool operator==(const Pair&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Join {
    bool operator==(const Join&) const = default;
    std::optional<std::string> name{};
    std::optional<std::string> pairing_file{};  // bytes
    std::vector<std::string> args{};
  };
  struct Accept {
    bool operator==(const Accept&) const = default;
    std::vector<std::string> args{};
  };
  struct List {
    bool operator==(const List&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Add {
    bool operator==(const Add&) const = default;
    bool pair = false;
    std::optional<std::string> name{};
    std::vector<std::string> args{};
  };
  struct Revoke {
    bool operator==(const Revoke&) const = default;
    bool yes = false;
    std::vector<std::string> args{};
  };
  struct ApprovalList {
    bool operator==(const ApprovalList&) const = default;
    IgnoredPositionals ignored{};
  };
  struct ApprovalPair {
    bool operator==(const ApprovalPair&) const = default;
    std::optional<std::string> host{};
    bool start_server = false;
    IgnoredPositionals ignored{};
  };
  struct ApprovalRevoke {
    bool operator==(const ApprovalRevoke&) const = default;
    bool yes = false;
    std::vector<std::string> args{};
  };
  using Command = std::variant<Pair, Join, Accept, List, Add, Revoke, ApprovalList, ApprovalPair,
                               ApprovalRevoke>;
  Command command;
};
using DeviceCommands = Device::Command;

struct File {
  bool operator==(const File&) const = default;
  struct Add {
    bool operator==(const Add&) const = default;
    std::string path{};
    std::string field{};
    std::string source{};       // --from
    std::string secret_type{};  // --type
    std::int64_t max_size = 0;
    bool shred = false;
  };
  struct Get {
    bool operator==(const Get&) const = default;
    std::string query{};  // "path" or "path#field"
    std::optional<std::string> field{};
    std::optional<std::string> out{};  // an empty value is kept: the command reports it
    bool force = false;                // replace an existing file at out
  };
  struct Use {
    bool operator==(const Use&) const = default;
    std::string query{};
    std::optional<std::string> field{};
    std::optional<std::string> as_name{};  // --as
    std::optional<std::string> timeout{};  // a Go duration, read by the command
    std::vector<std::string> command{};
  };
  using Command = std::variant<Add, Get, Use>;
  Command command;
};
using FileCommands = File::Command;

struct Config {
  bool operator==(const Config&) const = default;
  struct Validate {
    bool operator==(const Validate&) const = default;
    std::optional<std::string> path{};  // bytes
    bool fix = false;
  };
  struct Get {
    bool operator==(const Get&) const = default;
    std::string key{};
    std::optional<std::string> file{};
    bool reveal = false;
  };
  struct Set {
    bool operator==(const Set&) const = default;
    std::string key{};
    std::string value{};
    std::optional<std::string> file{};
  };
  struct List {
    bool operator==(const List&) const = default;
    std::optional<std::string> file{};
  };
  struct MigrateSecrets {
    bool operator==(const MigrateSecrets&) const = default;
    bool json = false;  // the command's own option, not the global one
  };
  using Command = std::variant<Validate, Get, Set, List, MigrateSecrets>;
  Command command;
};
using ConfigCommands = Config::Command;

// The server options of mcp, serve and of the serve subcommand below each.
struct McpFlags {
  bool operator==(const McpFlags&) const = default;
  std::optional<std::string> agent{};
  bool stdio = false;
  std::string bind{};
  std::int64_t port = 0;
  std::string tls_cert{};  // empty when not given
  std::string tls_key{};
  std::string tls_ca{};
  bool allow_locked = false;
};

// The record of `mcp` and of its hidden old name `serve`.
struct McpArgs {
  bool operator==(const McpArgs&) const = default;
  struct Serve {
    bool operator==(const Serve&) const = default;
    McpFlags flags{};
  };
  struct Install {
    bool operator==(const Install&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Status {
    bool operator==(const Status&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Uninstall {
    bool operator==(const Uninstall&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Token {
    bool operator==(const Token&) const = default;
    std::vector<std::string> args{};
  };
  struct Oauth {
    bool operator==(const Oauth&) const = default;
    struct Approve {
      bool operator==(const Approve&) const = default;
      std::string flow{};
      bool json = false;  // the command's own option, not the global one
    };
    std::optional<Approve> command{};
  };
  using Command = std::variant<Serve, Install, Status, Uninstall, Token, Oauth>;

  std::optional<Command> command{};
  McpFlags flags{};
  IgnoredPositionals ignored{};
};
using McpCommand = McpArgs::Command;

}  // namespace quillbox::cli::tree
