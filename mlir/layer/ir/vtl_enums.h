#ifndef KORVEX_MLIR_LAYER_IR_VTL_ENUMS_H_
#define KORVEX_MLIR_LAYER_IR_VTL_ENUMS_H_

#include <cstdint>
#include <optional>

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/ir/vtl_enums.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_VTL_ENUMS_H_
