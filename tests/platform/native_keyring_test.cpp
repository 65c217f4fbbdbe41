// The system keyring for real: gnome-keyring's Secret Service inside a private D-Bus session
// with a temporary home, driven through the keyring_probe helper so that each case gets a fresh
// process (the native set-up happens once per process).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using test::RunResult;
using test::TempDir;

enum class Bus {
  kUnlocked,   // gnome-keyring started with its login collection unlocked
  kMissing,    // the bus starts gnome-keyring on demand, without any collection
  kLocked,     // a login collection made in an earlier session, now locked
  kNoService,  // a session bus on which nothing provides or can start a Secret Service
  kNone,       // no session bus at all
};

// A session bus that can start no service.
const char* const kBareBusConfig =
    "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
    "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
    "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

// The second call connects the unlocked daemon to the session bus, as a desktop login does; a
// daemon that never joins the bus would outlive the session.
const char* const kUnlockKeyring =
    "printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
    "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1";

class KeyringSession {
 public:
  // Runs `script` (a shell text; $PROBE is the helper) with a private home and runtime dir.
  RunResult run(Bus bus, const std::string& script, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"timeout", "60"};
    if (bus == Bus::kNoService) {
      std::string config = home_.path().string() + "/bare-bus.conf";
      std::ofstream(config) << kBareBusConfig;
      argv.insert(argv.end(), {"dbus-run-session", "--config-file=" + config, "--"});
    } else if (bus != Bus::kNone) {
      argv.insert(argv.end(), {"dbus-run-session", "--"});
    }
    argv.insert(argv.end(), {"sh", "-c", script});
    std::vector<std::string> vars = {
        "PROBE=" QUILLBOX_KEYRING_PROBE, "HOME=" + home_.path().string(),
        "XDG_RUNTIME_DIR=" + fresh_runtime_dir(),
        // The native path is what is tested: nothing may make the handles start in memory, and
        // no unlock prompt may find a display.
        "CI", "GITHUB_ACTIONS", "HEADLESS", "QUILLBOX_TEST_KEYRING", "DISPLAY", "WAYLAND_DISPLAY",
        "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    vars.insert(vars.end(), env.begin(), env.end());
    return test::run_program(argv, {}, vars);
  }

