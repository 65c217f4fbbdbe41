// CSV on arbitrary bytes: the reader never crashes, every record it reads writes back and reads
// again as the same fields, and the importer accepts or refuses the input without crashing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sync/csv.hpp"
#include "sync/importer/csv_import.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  GoCsvReader reader(text);
  CsvRecord record;
  for (int n = 0; n < 1000; ++n) {
    auto read = reader.read(record);
    if (!read || !*read) break;
    std::vector<std::string_view> cells;
    for (std::size_t i = 0; i < record.size(); ++i) cells.push_back(record[i]);
    SecretString written;
    write_go_csv_record(written, cells);
    GoCsvReader again(written.view());
    CsvRecord back;
    auto reread = again.read(back);
    // A record of one empty field writes an empty line, which reads as no record at all.
    if (cells.size() == 1 && cells[0].empty()) continue;
    if (!reread || !*reread || back.size() != record.size()) std::abort();
    for (std::size_t i = 0; i < record.size(); ++i)
      if (back[i] != record[i]) std::abort();
  }
  for (auto format : {ImportFormat::kCsv, ImportFormat::kChrome}) {
    auto entries = parse_csv_import(format, text, std::nullopt);
    if (!entries && entries.error().text().rfind("read csv ", 0) != 0) std::abort();
  }
  return 0;
}
