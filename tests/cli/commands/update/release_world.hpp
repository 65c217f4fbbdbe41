// A release service on loopback for the update tests: a test certificate authority and an HTTPS
// server (tests/helpers/release_server.py under python3) whose routes the test sets, a stand-in cosign on PATH
// that really checks the signature of the checksums file with openssl, and the built binary
// linked into a folder of its own so that `update apply` can replace it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/update/release_source.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

namespace fs = std::filesystem;

// Runs a shell script; fails the test when it does not succeed.
inline void shell(const std::string& script) {
  RunResult r = run_program({"sh", "-ec", script});
  ASSERT_EQ(r.exit_status, 0) << script << "\n" << r.err;
}

class ReleaseWorld {
 public:
  ReleaseWorld() {
    fs::create_directories(pki());
    fs::create_directories(tools());
    fs::create_directories(files());
    fs::create_directories(home());
    fs::create_directories(install());
    make_pki();
    write_cosign();
    write_file(routes(), "{}");
    write_file(log(), "");
    start_server();
  }
  ~ReleaseWorld() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ReleaseWorld(const ReleaseWorld&) = delete;
  ReleaseWorld& operator=(const ReleaseWorld&) = delete;

  fs::path root() const { return dir_.path(); }
  fs::path pki() const { return root() / "pki"; }
  fs::path tools() const { return root() / "tools"; }
  fs::path files() const { return root() / "files"; }
  fs::path home() const { return root() / "home"; }
  fs::path install() const { return root() / "install"; }
  fs::path routes() const { return root() / "routes.json"; }
  fs::path log() const { return root() / "requests.log"; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return "https://" + authority() + std::string(path); }

  // What the server was asked for, one path per line.
  std::vector<std::string> requested() const {
    std::vector<std::string> paths;
    std::string text = read_file(log());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      paths.push_back(line.substr(0, line.find(' ')));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return paths;
  }
  void clear_log() const { write_file(log(), ""); }

  // The environment of a run: its own HOME and cache, the test authority as the only roots, the
  // stand-in cosign first on PATH, and the release service on loopback.
  std::vector<std::string> env() const {
    return {"HOME=" + home().string(),
            "XDG_CACHE_HOME=" + (home() / ".cache").string(),
            "SSL_CERT_FILE=" + (pki() / "ca.pem").string(),
            "SSL_CERT_DIR=" + (pki() / "none").string(),
            "PATH=" + tools().string() + ":/usr/bin:/bin",
            "QUILLBOX_UPDATE_SERVER=" + authority(),
            "TMPDIR=" + root().string(),
            "HOMEBREW_PREFIX",
            "GOPATH",
            "GOMODCACHE",
            "QUILLBOX_TEST_KEYRING=memory"};
  }

  // The built binary under a name in a folder; a hard link, so that nothing is copied and the
  // build's file is never changed (apply renames links, it does not write through them).
  fs::path link_binary(const fs::path& dir, std::string_view name = "quillbox") const {
    fs::create_directories(dir);
    fs::path to = dir / std::string(name);
    std::error_code error;
    fs::create_hard_link(QUILLBOX_BINARY, to, error);
    if (error) fs::copy_file(QUILLBOX_BINARY, to);
    return to;
  }

  RunResult run(const fs::path& binary, const std::vector<std::string>& words,
                const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> vars = env();
    vars.insert(vars.end(), extra_env.begin(), extra_env.end());
    return run_program(argv, {}, vars);
  }

  // The signature of a file by the release signing key, base64 as cosign publishes it.
  std::string sign(const fs::path& file) const {
    fs::path raw = root() / "sig.raw";
    shell("openssl dgst -sha256 -sign '" + (pki() / "signer.key").string() + "' -out '" +
          raw.string() + "' '" + file.string() + "'");
    RunResult b64 = run_program({"base64", "-w0", raw.string()});
    return b64.out;
  }
  std::string signer_certificate() const { return read_file(pki() / "signer.pem"); }

 private:
  void make_pki() {
    std::string p = "'" + pki().string() + "/";
    shell(
        // The authority the HTTPS server's certificate comes from.
        "cd " + p + "'\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj '/CN=Update Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 2>/dev/null\n"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > server.ext\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
        "-days 2 -extfile server.ext 2>/dev/null\n"
        // The release signing authority and its leaf, which signs the checksums files.
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout sign-ca.key "
        "-out sign-ca.pem -days 2 -subj '/CN=Signing CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key "
        "-out signer.csr -subj /CN=release 2>/dev/null\n"
        "openssl x509 -req -in signer.csr -CA sign-ca.pem -CAkey sign-ca.key -CAcreateserial "
        "-out signer.pem -days 2 2>/dev/null\n"
        "mkdir -p none\n");
  }

  // cosign verify-blob as the update calls it: the certificate must come from the signing
  // authority and the signature must verify over the content with its key.
  void write_cosign() {
    fs::path script = tools() / "cosign";
    write_file(script,
               "#!/bin/sh\n"
               "[ \"$1\" = verify-blob ] && [ \"$2\" = --certificate ] && [ \"$4\" = --signature ] "
               "&& [ \"$6\" = --certificate-identity-regexp ] && [ \"$8\" = --certificate-oidc-issuer ] "
               "|| { echo \"unexpected arguments: $*\" >&2; exit 2; }\n"
               "work=$(mktemp -d)\n"
               "trap 'rm -rf \"$work\"' EXIT\n"
               "openssl verify -CAfile '" + (pki() / "sign-ca.pem").string() +
               "' \"$3\" >/dev/null 2>&1 || { echo 'certificate not issued by the signing "
               "authority' >&2; exit 1; }\n"
               "openssl x509 -in \"$3\" -pubkey -noout > \"$work/pub\" || exit 1\n"
               "base64 -d \"$5\" > \"$work/sig\" 2>/dev/null || { echo 'signature is not base64' >&2; exit 1; }\n"
               "openssl dgst -sha256 -verify \"$work/pub\" -signature \"$work/sig\" \"${10}\" "
               ">/dev/null 2>&1 || { echo 'error: invalid signature when validating ASN.1 encoded "
               "signature' >&2; exit 1; }\n"
               "echo Verified OK >&2\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  void start_server() {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::string script = fixture_path("../helpers/release_server.py").string();
      std::string cert = (pki() / "server.pem").string();
      std::string key = (pki() / "server.key").string();
      std::string r = routes().string();
      std::string l = log().string();
      ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), r.c_str(),
               l.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the release server did not start";
    port_ = std::stoi(line);
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillbox::test
