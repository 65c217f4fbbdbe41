// The dedicated client certificate that the approval commands present to a running server that
// requires client certificates. It must be a certificate of its own (never the server's key
// pair), issued under the client CA the server checks against, and usable with its key.
#pragma once

#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/server/runtime_files.hpp"
#include "mcp/http/tls.hpp"

namespace quillbox::cli {

// The client identity named by the settings' client certificate, key and CA paths, checked
// against the server's certificates (DER, leaf first). The errors carry no cause, in the order
// of the checks: "approval CLI cannot connect while the running MCP server requires mTLS because
// the dedicated local approval client certificate, key, and CA must both be configured", "read
// local approval client identity", "parse local approval client identity", "inspect server TLS
// certificate", "approval CLI refuses to reuse the MCP server certificate identity as the
// approval client identity", "read approval client CA", "parse approval client CA", "verify
// local approval client identity", "load local approval client identity failed".
Result<mcp::TlsClientIdentity, std::string> load_local_approval_identity(
    const std::vector<std::string>& server_certificates, const RuntimeTls& tls,
    FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
