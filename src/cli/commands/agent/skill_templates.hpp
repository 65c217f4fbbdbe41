// The built-in skill templates: one base template that defines "orvanel-skill", and one template
// per supported agent tool that calls it and adds the tool's own section.
#pragma once

#include <optional>
#include <string_view>

namespace quillbox::cli::agent {

struct SkillTemplate {
  std::string_view agent;
  std::string_view file_name;  // the member name of an exported skill
  std::string_view source;
};

extern const std::string_view kBaseSkillTemplate;

// Names compared exactly; nothing for a name outside the catalogue.
std::optional<SkillTemplate> template_for_agent(std::string_view agent);

}  // namespace quillbox::cli::agent
