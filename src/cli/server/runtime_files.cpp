#include "cli/server/runtime_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/record_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

std::string file_error_text(const SafeFileError& error) { return error.text(); }

}  // namespace

std::string join_vault_path(std::string_view vault_dir, std::string_view name) {
  std::string path(vault_dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string encode_runtime_port(std::string_view bind, std::uint16_t port) {
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("bind");
  w.string(bind);
  w.key("port");
  w.unsigned_integer(port);
  w.end_object();
  return w.take();
}

std::string encode_runtime_tls(const RuntimeTls& tls) {
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("certificate");
  w.string(tls.certificate);
  w.key("client_auth_required");
  w.boolean(tls.client_auth_required);
  w.key("client_ca_file");
  w.string(tls.client_ca_file);
  w.key("client_certificate");
  w.string(tls.client_certificate);
  w.key("client_key");
  w.string(tls.client_key);
  w.end_object();
  return w.take();
}

std::string resolve_runtime_tls_path(std::string_view base_dir, std::string_view path,
                                     FileOps& ops) {
  if (path.empty()) return {};
  std::string joined = path.front() == '/' ? std::string(path) : join_vault_path(base_dir, path);
  if (auto canonical = ops.realpath(joined)) joined = std::move(*canonical);
  return utf8_lossy(joined);
}

Result<void, std::string> write_runtime_files(RuntimeFileRecords& records,
                                              const RuntimeListening& listening, FileOps& ops) {
  std::string port_bytes = encode_runtime_port(listening.bind, listening.port);
  if (auto written = write_file_atomic(records.port_path, port_bytes, ops); !written) {
    return unexpected("write MCP runtime port: " + file_error_text(written.error()));
  }
  records.port_bytes = std::move(port_bytes);
  if (listening.certificate.empty()) {
    (void)ops.unlinkat(AT_FDCWD, records.tls_path, 0);
    return {};
  }
  RuntimeTls tls{
      resolve_runtime_tls_path(listening.base_dir, listening.certificate, ops),
      listening.client_auth_required,
      resolve_runtime_tls_path(listening.base_dir, listening.client_ca_file, ops),
      resolve_runtime_tls_path(listening.base_dir, listening.client_certificate, ops),
      resolve_runtime_tls_path(listening.base_dir, listening.client_key, ops),
  };
  std::string tls_bytes = encode_runtime_tls(tls);
  if (auto written = write_file_atomic(records.tls_path, tls_bytes, ops); !written) {
    return unexpected("write MCP runtime TLS metadata: " + file_error_text(written.error()));
  }
  records.tls_bytes = std::move(tls_bytes);
  return {};
}

void remove_runtime_file_if_unchanged(const std::string& path,
                                      const std::optional<std::string>& recorded, FileOps& ops) {
  if (!recorded) return;
  auto content = read_file_bounded(path, kRuntimePortLimit, ops);
  if (!content || !*content || **content != *recorded) return;
  (void)ops.unlinkat(AT_FDCWD, path, 0);
}

void drop_runtime_records(RuntimeFileRecords& records, FileOps& ops) {
  std::optional<std::string> port = std::exchange(records.port_bytes, std::nullopt);
  remove_runtime_file_if_unchanged(records.port_path, port, ops);
  std::optional<std::string> tls = std::exchange(records.tls_bytes, std::nullopt);
  remove_runtime_file_if_unchanged(records.tls_path, tls, ops);
}

void remove_runtime_files(std::string_view vault_dir, FileOps& ops) {
  (void)ops.unlinkat(AT_FDCWD, join_vault_path(vault_dir, kRuntimePortFile), 0);
  (void)ops.unlinkat(AT_FDCWD, join_vault_path(vault_dir, kRuntimeTlsFile), 0);
}

std::shared_ptr<RuntimeFileGuard> new_runtime_file_guard(
    std::shared_ptr<RuntimeFileRecords> records) {
  auto guard = std::make_shared<RuntimeFileGuard>();
  guard->paths = {records->port_path, records->tls_path};
  guard->release = [records] { drop_runtime_records(*records); };
  return guard;
}

std::optional<RuntimePort> parse_runtime_port(std::string_view text) {
  auto valid_port = [](std::uint64_t value) { return value >= 1 && value <= 65535; };
  if (auto parsed = json::parse_json(text); parsed && parsed->is_object()) {
    const json::JsonObject& object = parsed->as_object();
    const json::JsonValue* port = object.find("port");
    if (port == nullptr || !port->is_number() || !port->as_number().is_integer()) {
      return std::nullopt;
    }
    const std::string& digits = port->as_number().text();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !valid_port(value)) {
      return std::nullopt;
    }
    RuntimePort out{static_cast<std::uint16_t>(value), std::nullopt};
    if (const json::JsonValue* bind = object.find("bind"); bind != nullptr && !bind->is_null()) {
      if (!bind->is_string()) return std::nullopt;
      out.bind = bind->as_string();
    }
    return out;
  }
  std::string_view trimmed = trim_unicode_space(text);
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty() || trimmed.size() > 5) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!valid_port(value)) return std::nullopt;
  return RuntimePort{static_cast<std::uint16_t>(value), std::nullopt};
}

Result<std::optional<RuntimePort>, std::string> read_runtime_port(std::string_view vault_dir,
                                                                  FileOps& ops) {
  auto content =
      read_file_bounded(join_vault_path(vault_dir, kRuntimePortFile), kRuntimePortLimit, ops);
  if (!content) return unexpected("read running server metadata: " + content.error().text());
  if (!*content) return std::optional<RuntimePort>{};
  auto port = parse_runtime_port(**content);
  if (!port) return unexpected(std::string(kServerNotFoundText));
  return port;
}

Result<RuntimePort, std::string> locate_running_server(std::string_view vault_dir, FileOps& ops) {
  auto port = TRY(read_runtime_port(vault_dir, ops));
  if (!port) return unexpected(std::string(kServerNotFoundText));
  if (!port->bind || port->bind->empty()) port->bind = "127.0.0.1";
  return *port;
}

std::optional<RuntimeTls> read_runtime_tls(std::string_view vault_dir, FileOps& ops) {
  auto content =
      read_file_bounded(join_vault_path(vault_dir, kRuntimeTlsFile), kRuntimeTlsLimit, ops);
  if (!content || !*content) return std::nullopt;
  static constexpr json::RecordFields<5> kFields{
      {"certificate", "client_auth_required", "client_ca_file", "client_certificate", "client_key"},
      {false, true, true, true, true}};
  RuntimeTls tls;
  json::JsonReader r(**content);
  auto read = json::read_record(
      r, "struct RuntimeTls", kFields,
      [&](json::JsonReader& v, std::size_t index) -> Result<void, json::JsonError> {
        if (index == 1) {
          tls.client_auth_required = TRY(json::read_typed_bool(v));
          return {};
        }
        std::string* fields[] = {&tls.certificate, nullptr, &tls.client_ca_file,
                                 &tls.client_certificate, &tls.client_key};
        *fields[index] = TRY(json::read_typed_string(v));
        return {};
      });
  if (!read || !r.finish()) return std::nullopt;
  return tls;
}

}  // namespace quillbox::cli
