#include "mcp/guards/oauth_flows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "core/gate/gate_mac.hpp"
#include "store/registries/oauth_clients.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kFlowFileSuffix = ".json";
constexpr std::string_view kUnknownClient =
    "unknown client_id; register via POST /oauth/register first";
constexpr std::string_view kPollScript = R"JS(<script>
(function () {
  var url = "{poll}";
  var timer = setInterval(function () {
    fetch(url, {cache: "no-store", redirect: "manual"}).then(function (response) {
      if (response.status === 202) return;
      clearInterval(timer);
      if (response.type === "opaqueredirect" || response.status === 0) {
        window.location = url;
      }
    }).catch(function () {
      clearInterval(timer);
    });
  }, 2000);
})();
</script>
)JS";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::string pending_dir(std::string_view vault_dir) {
  return std::string(vault_dir) + "/" + std::string(kOAuthPendingDir);
}

std::string errno_text(int code) { return go_style_io_error(IoError::from_errno(code)); }

std::optional<std::string_view> form_value(const FormParams& params, std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second.view();
}

// The names of the flow files in the pending directory, in directory order.
std::vector<std::string> list_flow_files(std::string_view vault_dir, FileOps& ops) {
  std::vector<std::string> names;
  auto fd = ops.openat(AT_FDCWD, pending_dir(vault_dir),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (!fd) return names;
  auto dir = ops.fdopendir(*fd);
  if (!dir) {
    (void)ops.close(*fd);
    return names;
  }
  UniqueDir stream(*dir, ops);
  for (;;) {
    auto entry = ops.readdir(stream.get());
    if (!entry || !*entry) break;
    if (is_oauth_flow_file_name((*entry)->name)) names.push_back((*entry)->name);
  }
  return names;
}

}  // namespace

std::string_view oauth_client_check_code(OAuthClientCheck check) {
  switch (check) {
    case OAuthClientCheck::kClientNotFound:
      return "invalid_client";
    case OAuthClientCheck::kRedirectNotRegistered:
      return "invalid_redirect_uri";
    case OAuthClientCheck::kScopesRequested:
      return "invalid_scope";
    case OAuthClientCheck::kValid:
      break;
  }
  return "";
}

bool is_oauth_flow_id(std::string_view text) { return text.size() == 64 && all_hex(text); }

bool is_oauth_flow_file_name(std::string_view name) {
  return name.size() == 64 + kFlowFileSuffix.size() && name.ends_with(kFlowFileSuffix) &&
         all_hex(name.substr(0, 64));
}

std::string oauth_pending_path(std::string_view vault_dir, std::string_view flow_id) {
  return pending_dir(vault_dir) + "/" + std::string(flow_id) + std::string(kFlowFileSuffix);
}

bool redirect_uri_registered(std::string_view redirect_uri,
                             const std::vector<std::string>& registered) {
  for (const std::string& uri : registered) {
    if (uri == redirect_uri) return true;
  }
  return false;
}

