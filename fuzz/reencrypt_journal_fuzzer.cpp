// The re-encryption journal reader on arbitrary bytes: no crash, a refusal always has a text, and
// a journal that reads writes back to the same journal ("installed" aside, which the store skips).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/identity/reencrypt_journal.hpp"

using namespace quillbox;
using namespace quillbox::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = parse_journal_json(text);
  if (!journal) {
    if (journal_parse_error(journal.error()).display().empty()) std::abort();
    return 0;
  }
  auto again = parse_journal_json(serialize_journal_json(*journal));
  if (!again || *again != *journal) std::abort();
  return 0;
}
