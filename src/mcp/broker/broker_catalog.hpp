// Which hosts the broker injects credentials for: every API template the vault can use (the
// built-in ones and "templates/*.yaml"), one template per normalised host, optionally restricted
// to the templates the user named. Built once when a broker starts; the templates themselves are
// loaded again for every request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/api/api_template.hpp"

namespace quillbox::mcp {

// Normalised host -> template name.
using BrokerCatalog = std::map<std::string, std::string>;

Result<BrokerCatalog, std::string> load_broker_template_catalog(const std::string& vault_dir,
                                                                FileOps& ops = real_file_ops());
Result<BrokerCatalog, std::string> select_broker_templates(const BrokerCatalog& catalog,
                                                           const std::vector<std::string>& names);
Result<std::vector<std::string>, std::string> prepare_broker_templates(
    const std::string& vault_dir, const std::optional<std::vector<std::string>>& names,
    FileOps& ops = real_file_ops());
Result<std::vector<std::string>, std::string> collect_broker_credential_entries(
    const std::string& vault_dir, const std::optional<std::vector<std::string>>& names,
    FileOps& ops = real_file_ops());
// Validation and the auth types the broker accepts.
Result<void, std::string> check_broker_auth_type(const ApiTemplateDefinition& definition);

}  // namespace quillbox::mcp
