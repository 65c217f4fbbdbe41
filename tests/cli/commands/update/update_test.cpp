// update check, info and apply end to end: the built binary against a release service on
// loopback over HTTPS, with a stand-in cosign that really checks the checksums signature.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cli/commands/update/release_source.hpp"
#include "json/go_json.hpp"
#include "testing/testing.hpp"
#include "release_world.hpp"

namespace quillbox::test {
namespace {

const std::string kApiPath = "/repos/orvanel/orvanel-vault/releases/latest";
const std::string kGoodBinary = "#!/bin/sh\necho 'quillbox 0.29.0'\n";
const std::string kBrokenBinary = "#!/bin/sh\necho 'broken build' >&2\nexit 1\n";

std::string q(std::string_view text) { return json::go_json_quote(text); }

std::string download_path(std::string_view tag, std::string_view name) {
  return "/orvanel/orvanel-vault/releases/download/" + std::string(tag) + "/" + std::string(name);
}

std::string platform_archive(std::string_view suffix = ".tar.gz") {
  return "quillbox_0.29.0_linux_" + std::string(cli::kReleaseArch) + std::string(suffix);
}

// An archive entry: a file with data (or zeros bytes of zeros), or a symbolic link.
struct Entry {
  std::string name{};
  std::string data{};
  std::size_t zeros = 0;
  std::string link{};  // a symbolic link to this target when set
};

void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  std::string spec = "[";
  for (const Entry& e : entries) {
    if (spec.size() > 1) spec += ",";
    spec += "{\"name\":" + q(e.name) + ",\"data\":" + q(e.data) +
            ",\"zeros\":" + std::to_string(e.zeros) + ",\"link\":" + q(e.link) + "}";
  }
  spec += "]";
  static constexpr const char* kBuild = R"(
import io, json, sys, tarfile, zipfile
path, spec = sys.argv[1], json.loads(sys.argv[2])
if path.endswith(".zip"):
    with zipfile.ZipFile(path, "w") as z:
        for e in spec:
            z.writestr(e["name"], e["data"].encode() + bytes(e["zeros"]))
else:
    with tarfile.open(path, "w:gz") as t:
        for e in spec:
            info = tarfile.TarInfo(e["name"])
            if e["link"]:
                info.type, info.linkname = tarfile.SYMTYPE, e["link"]
                t.addfile(info)
                continue
            data = e["data"].encode() + bytes(e["zeros"])
            info.size, info.mode = len(data), 0o755
            t.addfile(info, io.BytesIO(data))
)";
  RunResult r = run_program({"python3", "-c", kBuild, path.string(), spec});
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

std::string sha256_of(const fs::path& file) {
  RunResult r = run_program({"sha256sum", file.string()});
  return r.out.substr(0, 64);
}

// The routes of the release service, written whole on publish().
class Routes {
 public:
  explicit Routes(const ReleaseWorld& world) : world_(world) {}

  void body(const std::string& path, const std::string& text, std::string extra = {}) {
    fs::path file = world_.files() / ("body" + std::to_string(count_++));
    write_file(file, text);
    this->file(path, file, std::move(extra));
  }
  void file(const std::string& path, const fs::path& file, std::string extra = {}) {
    routes_[path] = "{\"file\":" + q(file.string()) + (extra.empty() ? "" : "," + extra) + "}";
  }
  void raw(const std::string& path, std::string route) { routes_[path] = std::move(route); }
  void remove(const std::string& path) { routes_.erase(path); }
  void publish() const {
    std::string text = "{";
    for (const auto& [path, route] : routes_) {
      if (text.size() > 1) text += ",";
      text += q(path) + ":" + route;
    }
    write_file(world_.routes(), text + "}");
  }

