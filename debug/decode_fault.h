#ifndef KORVEX_DEBUG_DECODE_FAULT_H_
#define KORVEX_DEBUG_DECODE_FAULT_H_

// An encoding the encoder never writes. In the compiler's own programs it
// is a broken contract and ends the process. A package read back from a
// file (a dump, the ordering check of a model) may have been damaged after
// its compile, and is refused instead: inside a DecodeFaultScope the first
// fault is kept, the instruction that holds it is read no further than is
// safe, and the stream being decoded stops there.
//
//   DecodeFaultScope scope;
//   DecodeInstructionStream(chunk, decoder, arena, out);
//   if (!scope.status().ok()) return scope.status();

#include <string>

#include "absl/status/status.h"

namespace korvex::debug {

class DecodeFaultScope {
 public:
  DecodeFaultScope();
  ~DecodeFaultScope();
  DecodeFaultScope(const DecodeFaultScope&) = delete;
  DecodeFaultScope& operator=(const DecodeFaultScope&) = delete;

  // OK, or the first fault reported on this thread since the scope began.
  absl::Status status() const;

 private:
  friend void DecodeFault(std::string message, const char* file, int line);
  friend bool DecodeFaulted();

  DecodeFaultScope* outer_;
  bool faulted_ = false;
  std::string message_;
};

// Reports a fault of the instruction being decoded; outside a scope it ends
// the process as Fatal does.
void DecodeFault(std::string message, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());

// Whether a fault was reported in this thread's innermost scope.
bool DecodeFaulted();

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_DECODE_FAULT_H_
