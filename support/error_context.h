#ifndef KORVEX_SUPPORT_ERROR_CONTEXT_H_
#define KORVEX_SUPPORT_ERROR_CONTEXT_H_

// Where the compile stands when an internal error ends it. Stages, and the
// loops that work layer by layer, name themselves for as long as they run;
// the line a fatal check prints on standard error names them, and a failed
// status can carry them out of their scope to the place that ends the
// process.

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace korvex {

// Names the stage under way on this thread until it goes out of scope.
class ScopedErrorStage {
 public:
  explicit ScopedErrorStage(absl::string_view stage);
  ScopedErrorStage(const ScopedErrorStage&) = delete;
  ScopedErrorStage& operator=(const ScopedErrorStage&) = delete;
  ~ScopedErrorStage();

 private:
  const std::string stage_;
  const std::string* const previous_;
};

// Names the layer under work on this thread until it goes out of scope.
class ScopedErrorLayer {
 public:
  explicit ScopedErrorLayer(absl::string_view layer);
  ScopedErrorLayer(const ScopedErrorLayer&) = delete;
  ScopedErrorLayer& operator=(const ScopedErrorLayer&) = delete;
  ~ScopedErrorLayer();

 private:
  const std::string layer_;
  const std::string* const previous_;
};

// The innermost stage and layer in scope on this thread; empty when none.
const std::string& CurrentErrorStage();
const std::string& CurrentErrorLayer();
// The same, readable where nothing may allocate (when memory runs out).
absl::string_view ErrorStageInScope();
absl::string_view ErrorLayerInScope();

// `status` carrying `stage` and `layer` (empty ones are not set). A stage or
// layer the status already carries stays: the innermost one is the most
// precise. An OK status stays OK.
absl::Status WithErrorContext(absl::Status status, absl::string_view stage,
                              absl::string_view layer = "");
// The same with the stage and layer in scope.
absl::Status WithCurrentErrorContext(absl::Status status);

// The stage and layer a status carries; empty when it carries none.
std::string ErrorStageOf(const absl::Status& status);
std::string ErrorLayerOf(const absl::Status& status);

// A layer of a valid model that the accelerator cannot take (too large for
// its memory, or a form its roads leave out): `status`, naming `layer`,
// marked so that the compile keeps the layer's operator on the CPU instead
// of ending. An OK status stays OK.
absl::Status AsLayerRefusal(absl::Status status, absl::string_view layer);
// Whether `status` is such a refusal (it names its layer).
bool IsLayerRefusal(const absl::Status& status);

// "Internal error in <stage> of layer <layer>: <message> (at <place>)" on
// one line; each part is left out when empty.
std::string InternalErrorLine(absl::string_view message,
                              absl::string_view stage, absl::string_view layer,
                              absl::string_view place);

// "<file>:<line>" with the file relative to the source tree.
std::string SourcePlace(const char* file, int line);

// Prints the line of InternalErrorLine on standard error and ends the
// process as a fatal check does (its message goes to the fatal observer).
[[noreturn]] void EndWithInternalError(const std::string& message,
                                       absl::string_view stage,
                                       absl::string_view layer,
                                       absl::string_view place);

// Ends the process for a failed status, as a fatal check does: the line
// gives its message with the reason an internal error keeps, names the
// stage and layer the status carries, else those in scope, and the
// caller's file and line only when no stage is known.
[[noreturn]] void FatalStatus(const absl::Status& status,
                              const char* file = __builtin_FILE(),
                              int line = __builtin_LINE());

}  // namespace korvex

#endif  // KORVEX_SUPPORT_ERROR_CONTEXT_H_