 private:
  const ReleaseWorld& world_;
  std::map<std::string, std::string> routes_;
  int count_ = 0;
};

std::string latest_json(const ReleaseWorld& w, std::string_view tag,
                        const std::vector<std::string>& assets, std::string extra = {}) {
  std::string list;
  for (const std::string& name : assets) {
    if (!list.empty()) list += ",";
    list += "{\"name\":" + q(name) + ",\"browser_download_url\":" +
            q(w.url(download_path(tag, name))) + ",\"size\":1}";
  }
  return "{\"tag_name\":" + q(tag) + ",\"html_url\":" +
         q(w.url("/orvanel/orvanel-vault/releases/tag/" + std::string(tag))) +
         ",\"body\":\"Fixes <b> & more\"" +
         (extra.empty() ? std::string(",\"draft\":false,\"prerelease\":false") : extra) +
         ",\"assets\":[" + list + "]}";
}

// A whole signed release v0.29.0 whose archive holds `entries`.
struct Published {
  std::string archive_name;
  fs::path archive;
  fs::path checksums;
};

Published publish_release(const ReleaseWorld& w, Routes& routes, const std::vector<Entry>& entries,
                          std::string_view suffix = ".tar.gz") {
  Published p;
  p.archive_name = platform_archive(suffix);
  p.archive = w.files() / p.archive_name;
  write_archive(p.archive, entries);
  std::string checksums_name = "orvanel-vault_0.29.0_checksums.txt";
  p.checksums = w.files() / checksums_name;
  write_file(p.checksums, sha256_of(p.archive) + "  " + p.archive_name + "\n" +
                              std::string(64, 'a') + "  other_file.tar.gz\n");
  routes.body(kApiPath, latest_json(w, "v0.29.0", {checksums_name, p.archive_name}));
  routes.file(download_path("v0.29.0", p.archive_name), p.archive);
  routes.file(download_path("v0.29.0", checksums_name), p.checksums);
  routes.body(download_path("v0.29.0", checksums_name + ".sig"), w.sign(p.checksums));
  routes.body(download_path("v0.29.0", checksums_name + ".pem"), w.signer_certificate());
  routes.publish();
  return p;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

bool has_leftovers(const fs::path& dir) {
  for (const auto& item : fs::directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name.ends_with(".bak") || name.starts_with("updateapply-extract-") ||
        name.starts_with(".tmp")) {
      return true;
    }
  }
  return false;
}

// ---- update check ----

TEST(UpdateCheck, AnswersFromTheReleaseServiceAndCachesTheAnswer) {
  ReleaseWorld w;
  Routes routes(w);
  routes.body(kApiPath, latest_json(w, "v0.29.0", {}));
  routes.publish();
  fs::path bin = w.link_binary(w.install());

  RunResult text = w.run(bin, {"update", "check"});
  EXPECT_EQ(text.exit_status, 10);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "Update available: 0.28.0 -> 0.29.0\nDownload: " +
                          w.url("/orvanel/orvanel-vault/releases/tag/v0.29.0") +
                          "\nError: update available\n");

  // The answer is cached: the service is gone for the next run, which still answers.
  routes.remove(kApiPath);
  routes.publish();
  w.clear_log();
  RunResult json = w.run(bin, {"update", "check", "--json"});
  EXPECT_EQ(json.exit_status, 10);
  EXPECT_EQ(json.out, "{\n  \"current_version\": \"0.28.0\",\n  \"latest_version\": \"0.29.0\",\n"
                      "  \"release_url\": \"" +
                          w.url("/orvanel/orvanel-vault/releases/tag/v0.29.0") +
                          "\",\n  \"checkable\": true,\n  \"update_available\": true\n}\n");
  EXPECT_EQ(json.err, "Error: update available\n");
  EXPECT_TRUE(w.requested().empty());

  // The cache file is JSON with Go's HTML-safe escapes, readable by an outside reader.
  fs::path cache_dir = w.home() / ".cache/orvanel/updatecheck";
  ASSERT_EQ(names_in(cache_dir).size(), 1u);
  fs::path cache = cache_dir / *names_in(cache_dir).begin();
  std::string stored = read_file(cache);
  EXPECT_NE(stored.find("Fixes \\u003cb\\u003e \\u0026 more"), std::string::npos) << stored;
  EXPECT_EQ(file_mode(cache_dir), 0700u);
  RunResult py = run_program({"python3", "-c",
                              "import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(d['release']['TagName'], d['release']['Body'])",
                              cache.string()});
  EXPECT_EQ(py.out, "v0.29.0 Fixes <b> & more\n");

  // --force asks again and rewrites the cache.
  routes.body(kApiPath, latest_json(w, "v0.28.0", {}));
  routes.publish();
  RunResult forced = w.run(bin, {"update", "check", "--force"});
  EXPECT_EQ(forced.exit_status, 0);
  EXPECT_EQ(forced.err, "Orvanel Vault is up to date (0.28.0).\n");
  EXPECT_EQ(w.requested().size(), 1u);
  RunResult cached = w.run(bin, {"update", "check", "--quiet"});
  EXPECT_EQ(cached.exit_status, 0);
  EXPECT_EQ(cached.out + cached.err, "");
}

