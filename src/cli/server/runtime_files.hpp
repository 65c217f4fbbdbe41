// The files through which a running agent server tells command-line clients on the same machine
// where it listens and which certificate to trust: ".runtime-port" and ".runtime-tls-cert" in
// the vault directory (docs/formats/runtime-files.md).
//
// The server writes both before it accepts connections and keeps what it wrote, so that an
// orderly stop removes only files still holding its own bytes (a second server may have
// replaced them meanwhile). The clients read them on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/frame/signal_listeners.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kRuntimePortFile = ".runtime-port";
inline constexpr std::string_view kRuntimeTlsFile = ".runtime-tls-cert";
inline constexpr std::uint64_t kRuntimePortLimit = 4096;
inline constexpr std::uint64_t kRuntimeTlsLimit = 65536;

inline constexpr std::string_view kServerNotFoundText =
    "could not find the running server — is 'quillbox serve' running?";

// ".runtime-port": where the server listens. The bind is absent when the file held a bare port
// number or an object without one.
struct RuntimePort {
  std::uint16_t port = 0;
  std::optional<std::string> bind;
};

// ".runtime-tls-cert", and the approval client's TLS settings of the same shape.
struct RuntimeTls {
  std::string certificate;
  bool client_auth_required = false;
  std::string client_ca_file;
  std::string client_certificate;
  std::string client_key;
};

// What the server publishes; empty paths where a value is unset. No certificate: no TLS.
struct RuntimeListening {
  std::string bind;  // "localhost" already replaced by "127.0.0.1"
  std::uint16_t port = 0;
  std::string certificate;
  std::string client_ca_file;
  bool client_auth_required = false;
  std::string client_certificate;
  std::string client_key;
  std::string base_dir;  // the server's working directory, for relative paths
};

// The bytes this server last wrote to each file; shared by the guard's release callback.
struct RuntimeFileRecords {
  std::string port_path;
  std::string tls_path;
  std::optional<std::string> port_bytes;
  std::optional<std::string> tls_bytes;
};

// The compact JSON texts: {"bind":..,"port":..} and the five TLS keys in order.
std::string encode_runtime_port(std::string_view bind, std::uint16_t port);
std::string encode_runtime_tls(const RuntimeTls& tls);

// An empty path stays empty; a relative one is joined to base_dir; the result canonicalised
// where the file system allows, as text with invalid UTF-8 replaced.
std::string resolve_runtime_tls_path(std::string_view base_dir, std::string_view path,
                                     FileOps& ops = real_file_ops());

// Writes ".runtime-port", then ".runtime-tls-cert" (or removes it when there is no certificate),
// recording the bytes written. Errors: "write MCP runtime port: {}", "write MCP runtime TLS
// metadata: {}".
Result<void, std::string> write_runtime_files(RuntimeFileRecords& records,
                                              const RuntimeListening& listening,
                                              FileOps& ops = real_file_ops());

// Removes the file only when it still holds exactly the recorded bytes (read up to 4096 bytes);
// every failure is ignored.
void remove_runtime_file_if_unchanged(const std::string& path,
                                      const std::optional<std::string>& recorded,
                                      FileOps& ops = real_file_ops());

// Takes both records out and removes each file that still holds them.
void drop_runtime_records(RuntimeFileRecords& records, FileOps& ops = real_file_ops());

// Removes both files in the vault directory whatever they hold, ignoring errors.
void remove_runtime_files(std::string_view vault_dir, FileOps& ops = real_file_ops());

// A guard for the signal listeners whose release drops the records.
std::shared_ptr<RuntimeFileGuard> new_runtime_file_guard(
    std::shared_ptr<RuntimeFileRecords> records);

// The two forms of ".runtime-port": the JSON object {"port": 1..65535, "bind": text or null}, or
// a trimmed decimal port with an optional "+". Nothing for anything else.
std::optional<RuntimePort> parse_runtime_port(std::string_view text);

// Nothing when ".runtime-port" does not exist, else its record; "read running server metadata:
// {}" when it cannot be read, the not-found text when it holds neither form.
Result<std::optional<RuntimePort>, std::string> read_runtime_port(std::string_view vault_dir,
                                                                  FileOps& ops = real_file_ops());

// The record with its bind filled ("127.0.0.1" when absent); a missing file is the not-found
// text.
Result<RuntimePort, std::string> locate_running_server(std::string_view vault_dir,
                                                       FileOps& ops = real_file_ops());

// ".runtime-tls-cert" read as a RuntimeTls (unknown keys skipped, a repeated key refused);
// nothing when the file is missing, unreadable or does not decode.
std::optional<RuntimeTls> read_runtime_tls(std::string_view vault_dir,
                                           FileOps& ops = real_file_ops());

std::string join_vault_path(std::string_view vault_dir, std::string_view name);

}  // namespace quillbox::cli
