// The template library: the five built-in templates, the user's templates from
// "$HOME/.config/quillbox/templates/*.tmpl" (read afresh on every use; a user template shadows the
// built-in one of the same name), and rendering by name over RenderData.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "gotemplate/render.hpp"

namespace quillbox::gotemplate {

// Template name (the file name without ".tmpl") -> the file's bytes.
using UserTemplates = std::map<std::string, std::string, std::less<>>;

// The user template directory: HOME (empty when unset) + "/.config/quillbox/templates".
std::string user_template_dir(const Environment& env = process_environment());

// All or nothing: a directory that cannot be listed, or any entry that cannot be read, gives an
// empty set, silently.
UserTemplates load_user_templates(const Environment& env = process_environment(),
                                  FileOps& ops = real_file_ops());
UserTemplates read_template_dir(const std::string& dir, FileOps& ops = real_file_ops());

// The file of a user template, or nothing when the set has no template of that name.
std::optional<std::string> user_template_path(const UserTemplates& templates, std::string_view name,
                                              const Environment& env = process_environment());

// "env", "docker-compose", "k8s-secret", "github-actions", "terraform".
std::optional<std::string_view> builtin_template_text(std::string_view name);

// The user's template, else the built-in one, else "template not found: NAME".
Result<std::string, TemplateError> find_template_text(std::string_view name,
                                                      const UserTemplates& templates);

// Renders with Name = display_name and copies of the maps. Invalid UTF-8 in an error text is
// replaced by U+FFFD.
Result<SecretString, TemplateError> render_named_template(std::string_view template_name,
                                                          std::string_view template_text,
                                                          std::string_view display_name,
                                                          const TemplateRefs& refs,
                                                          const TemplateSecrets& values);

// What a template would produce, with every value shown as "***": safe to show to callers that
// must not see secrets.
Result<std::string, TemplateError> render_template_dry_run(
    std::string_view template_name, std::string_view display_name, const TemplateRefs& refs,
    const Environment& env = process_environment(), FileOps& ops = real_file_ops());

}  // namespace quillbox::gotemplate
