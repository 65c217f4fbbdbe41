// Small helpers of command bodies that carry a decision of their own: the approval-item source
// of the commands that attach files to an approval (device approval pairing, the agent token
// display), and the field reader of one agent profile's YAML mapping.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/gate/manifest.hpp"
#include "yaml/value.hpp"

namespace quillbox::cli {

// Serves named files: an entry is never one of them, an item is the first pair of that exact
// name (the whole file, nothing when it cannot be read), the names are listed in order.
class FileItemSource final : public core::ApprovalItemSource {
 public:
  // (item name, file path) pairs.
  explicit FileItemSource(std::vector<std::pair<std::string, std::string>> items)
      : items_(std::move(items)) {}

  std::optional<Bytes> entry_bytes(std::string_view name) override;
  std::optional<Bytes> item_bytes(std::string_view name) override;
  std::vector<std::string> entry_names() override;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The (field name, value) pairs of an agent profile mapping, in mapping order; a key that is not
// a text stops the reading with "agent profile field name must be a string".
Result<std::vector<std::pair<std::string, const yaml::Value*>>, std::string> agent_profile_fields(
    const yaml::Value& mapping);

}  // namespace quillbox::cli
