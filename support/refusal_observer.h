#ifndef KORVEX_SUPPORT_REFUSAL_OBSERVER_H_
#define KORVEX_SUPPORT_REFUSAL_OBSERVER_H_

// The compile keeps a layer's operators on the CPU, without a word, when
// code generation has no road for it. Developer tools that run many
// compiles (the model sweep) hear each such refusal here and count them;
// nothing is called when no observer is set.

#include "absl/strings/string_view.h"

namespace korvex {

using RefusalObserver = void (*)(absl::string_view reason);
void SetRefusalObserver(RefusalObserver observer);

// Hands `reason` to the observer, if any.
void ReportRefusal(absl::string_view reason);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_REFUSAL_OBSERVER_H_
