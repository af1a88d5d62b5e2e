// One-hot and gather map one to one onto their vtl operations, operands,
// result type and axis unchanged.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ONE_HOT_GATHER_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ONE_HOT_GATHER_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/concatenation_ops.td"
include "mlir/layer/ir/one_hot_ops.td"

def Lt_GatherParams : Type<
    Or<[TensorOf<[F32, UI8, I8, I32]>.predicate,
        CPred<"::mlir::veltran_layer::IsQuantizedTensorOfWidth($_self, 8)">]>,
    "tensor of f32, ui8, i8, i32 or 8-bit quantized values">;
// vtl.gather has no batch dimensions: only a gather without them maps.
def Lt_NoBatchDims : Constraint<
    CPred<"::mlir::veltran_layer::IsAbsentOrZero($0)">,
    "no batch dimensions">;

// An axis of another integer width reaches the verifier of vtl.one_hot.
def Rule119OneHot
    : Pat<(Tfl_OneHotOp:$root $indices, $depth, $on_value, $off_value,
              Lt_AnyIntAttr:$axis),
          (Vtl_OneHotOp $indices, $depth, $on_value, $off_value, $axis),
          [(Lt_TensorsOnly $root)]>;

def Rule120Gather
    : Pat<(Tfl_GatherOp:$root Lt_GatherParams:$params, I32Tensor:$indices,
              Lt_AnyIntAttr:$axis, $batch_dims),
          (Vtl_GatherOp $params, $indices, $axis),
          [(Lt_NoBatchDims $batch_dims), (Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ONE_HOT_GATHER_TD_
