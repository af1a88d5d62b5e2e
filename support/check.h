#ifndef KORVEX_SUPPORT_CHECK_H_
#define KORVEX_SUPPORT_CHECK_H_

#include <string>

#include "absl/strings/string_view.h"

// Fatal checks guard programming contracts, never user input: a broken one
// ends the process at once with exit status 1, after one line on standard
// error that gives the check's text, where it fired and the stage and layer
// in scope (support/error_context.h). Standard output gets nothing.

namespace korvex {

// The default arguments take the caller's file and line.
[[noreturn]] void Fatal(std::string message,
                        const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

// The message of the fatal check being taken, for debuggers and tests.
const char* LastFatalMessage();

// Called with the message of a fatal check just before the process ends:
// developer tools that run many compiles (the model sweep) report with it
// which check ended a run. Nothing is called when none is set.
using FatalObserver = void (*)(const char* message);
void SetFatalObserver(FatalObserver observer);

// "'<name>' Must be non-null", the text of a failed CheckNotNull.
std::string NotNullMessage(absl::string_view name);

// A required pointer: null is fatal.
template <typename T>
T* CheckNotNull(T* pointer, absl::string_view name,
                const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) {
  if (pointer == nullptr) Fatal(NotNullMessage(name), file, line);
  return pointer;
}

}  // namespace korvex

#define KORVEX_CHECK(condition)                                     \
  do {                                                              \
    if (!(condition)) ::korvex::Fatal("Check failed: " #condition); \
  } while (false)

#define KORVEX_CHECK_NOTNULL(pointer) \
  ::korvex::CheckNotNull((pointer), #pointer)

#endif  // KORVEX_SUPPORT_CHECK_H_
