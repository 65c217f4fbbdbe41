// age files from outside on arbitrary bytes: the header profile, the parser, the envelope limits
// and a whole decryption never crash, and what the parser accepts writes back byte for byte.
#include <cstdint>
#include <cstdlib>

#include "crypto/age/age_file.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/identity_file.hpp"

using namespace quillbox;
using namespace quillbox::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const IdentityList identities =
      parse_identity("AGE-SECRET-KEY-16QMZCAMECWS7M424XA5QQSWJVC23JUUC694A454HWFUNQM5QCSCQYYEVPC")
          .value();
  ByteView input(data, size);
  (void)list_age_stanza_kinds(input);
  (void)check_envelope_header_limits(input);
  (void)classify_argon2id_envelope(input);  // derives no key
  (void)read_envelope_header(input);

  auto header = probe_age_header(input);
  auto decrypted = decrypt_age_limited(input, identities, 1 << 20);
  if (!header) {
    if (decrypted || decrypted.error() != CryptoErrorCode::kMalformedEnvelope) std::abort();
    return 0;
  }
  auto file = age::parse_file(input, *header);
  if (!file) return 0;
  // The parser is canonical: writing the parsed stanzas gives the same bytes up to "---".
  Bytes written;
  age::write_header(file->header.stanzas, Bytes(16, 0), written);
  if (written.size() != *header ||
      !std::equal(file->mac_input.begin(), file->mac_input.end(), written.begin())) {
    std::abort();
  }
  return 0;
}
