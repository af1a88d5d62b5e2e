#ifndef KORVEX_SUPPORT_OUT_OF_MEMORY_H_
#define KORVEX_SUPPORT_OUT_OF_MEMORY_H_

// An allocation that fails ends the process with one line on standard
// error, "Out of memory in <stage>[ of layer <layer>].", followed by the
// address-space limit when one is set, and exit status 1: never a crash or
// an abort without a word. The stage is the compile stage in scope
// (support/error_context.h), else the step of the run (ScopedRunStep),
// else start-up.

#include <string>

#include "absl/strings/string_view.h"

namespace korvex {

// Names the step of the run under way on this thread, for the line above,
// until it goes out of scope: for the steps outside the compile's stages
// (reading the models, checking them, writing the outputs).
class ScopedRunStep {
 public:
  explicit ScopedRunStep(absl::string_view step);
  ScopedRunStep(const ScopedRunStep&) = delete;
  ScopedRunStep& operator=(const ScopedRunStep&) = delete;
  ~ScopedRunStep();

 private:
  const std::string step_;
  const std::string* const previous_;
};

// Prints the line for the stage and step in scope and ends the process.
// Allocates nothing.
[[noreturn]] void EndOutOfMemory();

// Makes a failed operator new end so (its new handler). For programs,
// before anything allocates.
void InstallOutOfMemoryHandler();

}  // namespace korvex

#endif  // KORVEX_SUPPORT_OUT_OF_MEMORY_H_
