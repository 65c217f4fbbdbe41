// The steps of the update one by one: versions, the checksums file, the signature artifacts'
// addresses, the cosign lookup, the redirect and URL rules, archive extraction and installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/update/release_check.hpp"
#include "cli/commands/update/release_install.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

TEST(StableVersion, ParsesOnlyStableReleases) {
  struct Case {
    const char* text;
    std::optional<StableVersion> want;
  } cases[] = {
      {"v1.2.3", StableVersion{1, 2, 3}},
      {" 1.2.3\n", StableVersion{1, 2, 3}},
      {"1.02.3", StableVersion{1, 2, 3}},
      {"0.0.9223372036854775807", StableVersion{0, 0, 9223372036854775807}},
      {"0.0.9223372036854775808", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-rc1", std::nullopt},
      {"1.2.3+5", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"vv1.2.3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stable_version(c.text), c.want) << c.text;

  StableVersion current{0, 28, 0};
  EXPECT_TRUE(is_update_available(current, {0, 29, 0}));
  EXPECT_TRUE(is_update_available(current, {0, 28, 1}));
  EXPECT_FALSE(is_update_available(current, {0, 28, 0}));
  EXPECT_FALSE(is_update_available(current, {1, 0, 0}));
  EXPECT_TRUE(is_update_available({1, 4, 0}, {2, 0, 0}));
}

TEST(ReleaseCache, PathIsKeyedByTheRepository) {
  test::FixedEnvironment env({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}});
  std::string path = update_cache_path(env);
  EXPECT_TRUE(path.starts_with("/x/cache/orvanel/updatecheck/")) << path;
  EXPECT_EQ(fs::path(path).filename().string().size(), 64u + 5u);
  test::FixedEnvironment relative({{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/u"}});
  EXPECT_TRUE(update_cache_path(relative).starts_with("/home/u/.cache/orvanel/")) << path;
  test::FixedEnvironment bare;
  EXPECT_TRUE(update_cache_path(bare).starts_with(".cache/orvanel/"));
}

TEST(Checksums, ReadsTwoFieldLines) {
  auto entries = parse_checksums(
      "AAA  one.tar.gz\r\n"
      "bbb two.zip extra\n"
      "\n"
      "ccc\tthree.tgz\n"
      "ddd  one.tar.gz");
  std::vector<std::pair<std::string, std::string>> want = {{"one.tar.gz", "ddd"},
                                                           {"three.tgz", "ccc"}};
  EXPECT_EQ(entries, want);
  EXPECT_TRUE(parse_checksums("only-one-field\n").empty());
}

TEST(CosignArtifacts, AddressesFollowTheTag) {
  test::FixedEnvironment env;
  ReleaseSource source = *release_source(env);
  EXPECT_EQ(*cosign_artifact_url(source, "v1.2.3", "sig"),
            "https://github.com/orvanel/orvanel-vault/releases/download/v1.2.3/"
            "orvanel-vault_1.2.3_checksums.txt.sig");
  for (const char* tag : {"v", "", "v1/2", "1\\2"}) {
    EXPECT_EQ(cosign_artifact_url(source, tag, "pem").error(),
              "updateapply: invalid release tag for Cosign artifact")
        << tag;
  }
}

TEST(CosignArtifacts, RefusesEmptyOrOversizedArtifactsAndFindsCosignOnPath) {
  test::FixedEnvironment env({{"PATH", "/nonexistent"}});
  EXPECT_EQ(verify_cosign_signature("x", "", "cert", env).error(),
            "updateapply: Cosign signature or certificate is empty");
  EXPECT_EQ(verify_cosign_signature("x", std::string(1048577, 's'), "cert", env).error(),
            "updateapply: Cosign artifact exceeds maximum size");
  EXPECT_TRUE(verify_cosign_signature("x", "sig", "cert", env)
                  .error()
                  .ends_with("to verify release signatures: executable not found in PATH"));

  // Empty parts of PATH are passed over; the stand-in fails with its own message.
  TempDir dir;
  test::write_file(dir.path() / "cosign", "#!/bin/sh\necho '  no luck ' >&2\nexit 1\n");
  fs::permissions(dir.path() / "cosign", fs::perms::owner_all);
  test::FixedEnvironment found({{"PATH", "::/nonexistent:" + dir.path().string()},
                                {"TMPDIR", dir.path().string()}});
  EXPECT_EQ(verify_cosign_signature("x", "sig", "cert", found).error(),
            "cosign verify-blob failed: no luck");
  // The verification directory is gone afterwards.
  EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{"cosign"});
}

TEST(ReleaseUrls, StayOnTheReleaseHostOverHttps) {
  test::FixedEnvironment env;
  ReleaseSource source = *release_source(env);
  EXPECT_TRUE(check_asset_url(source, "https://objects.githubusercontent.com/a").has_value());
  EXPECT_TRUE(check_asset_url(source, "https://GitHub.com/a").has_value());
  for (const char* url : {"http://github.com/a", "https://githubusercontent.com/a",
                          "https://evil.com/github.com", "https://github.com.evil.com/a"}) {
    EXPECT_EQ(check_asset_url(source, url).error(),
              "updateapply: release asset URL must use HTTPS on a GitHub host")
        << url;
  }
  EXPECT_TRUE(check_asset_url(source, "https://git hub.com/%zz")
                  .error()
                  .starts_with("updateapply: invalid release asset URL: "));

  RedirectRule rule = check_update_redirect(source);
  std::vector<std::string> nine(9, "https://github.com/x");
  std::vector<std::string> ten(10, "https://github.com/x");
  EXPECT_TRUE(rule("https://api.github.com/y", nine).has_value());
  EXPECT_EQ(rule("https://api.github.com/y", ten).error(), "stopped after 10 redirects");
  EXPECT_EQ(rule("http://github.com/y", nine).error(), "refusing unsafe update download redirect");

  test::FixedEnvironment remote({{"QUILLBOX_UPDATE_SERVER", "example.com:443"}});
  EXPECT_FALSE(release_source(remote).has_value());
}

// Archives made by Python's tarfile and zipfile.
void make_archive(const fs::path& path, const std::string& members) {
  static constexpr const char* kBuild = R"(
import io, sys, tarfile, zipfile
path, members = sys.argv[1], sys.argv[2].split(",")
if path.lower().endswith(".zip"):
    with zipfile.ZipFile(path, "w") as z:
        for i, m in enumerate(members):
            z.writestr(m, "content %d of %s" % (i, m))
else:
    with tarfile.open(path, "w:gz") as t:
        for i, m in enumerate(members):
            data = ("content %d of %s" % (i, m)).encode()
            info = tarfile.TarInfo(m)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
)";
  RunResult r = test::run_program({"python3", "-c", kBuild, path.string(), members});
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(ExtractRelease, TakesTheLastEntryNamedLikeTheBinary) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* members;
    std::string want;  // the extracted content, or the error
  } cases[] = {
      {"a.tar.gz", "LICENSE,pkg/quillbox", "content 1 of pkg/quillbox"},
      {"A.TAR.GZ", "quillbox,quillbox", "content 1 of quillbox"},
      {"a.tgz", "dir/,x/quillbox", "content 1 of x/quillbox"},
      {"a.zip", "docs/,bin/quillbox,README", "content 1 of bin/quillbox"},
      {"b.tar.gz", "quillbox-docs,quillbox.sig",
       "updateapply: binary not found in archive: b.tar.gz"},
      {"c.tar.gz", "quillbox,x/../../up",
       "updateapply: archive entry attempts path traversal: x/../../up"},
      {"c.zip", "quillbox,../up", "updateapply: archive entry attempts path traversal: ../up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = dir.path() / c.name;
    make_archive(archive, c.members);
    std::string inner;
    {
      auto extracted =
          extract_release_binary(test::read_file(archive), c.name, dir.path().string());
      if (extracted) {
        EXPECT_EQ(test::read_file(extracted->path()), c.want);
        inner = extracted->dir();
        EXPECT_TRUE(fs::path(inner).filename().string().starts_with("updateapply-extract-"));
      } else {
        EXPECT_EQ(extracted.error(), c.want);
      }
    }
    // Releasing the result removed its directory.
    if (!inner.empty()) {
      EXPECT_FALSE(fs::exists(inner));
    }
    fs::remove(archive);
    EXPECT_EQ(test::names_in(dir.path()).size(), 0u);
  }
  EXPECT_EQ(extract_release_binary("x", "a.tar.xz", dir.path().string()).error(),
            "updateapply: unsupported release archive format: a.tar.xz");
  EXPECT_TRUE(extract_release_binary("not gzip", "a.tgz", dir.path().string())
                  .error()
                  .starts_with("updateapply: read tar header: "));
}

TEST(InstallBinary, WithoutAPreviousFileTheNewOneStaysOnlyWhenItAnswers) {
  TempDir dir;
  fs::path target = dir.path() / "quillbox";
  fs::path fresh = dir.path() / "new";
  test::write_file(fresh, "#!/bin/sh\necho fine\n");
  fs::permissions(fresh, fs::perms::owner_all);
  EXPECT_TRUE(install_binary_with_rollback(fresh.string(), target.string()).has_value());
  EXPECT_EQ(test::read_file(target), "#!/bin/sh\necho fine\n");

  fs::remove(target);
  test::write_file(fresh, "#!/bin/sh\nexit 3\n");
  fs::permissions(fresh, fs::perms::owner_all);
  EXPECT_EQ(install_binary_with_rollback(fresh.string(), target.string()).error(),
            "updateapply: validate installed binary: installed binary version failed (exit "
            "status 3): ");
  EXPECT_TRUE(test::names_in(dir.path()).empty());
}

}  // namespace
}  // namespace quillbox::cli
