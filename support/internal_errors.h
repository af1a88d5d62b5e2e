#ifndef KORVEX_SUPPORT_INTERNAL_ERRORS_H_
#define KORVEX_SUPPORT_INTERNAL_ERRORS_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace korvex {

// The one text the back end gives when one of its own invariants fails.
const std::string& CompilerInternalErrorMessage();

// INTERNAL with CompilerInternalErrorMessage().
absl::Status CompilerInternalError();

// The same, keeping why: the reason `cause` carries, else its own code and
// message (an OK or reasonless bare internal error keeps none). The message
// stays the shared text; the reason goes with the status to the line that
// ends the compile, so that an internal error says what failed.
absl::Status CompilerInternalError(const absl::Status& cause);

// The reason an internal error keeps; empty when it keeps none.
std::string InternalErrorReason(const absl::Status& status);

// The status's message followed by its reason, when it keeps one:
// "<message> (reason: <reason>)".
std::string MessageWithReason(const absl::Status& status);

// OK when `condition` holds, else INVALID_ARGUMENT "Assertion [<text>]
// failed.".
absl::Status AssertionStatus(bool condition, absl::string_view text);

// The assertion of `text` that failed at `file`:`line`, as the reason of
// an internal error.
absl::Status FailedInternalCheck(absl::string_view text, const char* file,
                                 int line);

}  // namespace korvex

// The back end's check of its own invariants: when `condition` fails, the
// enclosing function (returning absl::Status or absl::StatusOr) returns
// INTERNAL "Compiler internal error."; the assertion's own text and place
// go with it only as its reason.
#define KORVEX_INTERNAL_CHECK(condition)                                    \
  do {                                                                      \
    if (!static_cast<bool>(condition)) {                                    \
      return ::korvex::FailedInternalCheck(#condition, __FILE__, __LINE__); \
    }                                                                       \
  } while (false)

#endif  // KORVEX_SUPPORT_INTERNAL_ERRORS_H_
