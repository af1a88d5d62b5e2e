#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SUPPORT_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SUPPORT_H_

// What the generated rules' code names: the operations of both dialects
// and arith's constant.

#include "mlir/Dialect/Arith/IR/Arith.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/tfl/tfl_ops.h"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SUPPORT_H_