TEST(UpdateCheck, CacheLifetimeDecidesWhetherToAsk) {
  ReleaseWorld w;
  Routes routes(w);
  routes.body(kApiPath, latest_json(w, "v0.28.0", {}));
  routes.publish();
  fs::path bin = w.link_binary(w.install());
  ASSERT_EQ(w.run(bin, {"update", "check"}).exit_status, 0);
  fs::path cache_dir = w.home() / ".cache/orvanel/updatecheck";
  fs::path cache = cache_dir / *names_in(cache_dir).begin();
  std::string release = R"({"TagName":"v0.30.0","HTMLURL":"https://x/r","Body":"","Assets":[]})";
  auto stamp = [](int seconds_ago) {
    RunResult r = run_program({"date", "-u", "-d", "@" + std::to_string(::time(nullptr) - seconds_ago),
                               "+%Y-%m-%dT%H:%M:%SZ"});
    return r.out.substr(0, r.out.size() - 1);
  };
  struct Case {
    const char* name;
    std::string cache;
    bool asks;
  } cases[] = {
      {"23h59m old", "{\"timestamp\":\"" + stamp(86340) + "\",\"release\":" + release + "}", false},
      {"24h old", "{\"timestamp\":\"" + stamp(86400) + "\",\"release\":" + release + "}", true},
      {"zero time", "{\"timestamp\":\"0001-01-01T00:00:00Z\",\"release\":" + release + "}", true},
      {"null release", "{\"timestamp\":\"" + stamp(10) + "\",\"release\":null}", true},
      {"not JSON", "{", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cache, c.cache);
    w.clear_log();
    RunResult r = w.run(bin, {"update", "check"});
    EXPECT_EQ(w.requested().size(), c.asks ? 1u : 0u);
    EXPECT_EQ(r.exit_status, c.asks ? 0 : 10) << r.err;
  }
  // A configured lifetime of one second makes a cache of five seconds stale, a negative one
  // every cache; one that does not parse leaves the default.
  fs::create_directories(w.home() / ".quillbox");
  for (const auto& [ttl, asks] : {std::pair<std::string, bool>{"1s", true}, {"-1h", true},
                                  {"[oops", false}, {"2h", false}}) {
    SCOPED_TRACE(ttl);
    write_file(w.home() / ".quillbox/config.yaml", "update:\n  cache_ttl: " + ttl + "\n");
    write_file(cache, "{\"timestamp\":\"" + stamp(5) + "\",\"release\":" + release + "}");
    w.clear_log();
    EXPECT_EQ(w.run(bin, {"update", "check"}).exit_status, asks ? 0 : 10);
    EXPECT_EQ(w.requested().size(), asks ? 1u : 0u);
  }
}

