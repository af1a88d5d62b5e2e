#ifndef KORVEX_MLIR_LAYER_IR_VTL_OP_SUPPORT_H_
#define KORVEX_MLIR_LAYER_IR_VTL_OP_SUPPORT_H_

// What the generated operation classes of every family need.

#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Interfaces/DerivedAttributeOpInterface.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/internal_padding_pattern_attr.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_enums.h"
#include "mlir/layer/ir/vtl_interfaces.h"
#include "mlir/layer/ir/vtl_traits.h"

#endif  // KORVEX_MLIR_LAYER_IR_VTL_OP_SUPPORT_H_
