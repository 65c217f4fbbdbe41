// Every example of the help pages runs as written. The examples come from the command rows; each
// runs through a shell in a scratch home whose vault a new user made and unlocked (init, then
// unlock, with the system keyring in a D-Bus session of its own), next to the files and programs
// the examples name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/table.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

// Examples that cannot run unattended here, each with the reason.
const std::map<std::string_view, std::string_view> kNotRunHere = {
    {"quillbox add github --username octocat --url https://github.com",
     "asks for the value in the interactive add form, which needs a person at a terminal"},
    {"quillbox device join git@example.com:me/vault.git 7f3a9c",
     "joins another device's pairing offer, made under the code it names"},
    {"quillbox device join --pairing-file 7f3a9c.json 7f3a9c",
     "joins another device's pairing offer, made under the code it names"},
    {"quillbox mcp --port 8080", "serves on a fixed port until it is stopped"},
};

// What an example needs beyond the scratch home as the examples before it left it: standard
// input, a terminal, or the home as it was before any example ran.
struct Situation {
  std::string_view part;  // of the example's text
  std::string_view input;
  bool terminal = false;
  bool first = false;
};
const Situation kSituations[] = {
    {"quillbox export", "y\n"},                        // the plaintext confirmation
    {"--totp-secret", "\n\n\n"},                       // username, password and URL left empty
    {"--tier standard", "", true},                     // confirmed on a terminal only
    {"agent install --auto-detect", "", false, true},  // the agents named above are not set up
};

struct Example {
  std::string path;  // of its row
  std::string text;
};

std::vector<Example> help_examples() {
  std::vector<Example> out;
  for (const cli::tree::CommandSpec& row : cli::tree::command_table()) {
    std::string_view rest = row.examples;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      if (!line.empty()) out.push_back({std::string(row.path), std::string(line)});
    }
  }
  return out;
}

void write_program(const std::filesystem::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Stand-ins for the programs and files the examples name. ssh runs the remote side's command
// here, so that a bare repository in the home is the examples' SSH remote.
void furnish(const std::filesystem::path& home) {
  const std::filesystem::path bin = home / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(QUILLBOX_BINARY, bin / "quillbox");
  write_program(bin / "ssh",
                "while [ $# -gt 1 ]; do case $1 in -[opli]) shift 2;; -*) shift;; *) break;; "
                "esac; done\nshift\ncd \"$HOME\" && exec sh -c \"$*\"\n");
  write_program(bin / "wl-paste", "printf '%s\\n' ghp_R8x2LmQ4vT7nZ1pK9sW3yB6cD0fH5jA2eU\n");
  // The certificate must be there while the command runs.
  write_program(bin / "curl",
                "while [ $# -gt 0 ]; do [ \"$1\" = --cert ] && exec test -s \"$2\"; shift; done\n"
                "exit 2\n");
  write_program(bin / "npm", "exit 0\n");
  write_program(bin / "claude", "exit 0\n");
  write_program(bin / "codex", "exit 0\n");
  write_program(home / "migrate.sh", "test -n \"$DB_PASSWORD\"\n");
  std::filesystem::create_directories(home / "Downloads");
  write_file(home / "Downloads/credentials.env", "API_TOKEN=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n");
  write_file(home / ".env.quillbox", "DB_PASSWORD=work/db.password\n");
  write_file(home / "api.pem",
             "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n");
  write_file(home / "export.csv", "name,pass\nmail,Vq7#tR2!mZ9@kL4$\n");
  write_file(home / "bitwarden.json", read_fixture("import/bitwarden/export.json"));
}

// Makes and unlocks the vault with the entries examples read before any example makes them (the
// add form's github, run's work/db), then runs examples/N.sh for N = 0, 1, ... with examples/N.in
// on standard input (on a terminal where examples/N.tty exists, in the home as prepared where
// examples/N.first exists), leaving N.err and N.status.
constexpr std::string_view kDriver = R"sh(
printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 99
cd "$HOME" || exit 98
git init -q --bare me/vault.git || exit 97
QUILLBOX_PASSPHRASE="$PW" QUILLBOX_ALLOW_ENV_PASSPHRASE=1 quillbox init >/dev/null || exit 96
printf '%s\n' "$PW" | quillbox unlock >/dev/null 2>&1 || exit 95
quillbox add github --username octocat --url https://github.com --generate >/dev/null || exit 94
quillbox add work/db --generate >/dev/null || exit 93
# The home without the examples' own directories, saved as $1.
save() { tar -cf "$1" --exclude=./examples --exclude=./run --exclude=./bin .; }
load() {
  find . -mindepth 1 -maxdepth 1 ! -name examples ! -name run ! -name bin -exec rm -rf {} + &&
    tar -xf "$1"
}
save examples/prepared.tar || exit 92
i=0
while [ -e "examples/$i.sh" ]; do
  if [ -e "examples/$i.first" ]; then save examples/current.tar && load examples/prepared.tar; fi
  if [ -e "examples/$i.tty" ]; then
    script -qec "sh examples/$i.sh" /dev/null <"examples/$i.in" >/dev/null 2>"examples/$i.err"
  else
    sh "examples/$i.sh" <"examples/$i.in" >/dev/null 2>"examples/$i.err"
  fi
  echo $? >"examples/$i.status"
  if [ -e "examples/$i.first" ]; then load examples/current.tar; fi
  i=$((i + 1))
done
)sh";

