#ifndef KORVEX_EMIT_RETURN_OK_CALLBACK_H_
#define KORVEX_EMIT_RETURN_OK_CALLBACK_H_

#include "absl/status/status.h"

namespace korvex::emit {

// The optional extra step generic emitters take, for callers that have
// none: it ignores its arguments and returns OK.
struct ReturnOkCallback {
  template <typename... Args>
  absl::Status operator()(Args&&... /*args*/) const {
    return absl::OkStatus();
  }
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_RETURN_OK_CALLBACK_H_
