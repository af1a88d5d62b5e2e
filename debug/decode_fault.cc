/*
 * Keeps a per-thread chain of fault scopes: the constructor makes its scope the innermost, the
 * destructor puts the outer one back, so scopes must end in reverse order on their own thread. A
 * fault marks the innermost scope only and does not pass to the outer one.
 */
#include "debug/decode_fault.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::debug {
namespace {

thread_local DecodeFaultScope* innermost = nullptr;

}  // namespace

DecodeFaultScope::DecodeFaultScope() : outer_(innermost) { innermost = this; }

DecodeFaultScope::~DecodeFaultScope() { innermost = outer_; }

absl::Status DecodeFaultScope::status() const {
  if (!faulted_) return absl::OkStatus();
  return absl::DataLossError(absl::StrCat(
      "The package holds an instruction that cannot be decoded: ", message_));
}

void DecodeFault(std::string message, const char* file, int line) {
  DecodeFaultScope* scope = innermost;
  // Fatal must not return, since scope is dereferenced next.
  if (scope == nullptr) Fatal(std::move(message), file, line);
  if (!scope->faulted_) {
    scope->faulted_ = true;
    scope->message_ = std::move(message);
  }
}

bool DecodeFaulted() { return innermost != nullptr && innermost->faulted_; }

}  // namespace korvex::debug