TEST(HelpExamples, EveryExampleRunsAsWritten) {
  TempDir dir;
  const std::filesystem::path home = dir.path();
  furnish(home);
  std::filesystem::create_directories(home / "examples");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

  std::vector<Example> examples = help_examples();
  std::vector<Example> run;
  std::size_t skipped = 0;
  for (const Example& example : examples) {
    if (kNotRunHere.contains(example.text)) {
      ++skipped;
      continue;
    }
    const std::string n = std::to_string(run.size());
    write_file(home / "examples" / (n + ".sh"), example.text + "\n");
    std::string input;
    for (const Situation& s : kSituations) {
      if (example.text.find(s.part) == std::string::npos) continue;
      input = s.input;
      if (s.terminal) write_file(home / "examples" / (n + ".tty"), "");
      if (s.first) write_file(home / "examples" / (n + ".first"), "");
    }
    write_file(home / "examples" / (n + ".in"), input);
    run.push_back(example);
  }
  // The table of examples that do not run names only examples that exist.
  EXPECT_EQ(skipped, kNotRunHere.size());
  ASSERT_GT(run.size(), 30u);

  RunResult r = run_program(
      {"timeout", "600", "dbus-run-session", "--", "sh", "-c", std::string(kDriver)}, "",
      {"HOME=" + home.string(),
       "PATH=" + (home / "bin").string() + ":" + getenv("PATH"),
       "XDG_RUNTIME_DIR=" + (home / "run").string(),
       "PW=correct horse battery",
       "TOKEN=glpat-Xq3vR8sK2mN7pL4wT9zB",
       "QUILLBOX_NO_PIPE_WARNING=1",
       "CI",
       "GITHUB_ACTIONS",
       "HEADLESS",
       "QUILLBOX_TEST_KEYRING",
       "QUILLBOX_PASSPHRASE",
       "QUILLBOX_ALLOW_ENV_PASSPHRASE",
       "QUILLBOX_VAULT",
       "QUILLBOX_PROFILE",
       "QUILLBOX_AGENT",
       "DISPLAY",
       "WAYLAND_DISPLAY",
       "DBUS_SESSION_BUS_ADDRESS",
       "XDG_CONFIG_HOME",
       "XDG_DATA_HOME",
       "XDG_CACHE_HOME",
       "XDG_STATE_HOME",
       "EDITOR",
       "VISUAL"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const std::filesystem::path base = home / "examples" / std::to_string(i);
    ASSERT_TRUE(std::filesystem::exists(base.string() + ".status")) << run[i].text;
    EXPECT_EQ(read_file(base.string() + ".status"), "0\n")
        << "quillbox " << run[i].path << ": " << run[i].text << "\n"
        << read_file(base.string() + ".err");
  }
}

}  // namespace
}  // namespace quillbox::test
