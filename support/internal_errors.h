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

// The back end's check of its own invariants: when `condition` fails, the
// enclosing function (returning absl::Status or absl::StatusOr) returns
// INTERNAL "Compiler internal error."; the assertion's own text never
// leaves it.
#define KORVEX_INTERNAL_CHECK(condition)                                     \
  do {                                                                       \
    if (!::korvex::AssertionStatus(static_cast<bool>(condition),             \
                                   ::korvex::CompilerInternalErrorMessage()) \
             .ok()) {                                                        \
      return ::korvex::CompilerInternalError();                              \
    }                                                                        \
  } while (false)

#endif  // KORVEX_SUPPORT_INTERNAL_ERRORS_H_
