#include "sync/devices/pairing_error.hpp"

namespace quillbox::sync {

std::string PairingArtifactError::display() const {
  constexpr std::string_view kPrefix = "parse handshake artifact: ";
  switch (kind) {
    case PairingArtifactErrorKind::kMessage:
    case PairingArtifactErrorKind::kTimeText:
      return std::string(kPrefix) + text;
    case PairingArtifactErrorKind::kTypeMismatch:
      return std::string(kPrefix) + "cannot unmarshal " + text + " into " + field;
    case PairingArtifactErrorKind::kInvalidTokenFormat:
      return "invalid pairing token format";
    case PairingArtifactErrorKind::kTimeOutOfRange:
      return "time outside the range Go can marshal";
  }
  return std::string(kPrefix) + text;
}

std::string fmt_pairing_artifact_error(const PairingArtifactError& error) {
  return error.display();
}

}  // namespace quillbox::sync
