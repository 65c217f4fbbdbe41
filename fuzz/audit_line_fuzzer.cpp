// The audit log readers on arbitrary bytes: no crash, every record read writes back as a line
// that reads as the same record, and the file reader agrees with the line reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "store/audit/audit_record.hpp"
#include "store/audit/audit_verify.hpp"

using namespace quillbox;
using namespace quillbox::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = decode_log_entry_json(text)) {
    std::string line = encode_log_entry_json(*record);
    auto again = decode_log_entry_json(line);
    if (!again || !(*again == *record) || encode_log_entry_json(*again) != line) std::abort();
    // The parsed-value reader accepts what the text reader accepts.
    auto tree = json::parse_json(line);
    if (!tree || !deserialize_audit_record(*tree)) std::abort();
  }

  std::vector<LogEntry> records = parse_audit_records(text);
  std::string rewritten;
  for (const LogEntry& record : records) rewritten += encode_log_entry_json(record) + "\n";
  if (parse_audit_records(rewritten) != records) std::abort();

  AuditKeySet keys;
  keys.emplace("630dcd29", SecretBytes(32));
  AuditChainReport report = verify_audit_chain(records, keys, "630dcd29");
  if (report.statuses.size() != records.size() ||
      report.verified + report.legacy + report.tampered + report.unverifiable != report.total) {
    std::abort();
  }
  return 0;
}
