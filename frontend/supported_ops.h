#ifndef KORVEX_FRONTEND_SUPPORTED_OPS_H_
#define KORVEX_FRONTEND_SUPPORTED_OPS_H_

#include <cstdint>

#include "absl/types/span.h"

namespace korvex::frontend {

// Whether the Korvex has a mapping for builtin operator `builtin_code` at
// all; whether a given node maps is decided node by node.
bool IsSupportedBuiltinOp(int32_t builtin_code);

// Every builtin code IsSupportedBuiltinOp takes, ascending.
absl::Span<const int32_t> SupportedBuiltinOps();

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_SUPPORTED_OPS_H_
