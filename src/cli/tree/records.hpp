// The typed records of a parsed command line: `Cli` with the global options and the optional
// command, and `Commands`, one variant per top-level command in the table's order (the index of
// a variant is the number of its command body: 0 `ui` ... 47 `auth`). Field names are the
// argument ids with a leading "_" dropped; texts are UTF-8, fields commented "bytes" need not
// be. The catch-all of ignored words is `ignored` wherever a command has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/tree/group_records.hpp"
#include "cli/tree/matches.hpp"

namespace quillbox::cli::tree {

struct Ui {
  bool operator==(const Ui&) const = default;
  bool print_keybindings = false;
  bool experimental = false;  // accepted, unused
};

struct IntakeOptions {
  bool operator==(const IntakeOptions&) const = default;
  std::vector<std::string> files{};  // bytes
  bool dry_run = false;
  std::int64_t batch_limit = 0;
  std::int64_t max_files = 0;
  bool move_to_trash = false;
  std::optional<std::string> ocr_text{};  // bytes
  std::optional<std::string> stdin_as{};
};
struct IntakeWatch {
  bool operator==(const IntakeWatch&) const = default;
  struct Disable {
    bool operator==(const Disable&) const = default;
  };
  std::optional<std::string> directory{};  // bytes
  std::string interval{};                  // a Go duration, read by the command
  std::string debounce{};
  bool once = false;
  std::optional<Disable> command{};
};
struct Intake {
  bool operator==(const Intake&) const = default;
  IntakeOptions options{};
  std::optional<IntakeWatch> command{};
};

struct Completion {
  bool operator==(const Completion&) const = default;
  std::optional<std::string> shell{};  // "bash", "zsh", "fish" or "powershell"
  bool no_descriptions = false;
};

struct Run {
  bool operator==(const Run&) const = default;
  std::vector<std::string> env{};
  std::vector<std::string> env_file{};  // bytes
  std::vector<std::string> passthrough{};
  std::optional<std::string> working_dir{};  // bytes
  std::optional<std::string> timeout{};      // a Go duration, read by the command
  bool broker = false;
  bool broker_strict = false;
  std::vector<std::string> broker_passthrough{};  // one unsplit value per occurrence
  std::vector<std::string> broker_templates{};
  std::vector<std::string> command{};  // the child's program and its arguments
};

struct Broker {
  bool operator==(const Broker&) const = default;
  std::string addr{};
  bool strict = false;
  std::vector<std::string> passthrough{};
  std::vector<std::string> templates{};
  std::vector<std::string> args{};  // never read
};

struct Share {
  bool operator==(const Share&) const = default;
  struct Revoke {
    bool operator==(const Revoke&) const = default;
    std::string grant_id{};
  };
  struct List {
    bool operator==(const List&) const = default;
    std::string status{};
    std::string from{};
    std::string to{};
    std::string path{};
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<Revoke, List>;
  Command command;
};

struct Approval {
  bool operator==(const Approval&) const = default;
  struct List {
    bool operator==(const List&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Decide {
    bool operator==(const Decide&) const = default;
    std::string request_id{};
    bool approve = false;
    bool deny = false;
  };
  using Command = std::variant<List, Decide>;
  Command command;
};

struct Policy {
  bool operator==(const Policy&) const = default;
  struct Validate {
    bool operator==(const Validate&) const = default;
    std::string file{};  // bytes
  };
  struct Apply {
    bool operator==(const Apply&) const = default;
    std::string file{};  // bytes
  };
  struct Remove {
    bool operator==(const Remove&) const = default;
    std::string name{};
  };
  struct List {
    bool operator==(const List&) const = default;
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<Validate, Apply, Remove, List>;
  Command command;
};

struct Init {
  bool operator==(const Init&) const = default;
  std::optional<std::string> vault_dir{};  // bytes
  std::string auth{};
  std::optional<std::string> vault_kind{};      // "main" or "agent"
  std::optional<std::string> recipient_type{};  // "hybrid", "mlkem768x25519" or "x25519"
};

struct Setup {
  bool operator==(const Setup&) const = default;
  bool keep_on_error = false;
  bool no_resume = false;
  IgnoredPositionals ignored{};
};

struct Add {
  bool operator==(const Add&) const = default;
  std::string name{};
  std::optional<std::string> value{};
  bool stdin_value = false;
  bool stdin_totp_secret = false;
  bool generate = false;
  std::int64_t length = 0;
  std::optional<std::string> username{};
  std::optional<std::string> url{};
  std::optional<std::string> notes{};
  std::optional<std::string> totp_secret{};
  std::optional<std::string> totp_issuer{};
  std::optional<std::string> totp_account{};
  bool force = false;
  bool allow_empty = false;
  std::optional<std::string> secret_type{};  // --type
  std::optional<std::string> usage_hint{};
  bool auto_rotate = false;
  std::optional<std::string> expires_at{};
};

struct Edit {
  bool operator==(const Edit&) const = default;
  std::string name{};
  std::optional<std::string> editor{};
};

// `extra` holds surplus words; the frame answers them with the argument-count error.
struct List {
  bool operator==(const List&) const = default;
  std::optional<std::string> prefix{};
  std::vector<std::string> extra{};
};

struct Get {
  bool operator==(const Get&) const = default;
  std::string query{};  // "path" or "path.field"
  std::vector<std::string> extra{};
  bool print = false;
  bool length = false;
  bool digest = false;
  bool metadata = false;
};

struct Find {
  bool operator==(const Find&) const = default;
  std::optional<std::string> query{};
  std::optional<std::string> url{};
  std::string scope{};
};

struct Generate {
  bool operator==(const Generate&) const = default;
  struct Manpages {
    bool operator==(const Manpages&) const = default;
    std::string directory{};  // bytes
    bool quiet = false;       // accepted; the page generator does not read it
  };
  std::int64_t length = 0;
  bool symbols = false;
  std::optional<std::string> store{};
  bool reveal = false;
  bool quiet = false;  // generate's own option, not the global one
  std::optional<Manpages> command{};
  IgnoredPositionals ignored{};
};
using GenerateCommand = Generate::Manpages;

struct Doctor {
  bool operator==(const Doctor&) const = default;
  bool no_network = false;
  bool strict = false;
  std::vector<std::string> only{};  // one unsplit value per occurrence
  std::vector<std::string> exclude{};
  bool fix = false;
  bool fix_dry_run = false;
  bool quick = false;
  IgnoredPositionals ignored{};
};

struct Git {
  bool operator==(const Git&) const = default;
  std::string action{};
  std::optional<std::string> path{};
};

struct Recipients {
  bool operator==(const Recipients&) const = default;
  struct List {
    bool operator==(const List&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Add {
    bool operator==(const Add&) const = default;
    std::string recipient{};
    bool reencrypt = false;
  };
  struct Remove {
    bool operator==(const Remove&) const = default;
    std::string recipient{};
    bool yes = false;
    bool no_reencrypt = false;
  };
  using Command = std::variant<List, Add, Remove>;
  Command command;
};
using RecipientsCommands = Recipients::Command;

struct Migrate {
  bool operator==(const Migrate&) const = default;
  struct Paths {
    bool operator==(const Paths&) const = default;
  };
  struct Pseudonymize {
    bool operator==(const Pseudonymize&) const = default;
    bool yes = false;
    IgnoredPositionals ignored{};
  };
  struct Pq {
    bool operator==(const Pq&) const = default;
    bool yes = false;
    bool dry_run = false;
    IgnoredPositionals ignored{};
  };
  struct Kdf {
    bool operator==(const Kdf&) const = default;
    bool yes = false;
    bool allow_legacy_kdf = false;
    IgnoredPositionals ignored{};
  };
  struct V4 {
    bool operator==(const V4&) const = default;
    bool yes = false;
    bool dry_run = false;
    IgnoredPositionals ignored{};
  };
  struct Session {
    bool operator==(const Session&) const = default;
    bool dry_run = false;
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<Paths, Pseudonymize, Pq, Kdf, V4, Session>;
  Command command;
};

// The pre-flight checks these options; no command body reads them.
struct Dynamic {
  bool operator==(const Dynamic&) const = default;
  struct Generate {
    bool operator==(const Generate&) const = default;
    std::optional<std::string> engine{};
    std::optional<std::string> role{};
    std::optional<std::string> ttl{};
    IgnoredPositionals ignored{};
  };
  Generate command;
};

struct Template {
  bool operator==(const Template&) const = default;
  struct Generate {
    bool operator==(const Generate&) const = default;
    std::string kind{};                   // --type
    std::optional<std::string> output{};  // the file to write; not the global --output
    bool dry_run = false;
    std::string name{};
    std::string prefix{};
    std::vector<std::string> refs{};  // KEY=path[.field] words
  };
  Generate command;
};

struct Backup {
  bool operator==(const Backup&) const = default;
  std::string archive{};  // bytes
  bool exclude_git = false;
  bool include_config = false;
  bool include_secrets = false;
};

struct Restore {
  bool operator==(const Restore&) const = default;
  std::string archive{};  // bytes
  bool with_config = false;
  bool with_secrets = false;
};

struct Verify {
  bool operator==(const Verify&) const = default;
  bool rebuild = false;
  bool rebuild_only = false;
  IgnoredPositionals ignored{};
};

struct Sync {
  bool operator==(const Sync&) const = default;
  struct MigrateConfig {
    bool operator==(const MigrateConfig&) const = default;
  };
  bool push = false;
  bool force = false;
  std::optional<MigrateConfig> command{};
};

struct Remote {
  bool operator==(const Remote&) const = default;
  struct Init {
    bool operator==(const Init&) const = default;
    std::string target{};
    std::string name{};
    std::optional<std::string> path{};
    bool push = false;
  };
  struct Status {
    bool operator==(const Status&) const = default;
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<Init, Status>;
  Command command;
};
using RemoteCommands = Remote::Command;

// `profile add` takes its vault directory from the global --vault.
struct Profile {
  bool operator==(const Profile&) const = default;
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Add {
    bool operator==(const Add&) const = default;
    std::string name{};
  };
  struct Use {
    bool operator==(const Use&) const = default;
    std::string name{};
  };
  using Command = std::variant<List, Add, Use>;
  Command command;
};
using ProfileCommands = Profile::Command;

struct Audit {
  bool operator==(const Audit&) const = default;
  struct RotateKey {
    bool operator==(const RotateKey&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Export {
    bool operator==(const Export&) const = default;
    std::string agent{};
    std::string action{};
    std::string since{};
    bool failed = false;
    std::optional<std::string> output{};  // the file to write; not the global --output
    std::string format{};
    bool verify_hmac = false;
    bool redact_paths = false;
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<RotateKey, Export>;

  std::int64_t tail = 0;
  bool audit_json = false;  // -j; the frame also honours the global --json
  std::string agent{};
  std::string since{};
  bool failed = false;
  std::optional<Command> command{};
  IgnoredPositionals ignored{};
};
using AuditCommands = Audit::Command;

// The output file is the global --output.
struct Export {
  bool operator==(const Export&) const = default;
  std::string format{};
  std::string mapping{};
  bool yes = false;
};

struct StartupProfile {
  bool operator==(const StartupProfile&) const = default;
  std::int64_t count = 0;
  std::int64_t top = 0;
  std::optional<std::string> trace{};  // bytes
  IgnoredPositionals ignored{};
};

struct Mcp : McpArgs {
  bool operator==(const Mcp&) const = default;
};
struct Serve : McpArgs {
  bool operator==(const Serve&) const = default;
};

// The deprecated stubs only print a notice; their words are never read.
struct McpConfig {
  bool operator==(const McpConfig&) const = default;
  std::vector<std::string> args{};
};
struct McpTokenRotate {
  bool operator==(const McpTokenRotate&) const = default;
  std::vector<std::string> args{};
};

struct Set {
  bool operator==(const Set&) const = default;
  std::string query{};  // "path" or "path.field"
  std::optional<std::string> value{};
  bool stdin_value = false;
  bool allow_empty = false;
  bool force = false;
  std::optional<std::string> totp_secret{};
  std::optional<std::string> totp_issuer{};
  std::optional<std::string> totp_account{};
};

struct Delete {
  bool operator==(const Delete&) const = default;
  std::string path{};
  bool yes = false;
};

// The frame routes `args`: "review ..." to the review command, one word as the source.
struct Import {
  bool operator==(const Import&) const = default;
  std::vector<std::string> args{};  // bytes
  std::optional<std::string> format{};
  bool dry_run = false;
  std::string prefix{};
  bool skip_existing = false;
  bool overwrite = false;
  std::string mapping{};
  bool quarantine = false;
};

struct VersionArgs {
  bool operator==(const VersionArgs&) const = default;
  IgnoredPositionals ignored{};
};

struct Help {
  bool operator==(const Help&) const = default;
  std::vector<std::string> path{};  // the command path whose page is wanted
};

struct Lock {
  bool operator==(const Lock&) const = default;
  IgnoredPositionals ignored{};
};

struct Unlock {
  bool operator==(const Unlock&) const = default;
  bool check = false;
  std::optional<std::string> ttl{};  // a Go duration, read by the command
  IgnoredPositionals ignored{};
};

struct Update {
  bool operator==(const Update&) const = default;
  std::vector<std::string> args{};  // bytes; read by the update command
};

struct Auth {
  bool operator==(const Auth&) const = default;
  struct Status {
    bool operator==(const Status&) const = default;
    IgnoredPositionals ignored{};
  };
  struct Set {
    bool operator==(const Set&) const = default;
    std::string method{};
  };
  struct RotatePassphrase {
    bool operator==(const RotatePassphrase&) const = default;
    bool reencrypt = true;
    bool yes = false;
    IgnoredPositionals ignored{};
  };
  using Command = std::variant<Status, Set, RotatePassphrase>;
  Command command;
};
using AuthCommands = Auth::Command;

using Commands =
    std::variant<Ui, Intake, Completion, Run, Broker, Share, Approval, Policy, Agent, Init, Setup,
                 Add, Edit, List, Get, Find, Generate, Doctor, Git, Recipients, Migrate, Dynamic,
                 Template, Backup, Restore, File, Verify, Sync, Remote, Profile, Audit, Export,
                 StartupProfile, Mcp, Serve, McpConfig, McpTokenRotate, Set, Delete, Import,
                 VersionArgs, Help, Device, Config, Lock, Unlock, Update, Auth>;
static_assert(std::variant_size_v<Commands> == 48);

// The global options and the command, as the dispatcher reads them.
struct Cli {
  bool operator==(const Cli&) const = default;
  std::optional<std::string> vault{};  // UTF-8; may be empty
  bool quiet = false;
  std::optional<std::string> profile{};
  std::optional<std::string> output{};
  bool json = false;
  bool no_pipe_warning = false;
  std::string color{};                 // parsed and unused
  std::optional<std::string> theme{};  // parsed and unused
  std::optional<Commands> command{};   // absent when no command word was given
};

}  // namespace quillbox::cli::tree
