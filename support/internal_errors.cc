/*
 * Builds the INTERNAL statuses of the back end: one fixed message, with the specific cause carried
 * beside it as a status payload. Wrapping looks for that payload first, so a reason set deep down
 * passes unchanged through further wrapping. A failed check stores its text and place in the same
 * payload, and MessageWithReason joins the two for display.
 */
#include "support/internal_errors.h"

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/types/optional.h"
#include "support/error_context.h"

namespace korvex {
namespace {

constexpr char kReasonKey[] = "korvex/internal-error-reason";

absl::Status InternalErrorBecause(absl::string_view reason) {
  absl::Status status = CompilerInternalError();
  if (!reason.empty()) status.SetPayload(kReasonKey, absl::Cord(reason));
  return status;
}

}  // namespace

const std::string& CompilerInternalErrorMessage() {
  // Allocated once and not freed, so the reference stays valid even while other static objects are
  // destroyed at exit.
  static const std::string* const kMessage =
      new std::string("Compiler internal error.");
  return *kMessage;
}

absl::Status CompilerInternalError() {
  return absl::InternalError(CompilerInternalErrorMessage());
}

absl::Status CompilerInternalError(const absl::Status& cause) {
  const std::string reason = InternalErrorReason(cause);
  // An OK cause carries no payload, so `reason` is empty and the bare error results.
  if (!reason.empty() || cause.ok()) return InternalErrorBecause(reason);
  // A bare internal error has nothing more to say.
  if (cause.code() == absl::StatusCode::kInternal &&
      cause.message() == CompilerInternalErrorMessage()) {
    // Falling through instead would keep the useless reason "INTERNAL: Compiler internal error.".
    return CompilerInternalError();
  }
  return InternalErrorBecause(absl::StrCat(
      absl::StatusCodeToString(cause.code()), ": ", cause.message()));
}

std::string InternalErrorReason(const absl::Status& status) {
  const absl::optional<absl::Cord> reason = status.GetPayload(kReasonKey);
  return reason.has_value() ? std::string(*reason) : std::string();
}

std::string MessageWithReason(const absl::Status& status) {
  const std::string reason = InternalErrorReason(status);
  if (reason.empty()) return std::string(status.message());
  return absl::StrCat(status.message(), " (reason: ", reason, ")");
}

absl::Status AssertionStatus(bool condition, absl::string_view text) {
  if (condition) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("Assertion [%s] failed.", text));
}

absl::Status FailedInternalCheck(absl::string_view text, const char* file,
                                 int line) {
  return InternalErrorBecause(
      absl::StrCat(AssertionStatus(false, text).message(), " (at ",
                   SourcePlace(file, line), ")"));
}

}  // namespace korvex