TEST(UpdateCheck, JudgesTheLatestRelease) {
  ReleaseWorld w;
  Routes routes(w);
  fs::path bin = w.link_binary(w.install());
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string err;
  } cases[] = {
      {"older", latest_json(w, "v0.27.3", {}), 0,
       "No newer stable release found. Current version: 0.28.0. Latest published stable "
       "release: 0.27.3.\n"},
      {"next major", latest_json(w, "1.0.0", {}), 0,
       "No newer stable release found. Current version: 0.28.0. Latest published stable "
       "release: 1.0.0.\n"},
      {"pre-release tag", latest_json(w, "0.29.0-rc.1", {}), 1,
       "Error: check for updates: latest release tag \"0.29.0-rc.1\" is not a stable semantic "
       "version\n"},
      {"blank tag", latest_json(w, "  ", {}), 1,
       "Error: check for updates: latest release response did not include a tag name\n"},
      {"draft first", latest_json(w, "bad", {}, ",\"draft\":true"), 1,
       "Error: check for updates: latest release response returned a draft release\n"},
      {"prerelease", latest_json(w, "v0.29.0", {}, ",\"prerelease\":true"), 1,
       "Error: check for updates: latest release response returned a prerelease\n"},
      {"null tag", R"({"tag_name":null})", 1, ""},
      {"trailing bytes", latest_json(w, "v0.29.0", {}) + "x", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routes.body(kApiPath, c.answer);
    routes.publish();
    RunResult r = w.run(bin, {"update", "check", "--force"});
    EXPECT_EQ(r.exit_status, c.status);
    if (c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with("Error: check for updates: decode latest release response: "))
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(UpdateCheck, RefusesUnsafeAnswersOfTheService) {
  ReleaseWorld w;
  Routes routes(w);
  fs::path bin = w.link_binary(w.install());
  const std::string refused =
      "Error: check for updates: request latest release: refusing unsafe update-check redirect\n";
  // A chain of redirects on the release host: /hop/1 -> /hop/2 -> ...
  for (int i = 1; i <= 12; ++i) {
    routes.raw("/hop/" + std::to_string(i),
               "{\"status\":302,\"location\":" + q("/hop/" + std::to_string(i + 1)) + "}");
  }
  struct Case {
    const char* name;
    std::string route;
    std::string err;
    std::size_t requests;
  } cases[] = {
      {"plain HTTP", "{\"status\":302,\"location\":" + q("http://" + w.authority() + "/x") + "}",
       refused, 1},
      {"foreign host", "{\"status\":301,\"location\":" + q("https://localhost/x") + "}", refused, 1},
      {"too many redirects", "{\"status\":302,\"location\":\"/hop/1\"}", refused, 10},
      {"rate limited",
       "{\"status\":403,\"headers\":{\"X-RateLimit-Remaining\":\"0\"},\"body\":\"{}\"}",
       "Error: check for updates: GitHub API rate limit exceeded\n", 1},
      {"forbidden", "{\"status\":403,\"body\":\"{}\"}",
       "Error: check for updates: GitHub API returned HTTP 403\n", 1},
      {"slow", "{\"delay\":6,\"body\":\"{}\"}",
       "Error: check for updates: request latest release: request timed out\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routes.raw(kApiPath, c.route);
    routes.publish();
    w.clear_log();
    RunResult r = w.run(bin, {"update", "check"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(w.requested().size(), c.requests);
  }
  // Without the test authority the server's certificate does not verify.
  routes.body(kApiPath, latest_json(w, "v0.29.0", {}));
  routes.publish();
  RunResult untrusted = w.run(bin, {"update", "check"}, {"SSL_CERT_FILE=/nonexistent"});
  EXPECT_EQ(untrusted.exit_status, 1);
  EXPECT_TRUE(untrusted.err.starts_with(
      "Error: check for updates: update check failed: TLS certificate verification error - "))
      << untrusted.err;
  EXPECT_FALSE(fs::exists(w.home() / ".cache/orvanel"));
}

// ---- the command's words ----

TEST(UpdateCommand, ReadsItsOwnWords) {
  ReleaseWorld w;
  fs::path bin = w.link_binary(w.install());
  const std::string unsupported =
      "Error: output format \"json\" is not supported by 'quillbox update' (supported commands: "
      "admin config get, delete, device list, find, generate, get, list, mcp agent install, mcp "
      "agent list, recipients, remote, share, template generate)\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  } cases[] = {
      {{"update", "--json"}, 9, unsupported},
      {{"update", "status"}, 1, "Error: unknown command \"status\" for \"quillbox update\"\n"},
      {{"update", "check", "--json=maybe"},
       1,
       "Error: invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax\n"},
      {{"update", "info", "one", "two"},
       1,
       "Error: unknown command \"one\" for \"quillbox update info\"\n"},
      {{"update", "info", "--force"},
       1,
       "Error: unknown command \"--force\" for \"quillbox update info\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    RunResult r = w.run(bin, c.words);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  RunResult help = w.run(bin, {"update"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("update"), std::string::npos);
}

// ---- update info ----

TEST(UpdateInfo, TellsHowTheCopyWasInstalled) {
  ReleaseWorld w;
  fs::path writable = w.link_binary(w.root() / "writable");
  RunResult text = w.run(writable, {"update", "info"});
  EXPECT_EQ(text.exit_status, 0);
  EXPECT_EQ(text.err, "Installation method: direct-download\nBinary path: " + writable.string() +
                          "\nSelf-update: supported\nGuidance: Re-run the quick install script: "
                          "curl -sSfL "
                          "https://raw.githubusercontent.com/orvanel/orvanel-vault/main/install.sh"
                          " | sh\n");

  fs::path sealed = w.link_binary(w.root() / "sealed");
  fs::permissions(w.root() / "sealed", fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec);
  RunResult json = w.run(sealed, {"update", "info", "--json"});
  fs::permissions(w.root() / "sealed", fs::perms::owner_all);
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.out, "{\n  \"method\": \"build-from-source\",\n  \"binary_path\": \"" +
                          sealed.string() +
                          "\",\n  \"self_update_supported\": false,\n  \"guidance\": \"Rebuild "
                          "from source: git pull \\u0026\\u0026 go build ./cmd/quillbox\"\n}\n");

  RunResult brew = w.run(writable, {"update", "info", "--output", "json"},
                         {"HOMEBREW_PREFIX=" + (w.root() / "writable").string()});
  EXPECT_NE(brew.out.find("\"method\": \"homebrew\""), std::string::npos) << brew.out;
}

// ---- update apply ----

TEST(UpdateApply, InstallsAVerifiedReleaseAndTheNewFileAnswersVersion) {
  ReleaseWorld w;
  Routes routes(w);
  publish_release(w, routes, {{"README.md", "read me"}, {"dist/quillbox", kGoodBinary}});
  fs::path bin = w.link_binary(w.install());

  RunResult dry = w.run(bin, {"update", "apply", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0);
  EXPECT_EQ(dry.err, "Update available: 0.28.0 -> 0.29.0 (use --dry-run to preview)\n");
  EXPECT_EQ(w.requested(), std::vector<std::string>{kApiPath});

  RunResult r = w.run(bin, {"update", "apply", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"method\": \"direct-download\",\n  \"old_version\": \"0.28.0\",\n"
                   "  \"new_version\": \"0.29.0\",\n  \"binary_path\": \"" +
                       bin.string() + "\",\n  \"dry_run\": false\n}\n");
  // Checksums, their signature and certificate before the archive (the check came from cache).
  std::vector<std::string> expected = {
      kApiPath,
      download_path("v0.29.0", "orvanel-vault_0.29.0_checksums.txt"),
      download_path("v0.29.0", "orvanel-vault_0.29.0_checksums.txt.sig"),
      download_path("v0.29.0", "orvanel-vault_0.29.0_checksums.txt.pem"),
      download_path("v0.29.0", platform_archive())};
  EXPECT_EQ(w.requested(), expected);
  EXPECT_EQ(read_file(bin), kGoodBinary);
  EXPECT_EQ(file_mode(bin) & 0777, 0755u);
  RunResult version = run_program({bin.string(), "version"});
  EXPECT_EQ(version.out, "quillbox 0.29.0\n");
  EXPECT_FALSE(has_leftovers(w.install()));
}

TEST(UpdateApply, NeverReinstallsTheRunningVersion) {
  ReleaseWorld w;
  Routes routes(w);
  routes.body(kApiPath, latest_json(w, "v0.28.0", {}));
  routes.publish();
  fs::path bin = w.link_binary(w.install());
  RunResult dry = w.run(bin, {"update", "apply", "--dry-run", "--json"});
  EXPECT_EQ(dry.exit_status, 0);
  EXPECT_EQ(dry.out, "{\n  \"method\": \"\",\n  \"old_version\": \"0.28.0\",\n"
                     "  \"new_version\": \"0.28.0\",\n  \"binary_path\": \"\",\n"
                     "  \"dry_run\": true\n}\n");
  RunResult r = w.run(bin, {"update", "apply", "--force"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "Orvanel Vault is already up to date (0.28.0).\n");
  EXPECT_EQ(w.requested(), (std::vector<std::string>{kApiPath, kApiPath}));
  EXPECT_TRUE(same_file(bin, QUILLBOX_BINARY));
}

TEST(UpdateApply, RestoresThePreviousBinaryWhenTheNewOneFailsItsSelfTest) {
  ReleaseWorld w;
  Routes routes(w);
  publish_release(w, routes, {{"quillbox", kBrokenBinary}});
  fs::path bin = w.link_binary(w.install());
  RunResult r = w.run(bin, {"update", "apply"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: apply update: apply update: updateapply: validate installed binary: installed "
            "binary version failed (exit status 1): broken build\n\n");
  EXPECT_TRUE(same_file(bin, QUILLBOX_BINARY));
  EXPECT_FALSE(has_leftovers(w.install()));
}

TEST(UpdateApply, RefusesWhatDoesNotVerify) {
  ReleaseWorld w;
  Routes routes(w);
  fs::path bin = w.link_binary(w.install());
  const std::string prefix = "Error: apply update: apply update: updateapply: ";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::function<void(const Published&)> tamper;
    std::string err;  // after the prefix; a leading "*" matches the start only
    bool archive_requested;
  } cases[] = {
      {"tampered checksums",
       {{"quillbox", kGoodBinary}},
       [&](const Published& p) {
         routes.body(download_path("v0.29.0", p.checksums.filename().string()),
                     read_file(p.checksums) + std::string(64, 'b') + "  extra\n");
         routes.publish();
       },
       "cosign verification failed: cosign verify-blob failed: error: invalid signature when "
       "validating ASN.1 encoded signature\n",
       false},
      {"digest mismatch",
       {{"quillbox", kGoodBinary}},
       [&](const Published& p) {
         write_archive(p.archive, {{"quillbox", kBrokenBinary}});
       },
       "*checksum mismatch for \"" + platform_archive() + "\": got ",
       true},
      {"entry with ..",
       {{"quillbox", kGoodBinary}, {"../evil", "x"}},
       nullptr,
       "extract binary quillbox from archive: updateapply: archive entry attempts path "
       "traversal: ../evil\n",
       true},
      {"absolute entry",
       {{"/etc/quillbox", kGoodBinary}},
       nullptr,
       "extract binary quillbox from archive: updateapply: archive entry attempts path "
       "traversal: /etc/quillbox\n",
       true},
      {"symlink named like the binary",
       {{"quillbox", "", 0, "/bin/sh"}},
       nullptr,
       "extract binary quillbox from archive: updateapply: binary not found in archive: " +
           platform_archive() + "\n",
       true},
      {"over the size budget",
       {{"padding.bin", "", 104857600}, {"quillbox", kGoodBinary}},
       nullptr,
       "extract binary quillbox from archive: updateapply: archive exceeds maximum extraction "
       "size of 104857600 bytes\n",
       true},
      {"short body",
       {{"quillbox", kGoodBinary}},
       [&](const Published& p) {
         routes.file(download_path("v0.29.0", p.archive_name), p.archive,
                     "\"length\":" + std::to_string(fs::file_size(p.archive) + 1));
         routes.publish();
       },
       "download asset: updateapply: incomplete download: got " +
           std::string("*"),
       true},
      {"redirect to plain HTTP",
       {{"quillbox", kGoodBinary}},
       [&](const Published& p) {
         routes.raw(download_path("v0.29.0", p.archive_name),
                    "{\"status\":302,\"location\":" + q("http://" + w.authority() + "/a") + "}");
         routes.publish();
       },
       "download asset: updateapply: request asset: refusing unsafe update download redirect\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Published p = publish_release(w, routes, c.entries);
    if (c.tamper) c.tamper(p);
    ASSERT_FALSE(has_leftovers(w.install()));
    w.clear_log();
    RunResult r = w.run(bin, {"update", "apply", "--force"});
    EXPECT_EQ(r.exit_status, 1);
    if (c.err.starts_with("*")) {
      EXPECT_TRUE(r.err.starts_with(prefix + c.err.substr(1))) << r.err;
    } else if (c.err.ends_with("*")) {
      EXPECT_TRUE(r.err.starts_with(prefix + c.err.substr(0, c.err.size() - 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, prefix + c.err);
    }
    std::vector<std::string> asked = w.requested();
    bool archive = std::find(asked.begin(), asked.end(),
                             download_path("v0.29.0", p.archive_name)) != asked.end();
    EXPECT_EQ(archive, c.archive_requested);
    EXPECT_TRUE(same_file(bin, QUILLBOX_BINARY));
    EXPECT_FALSE(has_leftovers(w.install()));
  }
}

TEST(UpdateApply, RefusesInstallationsItCannotReplace) {
  ReleaseWorld w;
  Routes routes(w);
  publish_release(w, routes, {{"quillbox", kGoodBinary}});

  // A copy that the system's package manager owns: guidance, status 2, no network at all.
  fs::path packaged = w.link_binary(w.root() / "packaged", "bash");
  ASSERT_TRUE(fs::exists("/var/lib/dpkg/info/bash.list"));
  RunResult managed = w.run(packaged, {"update", "apply"});
  EXPECT_EQ(managed.exit_status, 2);
  EXPECT_EQ(managed.err,
            "Error: self-update is not supported for package-manager installation\n"
            "Guidance: Update via your system package manager (e.g., apt upgrade, yum update, "
            "pacman -Syu)\n"
            "Try: quillbox find <search-term>\n");
  EXPECT_TRUE(w.requested().empty());

  // A binary without its owner's write bit is refused before the archive is fetched. A copy:
  // the mode of a link would be the build's own file's.
  fs::path locked = w.root() / "locked" / "quillbox";
  fs::create_directories(locked.parent_path());
  fs::copy_file(QUILLBOX_BINARY, locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  RunResult r = w.run(locked, {"update", "apply"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: apply update: apply update: updateapply: target binary \"" +
                       locked.string() + "\" is not writable\n");
  std::vector<std::string> asked = w.requested();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), download_path("v0.29.0", platform_archive())),
            0);
}

}  // namespace
}  // namespace quillbox::test
