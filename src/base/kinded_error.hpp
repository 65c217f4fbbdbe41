// An error that carries what kind of failure it is beside its text, for the callers that report
// some failures their own way (a status, a hint, an audit record): they branch on the kind, never
// on the text. The kind's zero value is the general failure, and a lower step's error text
// converts to it implicitly, so TRY passes plain text errors through unchanged.
#pragma once

#include <string>
#include <utility>

namespace quillbox {

template <class Kind>
struct KindedError {
  KindedError() = default;
  KindedError(std::string message)  // NOLINT: implicit
      : message(std::move(message)) {}
  KindedError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}

  Kind kind{};
  std::string message;
};

}  // namespace quillbox