  // Runs the probe with `ops` on a bus of the given kind and returns its output lines.
  std::vector<std::string> probe(Bus bus, const std::vector<std::string>& ops,
                                 const std::vector<std::string>& env = {}) {
    std::string script;
    if (bus == Bus::kUnlocked) script = std::string(kUnlockKeyring) + " && ";
    if (bus == Bus::kLocked) {
      // The collection is created and filled in one session; the next session's keyring
      // daemon loads it from the home directory and keeps it locked.
      RunResult first =
          run(Bus::kUnlocked,
              std::string(kUnlockKeyring) + " && \"$PROBE\" 'native:set:quillbox:/v|session=old'");
      EXPECT_EQ(first.out, "ok\n") << first.err;
    }
    script += "exec \"$PROBE\"";
    for (const auto& op : ops) script += " '" + op + "'";
    RunResult result = run(bus, script, env);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string fresh_runtime_dir() {
    std::string dir = home_.path().string() + "/run-" + std::to_string(runs_++);
    mkdir(dir.c_str(), 0700);
    return dir;
  }

  TempDir home_;
  int runs_ = 0;
};

struct Step {
  std::string op;
  std::string want;
};

struct Case {
  const char* name;
  Bus bus;
  std::vector<std::string> env;
  std::vector<Step> steps;
};

const std::string kNotFound = "error=session not found";
const std::string kFailed = "error=keyring unavailable: native OS keyring operation failed";
const std::string kUnavailable = "error=keyring unavailable: native OS keyring unavailable";

TEST(NativeKeyring, AgainstARealSecretService) {
  const Case cases[] = {
      {"unlocked collection",
       Bus::kUnlocked,
       {},
       {
           {"loaded", "no"},
           {"native:get:quillbox:/v|session", kNotFound},
           {"loaded", "yes"},
           {"native:set:quillbox:/v|session=first", "ok"},
           {"native:set:quillbox:/v|session=second", "ok"},
           {"native:get:quillbox:/v|session", "value=second"},
           {"native:get:quillbox:/v|identity", kNotFound},
           {"native:get:quillbox:/w|session", kNotFound},
           {"native:set:quillbox:/v|empty=", "ok"},
           {"native:get:quillbox:/v|empty", "value="},
           {"native:set:quillbox:/a|b|wrap-key=k", "ok"},
           {"native:get:quillbox:/a|b|wrap-key", "value=k"},
           {"native:remove:quillbox:/v|session", "ok"},
           {"native:get:quillbox:/v|session", kNotFound},
           {"native:remove:quillbox:/v|session", "ok"},
           {"native:set:no-separator=x", "error=keyring unavailable: invalid keyring key"},
           // Several items in one exchange, each answered as get answers it.
           {"native:getmany:quillbox:/a|b|wrap-key,quillbox:/v|session,no-separator,"
            "quillbox:/v|empty",
            "value=k; " + kNotFound + "; error=keyring unavailable: invalid keyring key; value="},
           // The fallback handles go to the system keyring while it works.
           {"a:set:quillbox:/v|audit=k1", "ok"},
           {"native:get:quillbox:/v|audit", "value=k1"},
           {"b:get:quillbox:/v|audit", "value=k1"},
           {"b:get:quillbox:/v|missing", kNotFound},
           {"b:remove:quillbox:/v|missing", "ok"},
           // A name the system keyring refuses moves that handle alone to memory for good.
           {"a:set:no-separator=x", "ok (memory)"},
           {"a:get:no-separator", "value=x (memory)"},
           {"a:get:quillbox:/v|audit", kNotFound + " (memory)"},
           {"b:get:quillbox:/v|audit", "value=k1"},
           {"b:getmany:quillbox:/v|audit,quillbox:/v|missing", "value=k1; " + kNotFound},
           // One item the system keyring refuses answers them all from memory.
           {"b:getmany:quillbox:/v|audit,no-separator", kNotFound + "; " + kNotFound + " (memory)"},
       }},
      {"the test switch keeps the system keyring out",
       Bus::kUnlocked,
       {"QUILLBOX_TEST_KEYRING=memory"},
       {
           {"a:set:quillbox:/v|session=m", "ok (memory)"},
           {"a:get:quillbox:/v|session", "value=m (memory)"},
           {"b:get:quillbox:/v|session", kNotFound + " (memory)"},
           {"loaded", "no"},
           {"native:get:quillbox:/v|session", kNotFound},
       }},
      {"a CI runner counts as headless",
       Bus::kUnlocked,
       {"CI=true"},
       {
           {"a:set:quillbox:/v|session=m", "ok (memory)"},
           {"loaded", "no"},
       }},
      {"no collection: lookups find nothing, stores fail",
       Bus::kMissing,
       {},
       {
           {"native:get:quillbox:/v|session", kNotFound},
           {"native:set:quillbox:/v|session=x", kFailed},
           {"native:remove:quillbox:/v|session", "ok"},
           {"a:get:quillbox:/v|session", kNotFound},
           {"a:set:quillbox:/v|session=x", "ok (memory)"},
           {"a:get:quillbox:/v|session", "value=x (memory)"},
           {"b:get:quillbox:/v|session", kNotFound},
       }},
      {"locked collection: its items are out of reach, not missing",
       Bus::kLocked,
       {},
       {
           {"native:get:quillbox:/v|session", kFailed},
           {"native:get:quillbox:/v|identity", kNotFound},
           {"native:getmany:quillbox:/v|identity,quillbox:/v|session", kNotFound + "; " + kFailed},
           {"native:set:quillbox:/v|session=new", kFailed},
           {"native:remove:quillbox:/v|session", kFailed},
           {"native:remove:quillbox:/v|identity", "ok"},
           {"a:get:quillbox:/v|identity", kNotFound},
           {"a:remove:quillbox:/v|session", "ok (memory)"},
           {"b:get:quillbox:/v|session", kNotFound + " (memory)"},
       }},
      {"a bus without a Secret Service: unavailable, as without a bus",
       Bus::kNoService,
       {},
       {
           {"native:get:quillbox:/v|session", kUnavailable},
           {"native:getmany:quillbox:/v|session,quillbox:/v|identity",
            kUnavailable + "; " + kUnavailable},
           {"native:set:quillbox:/v|session=x", kUnavailable},
           {"native:remove:quillbox:/v|session", kUnavailable},
           {"a:get:quillbox:/v|session", kNotFound + " (memory)"},
           {"a:set:quillbox:/v|session=x", "ok (memory)"},
       }},
      {"no session bus",
       Bus::kNone,
       {},
       {
           {"native:set:no-separator=x", "error=keyring unavailable: invalid keyring key"},
           {"native:get:quillbox:/v|session", kUnavailable},
           {"native:getmany:quillbox:/v|session,quillbox:/v|identity",
            kUnavailable + "; " + kUnavailable},
           {"native:set:quillbox:/v|session=x", kUnavailable},
           {"native:remove:quillbox:/v|session", kUnavailable},
           {"a:set:quillbox:/v|session=x", "ok (memory)"},
           {"a:get:quillbox:/v|session", "value=x (memory)"},
           // A new handle starts native again and switches on its own first failure.
           {"b:get:quillbox:/v|session", kNotFound + " (memory)"},
           {"b:remove:quillbox:/v|session", "ok (memory)"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ops;
    for (const Step& s : c.steps) ops.push_back(s.op);
    KeyringSession session;
    std::vector<std::string> got = session.probe(c.bus, ops, c.env);
    ASSERT_EQ(got.size(), c.steps.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.steps[i].want) << "step " << i << ": " << c.steps[i].op;
    }
  }
}

// The keyring daemon of this bus gone: what it held is out of reach (the bus starts another one
// on the next call, whose collection stays locked).
const char* const kStopKeyring =
    "pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / "
    "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | "
    "awk '{print $2}') && kill \"$pid\" && while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done";

// Reads are answered from the item's copy in the kernel, without libsecret, until a write of the
// item, its copy's end or another bus; each step is a process of its own.
TEST(NativeKeyring, ReadsAreServedFromKernelCopies) {
  KeyringSession session;
  // The item is named after this test's home, so that parallel runs never share a copy.
  TempDir names;
  const std::string item = "quillbox:" + names.path().string() + "|item";
  struct Run {
    std::vector<std::string> ops;  // one probe run, or "!" and a shell command that prints nothing
    std::string want;              // the probe's lines, each followed by " "
  };
  auto script = [&](const std::vector<Run>& runs) {
    std::string text = std::string(kUnlockKeyring) + " || exit 99\n";
    for (const Run& run : runs) {
      if (run.ops.size() == 1 && run.ops[0].starts_with("!")) {
        text += run.ops[0].substr(1) + " || exit 98\necho\n";
        continue;
      }
      text += "\"$PROBE\"";
      for (const auto& op : run.ops) text += " '" + op + "'";
      text += " | tr '\\n' ' '; echo\n";
    }
    return text;
  };
  auto check = [&](const std::vector<Run>& runs) {
    RunResult r = session.run(Bus::kUnlocked, script(runs));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const Run& run : runs) {
      std::string line;
      std::getline(lines, line);
      std::string ops;
      for (const auto& op : run.ops) ops += op + " ";
      EXPECT_EQ(line, run.want) << ops;
    }
  };
  const std::string get = "native:get:" + item;
  check({
      {{"native:set:" + item + "=one", get}, "ok value=one "},
      {{get, "loaded"}, "value=one no "},
      // A write drops the copy, in every process: the next read asks the store.
      {{"native:set:" + item + "=two"}, "ok "},
      {{get, "loaded"}, "value=two yes "},
      {{get, "loaded"}, "value=two no "},
      // The owner of the item shortens its copy's life, or ends it.
      {{"native:keep:" + item + "=1"}, "kept "},
      {{"!sleep 2"}, ""},
      {{get, "loaded"}, "value=two yes "},
      {{"native:keep:" + item + "=0"}, "kept "},
      {{get, "loaded"}, "value=two yes "},
      {{get}, "value=two "},
  });
  // Another bus (another keyring daemon, here over the same collection) does not take the first
  // bus's copy. With the store out of reach its own copy still answers, and a remove that fails
  // drops it all the same.
  check({
      {{get, "loaded"}, "value=two yes "},
      {{std::string("!") + kStopKeyring}, ""},
      {{get, "loaded"}, "value=two no "},
      {{"native:remove:" + item}, kFailed + " "},
      {{get}, kFailed + " "},
  });
}

// A process that reads an item's copy and then gives it another life reads it once: the key the
// read found is the one kept, without a second search and read.
TEST(NativeKeyring, KeepingACopyItReadReadsItOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  KeyringSession session;
  TempDir names;
  const std::string item = "quillbox:" + names.path().string() + "|item";
  const std::string trace = names.path().string() + "/trace";
  const std::string get = " 'native:get:" + item + "'";
  std::string script = std::string(kUnlockKeyring) + " || exit 99\n";
  // The first read leaves the copy; the traced process reads it and keeps it for a second.
  script += "\"$PROBE\" 'native:set:" + item + "=one'" + get + " >/dev/null || exit 98\n";
  script += "strace -f -qq -e trace=keyctl -o '" + trace + "' \"$PROBE\"" + get +
            " 'native:keep:" + item + "=1' || exit 97\n";
  script += "for op in SEARCH READ SET_TIMEOUT; do grep -c \"KEYCTL_$op\" '" + trace + "'; done\n";
  script += "sleep 2\n\"$PROBE\"" + get + " loaded\n";
  // The leak check cannot run under a tracer.
  RunResult r = session.run(Bus::kUnlocked, script, {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // One search, one read, one new life; a second later the copy is gone and the store answers.
  EXPECT_EQ(r.out, "value=one\nkept\n1\n1\n1\nvalue=one\nyes\n") << test::read_file(trace);
}

}  // namespace
}  // namespace quillbox::platform
