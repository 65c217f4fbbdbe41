// PairingArtifactError: the error of pairing tokens and of the records two devices exchange
// while pairing (the pairing file and the join response). The device registry and the
// approval-device sessions report their time failures through it too.
#pragma once

#include <cstdint>
#include <string>

namespace quillbox::sync {

enum class PairingArtifactErrorKind : std::uint8_t {
  kMessage,             // "parse handshake artifact: {text}"
  kTypeMismatch,        // "parse handshake artifact: cannot unmarshal {text} into {field}"
  kTimeText,            // "parse handshake artifact: {text}"
  kInvalidTokenFormat,  // "invalid pairing token format"
  kTimeOutOfRange,      // "time outside the range Go can marshal"
};

struct PairingArtifactError {
  PairingArtifactErrorKind kind = PairingArtifactErrorKind::kMessage;
  // kMessage and kTimeText: the text; kTypeMismatch: the JSON kind met ("number").
  std::string text;
  // kTypeMismatch: the record and field as declared ("PairingFile.public_key").
  std::string field;

  static PairingArtifactError message(std::string text) {
    return {PairingArtifactErrorKind::kMessage, std::move(text), {}};
  }
  static PairingArtifactError type_mismatch(std::string kind, std::string field) {
    return {PairingArtifactErrorKind::kTypeMismatch, std::move(kind), std::move(field)};
  }
  static PairingArtifactError time_text(std::string text) {
    return {PairingArtifactErrorKind::kTimeText, std::move(text), {}};
  }
  static PairingArtifactError invalid_token_format() {
    return {PairingArtifactErrorKind::kInvalidTokenFormat, {}, {}};
  }
  static PairingArtifactError time_out_of_range() {
    return {PairingArtifactErrorKind::kTimeOutOfRange, {}, {}};
  }

  std::string display() const;
};

// The printed text (PairingArtifactError::display).
std::string fmt_pairing_artifact_error(const PairingArtifactError& error);

}  // namespace quillbox::sync