std::string redirect_authority(std::string_view uri) {
  if (std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
    uri.remove_prefix(colon + 1);
  }
  if (uri.starts_with("//")) uri.remove_prefix(2);
  uri = uri.substr(0, uri.find_first_of("/?#"));
  if (std::size_t at = uri.rfind('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
  return std::string(uri);
}

std::string render_consent_page(std::string_view flow_id, const core::OAuthPendingRecord& record) {
  const core::OAuthRequest& request = record.request;
  std::string flow = escape_html(flow_id);
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Orvanel Vault consent</title>\n</head>\n<body>\n<main>\n";
  page += "<h1>Authorize MCP client</h1>\n";
  page += "<p>Client: " + escape_html(request.client_id) + "</p>\n";
  page += "<p>Agent: " + escape_html(request.agent_name) + "</p>\n";
  page += "<p>Redirect: " + escape_html(redirect_authority(request.redirect_uri)) + "</p>\n";
  page += "<p>Flow: " + flow + "</p>\n";
  page += "<p>This client requests full access to this agent's tools.</p>\n";
  page +=
      "<p>Approving needs the Orvanel Vault approval prompt (your vault passphrase), which this "
      "server cannot show. In a terminal on this machine, run:</p>\n";
  page += "<pre>quillbox mcp oauth approve --flow " + flow + "</pre>\n";
  page += "<p>This page continues on its own once the request is approved.</p>\n";
  page += "<form method=\"POST\" action=\"/mcp/oauth/authorize/confirm\">\n";
  page += "<input type=\"hidden\" name=\"flow_id\" value=\"" + flow + "\">\n";
  page += "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>\n</form>\n";
  std::string script(kPollScript);
  std::string poll = "/mcp/oauth/authorize/poll?flow_id=" + flow;
  script.replace(script.find("{poll}"), 6, poll);
  page += script;
  page += "</main>\n</body>\n</html>\n";
  return page;
}

Result<void, std::string> write_oauth_pending_file(std::string_view vault_dir,
                                                   const core::OAuthPendingRecord& record,
                                                   FileOps& ops) {
  if (!is_oauth_flow_id(record.flow_id)) return unexpected(std::string("invalid flow id"));
  std::string dir = pending_dir(vault_dir);
  if (auto made = ops.mkdirat(AT_FDCWD, dir, kPrivateDirMode);
      !made && made.error().code != EEXIST) {
    return unexpected("create " + dir + ": " + errno_text(made.error().code));
  }
  struct stat st {};
  if (auto status = ops.fstatat(AT_FDCWD, dir, st, AT_SYMLINK_NOFOLLOW); !status) {
    return unexpected("inspect " + dir + ": " + errno_text(status.error().code));
  }
  if (!S_ISDIR(st.st_mode)) return unexpected(dir + " is not a directory");
  auto fd = ops.openat(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (!fd) return unexpected("open " + dir + ": " + errno_text(fd.error().code));
  UniqueFd dir_fd(*fd, ops);
  if (auto chmod = ops.fchmod(dir_fd.get(), kPrivateDirMode); !chmod) {
    return unexpected("chmod " + dir + ": " + errno_text(chmod.error().code));
  }
  auto text = core::write_oauth_pending_record(record);
  if (!text) return unexpected(std::string("encode pending flow"));
  std::string path = oauth_pending_path(vault_dir, record.flow_id);
  // write_file_atomic leaves the file with mode 0600, the mode the reader requires.
  if (auto written = write_file_atomic(path, *text, ops); !written) {
    return unexpected("write " + path + ": " + written.error().text());
  }
  return {};
}

Result<std::string, std::string> read_oauth_pending_file(std::string_view vault_dir,
                                                         std::string_view flow_id, FileOps& ops) {
  if (!is_oauth_flow_id(flow_id)) return unexpected(std::string("invalid flow id"));
  std::string path = oauth_pending_path(vault_dir, flow_id);
  auto fd = ops.openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) return unexpected("open " + path + ": " + errno_text(fd.error().code));
  UniqueFd file(*fd, ops);
  struct stat st {};
  if (auto status = ops.fstat(file.get(), st); !status) {
    return unexpected("inspect " + path + ": " + errno_text(status.error().code));
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxPendingFlowFileBytes ||
      (st.st_mode & 07777) != kPrivateFileMode || st.st_uid != ::geteuid()) {
    return unexpected(path + " is not a private pending-flow file");
  }
  std::string content;
  std::array<std::uint8_t, 8192> buffer{};
  while (content.size() <= kMaxPendingFlowFileBytes) {
    auto n = ops.read(file.get(), buffer);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected("read " + path + ": " + errno_text(n.error().code));
    }
    if (*n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  if (content.size() > kMaxPendingFlowFileBytes) return unexpected(path + " is too large");
  return content;
}

Result<void, std::string> remove_oauth_pending_file(std::string_view vault_dir,
                                                    std::string_view flow_id, FileOps& ops) {
  if (!is_oauth_flow_id(flow_id)) return unexpected(std::string("invalid flow id"));
  std::string path = oauth_pending_path(vault_dir, flow_id);
  auto removed = ops.unlinkat(AT_FDCWD, path, 0);
  if (!removed && removed.error().code != ENOENT) {
    return unexpected("remove " + path + ": " + errno_text(removed.error().code));
  }
  return {};
}

std::size_t sweep_oauth_pending_flows(std::string_view vault_dir, std::uint64_t now_seconds,
                                      std::optional<std::string_view> keep, FileOps& ops) {
  std::size_t removed = 0;
  for (const std::string& name : list_flow_files(vault_dir, ops)) {
    std::string id = core::ascii_lowercase(std::string_view(name).substr(0, 64));
    if (keep && id == *keep) continue;
    auto text = read_oauth_pending_file(vault_dir, id, ops);
    if (text) {
      auto record = core::read_oauth_pending_record(*text);
      if (record && now_seconds < record->expires_at) continue;
    }
    // Under its own name: a name with upper-case digits is never readable, so it goes too.
    if (ops.unlinkat(AT_FDCWD, pending_dir(vault_dir) + "/" + name, 0)) ++removed;
  }
  return removed;
}

std::size_t count_oauth_pending_flows(std::string_view vault_dir, std::uint64_t now_seconds,
                                      FileOps& ops) {
  sweep_oauth_pending_flows(vault_dir, now_seconds, std::nullopt, ops);
  return list_flow_files(vault_dir, ops).size();
}

Result<OpenedPendingFlow, GateRefusal> open_oauth_pending_flow(std::string_view vault_dir,
                                                               std::string_view flow_id,
                                                               ByteView approval_key,
                                                               std::uint64_t now_seconds,
                                                               FileOps& ops) {
  auto text = read_oauth_pending_file(vault_dir, flow_id, ops);
  if (!text) return unexpected(GateRefusal::kOauthFlowInvalid);
  core::OAuthPendingRecord record = TRY(core::read_oauth_pending_record(*text));
  core::OpenedOAuthFlow flow =
      TRY(core::open_oauth_pending_record(record, approval_key, now_seconds, flow_id));
  return OpenedPendingFlow{std::move(record), std::move(flow)};
}

OAuthClientCheck find_oauth_client(std::string_view vault_dir, const core::OAuthRequest& request,
                                   WallTime now, FileOps& ops) {
  if (request.client_id.size() != 32 || !all_hex(request.client_id)) {
    return OAuthClientCheck::kClientNotFound;
  }
  auto client = store::load_oauth_clients(vault_dir, request.client_id, now, ops);
  if (!client || !*client || (*client)->client_id != request.client_id) {
    return OAuthClientCheck::kClientNotFound;
  }
  if (!redirect_uri_registered(request.redirect_uri, (*client)->redirect_uris)) {
    return OAuthClientCheck::kRedirectNotRegistered;
  }
  if (!request.scopes.empty()) return OAuthClientCheck::kScopesRequested;
  return OAuthClientCheck::kValid;
}

OAuthResponse handle_oauth_authorize(OAuthServer& server, std::string_view query, WallTime now,
                                     bool head) {
  std::optional<FormParams> params = parse_form_query(query);
  if (!params) return write_oauth_error_code(400, "invalid_request");
  auto client_id = form_value(*params, "client_id");
  auto redirect_uri = form_value(*params, "redirect_uri");
  auto challenge = form_value(*params, "code_challenge");
  auto state = form_value(*params, "state");
  auto response_type = form_value(*params, "response_type");
  if (response_type != "code" || !client_id || client_id->empty() || !redirect_uri ||
      redirect_uri->empty() || !challenge || challenge->empty()) {
    return write_oauth_error(400, "invalid_request",
                             "response_type=code, client_id, redirect_uri and code_challenge "
                             "are required");
  }
  if (form_value(*params, "code_challenge_method") != "S256") {
    return write_oauth_error(400, "invalid_request",
                             "only S256 code_challenge_method is supported");
  }
  if (auto scope = form_value(*params, "scope"); scope && !scope->empty()) {
    return write_oauth_error_code(400, "invalid_scope");
  }

  auto client = store::load_oauth_clients(server.vault_dir(), *client_id, now,
                                          *server.services().registry.ops);
  if (!client || !*client) {
    OAuthAnswer answer = write_oauth_error(400, "invalid_client", kUnknownClient);
    answer.headers.emplace_back(
        "WWW-Authenticate",
        "Bearer realm=\"orvanel\",error=\"invalid_client\",error_description=\"" +
            std::string(kUnknownClient) + "\"");
    return answer;
  }
  if ((*client)->client_id != *client_id || client_id->size() != 32 || !all_hex(*client_id)) {
    return write_oauth_error_code(400, "invalid_client");
  }
  if (!redirect_uri_registered(*redirect_uri, (*client)->redirect_uris)) {
    return write_oauth_error(400, "invalid_redirect_uri",
                             "redirect_uri does not match registered redirect URIs");
  }
  if (head) return write_oauth_html({});
  if (!server.settings.consent || !server.settings.consent(*client_id, *redirect_uri)) {
    return write_oauth_error_code(403, "access_denied");
  }
  return start_oauth_flow(server, *client_id, *redirect_uri, state.value_or(std::string_view()),
                          *challenge, now);
}

OAuthResponse start_oauth_flow(OAuthServer& server, std::string_view client_id,
                               std::string_view redirect_uri, std::string_view state,
                               std::string_view code_challenge, WallTime now) {
  const SecretBytes* key = server.approval_key();
  if (key == nullptr) return write_oauth_error_code(503, "server_error");
  std::uint64_t now_seconds = oauth_unix_seconds(now);
  FileOps& ops = *server.services().ops;
  if (count_oauth_pending_flows(server.vault_dir(), now_seconds, ops) >= kMaxPendingOAuthFlows) {
    return write_oauth_error_code(503, "server_error");
  }
  std::array<std::uint8_t, 32> raw{};
  if (!server.services().random->fill(raw)) return write_oauth_error_code(500, "server_error");
  std::string flow_id = hex_encode(raw);

  core::OAuthRequest request;
  request.client_id = std::string(client_id);
  request.redirect_uri = std::string(redirect_uri);
  request.agent_name = server.agent_name();
  request.state = std::string(state);
  request.code_challenge = std::string(code_challenge);
  if (request.agent_name.empty()) return write_oauth_error_code(400, "invalid_request");

  auto record = core::seal_oauth_pending_record(
      request, flow_id, now_seconds, now_seconds + kOAuthFlowLifetimeSeconds, key->span());
  if (!record) return write_oauth_error_code(500, "server_error");
  if (!write_oauth_pending_file(server.vault_dir(), *record, ops)) {
    return write_oauth_error_code(500, "server_error");
  }
  return write_oauth_html(render_consent_page(flow_id, *record));
}

}  // namespace quillbox::mcp
