/*
 * Keeps one process-wide observer pointer, atomic so that threads may set and call it
 * concurrently.
 */
#include "support/refusal_observer.h"

#include <atomic>

namespace korvex {
namespace {

std::atomic<RefusalObserver> refusal_observer{nullptr};

}  // namespace

void SetRefusalObserver(RefusalObserver observer) {
  refusal_observer.store(observer);
}

void ReportRefusal(absl::string_view reason) {
  // Loaded once: the pointer tested is the one called.
  if (RefusalObserver observer = refusal_observer.load()) observer(reason);
}

}  // namespace korvex
