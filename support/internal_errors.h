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

// OK when `condition` holds, else INVALID_ARGUMENT "Assertion [<text>]
// failed.".
absl::Status AssertionStatus(bool condition, absl::string_view text);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_INTERNAL_ERRORS_H_
