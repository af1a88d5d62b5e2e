#include "support/internal_errors.h"

#include "absl/strings/str_format.h"

namespace korvex {

const std::string& CompilerInternalErrorMessage() {
  static const std::string* const kMessage =
      new std::string("Compiler internal error.");
  return *kMessage;
}

absl::Status CompilerInternalError() {
  return absl::InternalError(CompilerInternalErrorMessage());
}

absl::Status AssertionStatus(bool condition, absl::string_view text) {
  if (condition) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("Assertion [%s] failed.", text));
}

}  // namespace korvex
