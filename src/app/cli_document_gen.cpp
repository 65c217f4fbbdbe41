// Writes the embedded command document at build time:
//
//   cli_document_gen <scripts dir> <out.json> <out.cpp>
//
// The document is made from the command table and the texts of cli/help/document_texts, the
// completion scripts from the templates in <scripts dir> ("bash", "zsh", "fish", "powershell"),
// each holding the request word of the completion protocol once as @COMPLETE@. Files are only
// rewritten when their text changes. Anything left undescribed fails the build.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help/document_render.hpp"
#include "cli/help/document_source.hpp"

namespace {

using quillbox::cli::authoring::AuthoredDocument;

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

bool write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  if (read_file(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool add_scripts(AuthoredDocument& doc, const std::string& dir) {
  constexpr std::string_view kMarker = "@COMPLETE@";
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::string text;
    if (!read_file(dir + "/" + shell, text)) {
      std::fprintf(stderr, "cli_document_gen: cannot read the %s script template\n", shell);
      return false;
    }
    std::size_t at = text.find(kMarker);
    if (at == std::string::npos || text.find(kMarker, at + 1) != std::string::npos) {
      std::fprintf(stderr, "cli_document_gen: the %s template must hold %s once\n", shell,
                   std::string(kMarker).c_str());
      return false;
    }
    std::string plain = text;
    text.replace(at, kMarker.size(), "__complete");
    plain.replace(at, kMarker.size(), "__completeNoDesc");
    doc.completions.emplace(std::string(shell) + "/descriptions", std::move(text));
    doc.completions.emplace(std::string(shell) + "/plain", std::move(plain));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cli_document_gen <scripts dir> <out.json> <out.cpp>\n");
    return 2;
  }
  std::vector<std::string> missing;
  AuthoredDocument doc = quillbox::cli::authoring::author_cli_document(missing);
  for (const std::string& item : missing) {
    std::fprintf(stderr, "cli_document_gen: missing %s\n", item.c_str());
  }
  if (!missing.empty() || !add_scripts(doc, argv[1])) return 1;
  quillbox::cli::authoring::render_pages(doc);
  std::string json = quillbox::cli::authoring::write_document_json(doc);
  if (!write_if_changed(argv[2], json) ||
      !write_if_changed(argv[3], quillbox::cli::authoring::document_source_file(json))) {
    std::fprintf(stderr, "cli_document_gen: cannot write the document\n");
    return 1;
  }
  return 0;
}
