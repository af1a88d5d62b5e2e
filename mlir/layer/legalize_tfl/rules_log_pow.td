// log(exp(x) + 1) is one rescaling with the SOFTPLUS activation; power is
// vtl.cwise POW, a bf16 exponent cast to f32 first.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_POW_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_POW_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// Exactly dense<1.0> : tensor<f32>; a one-element rank-1 tensor is not.
def Lt_F32ScalarOne : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsF32ScalarOne($_self)">,
    "dense<1.0> : tensor<f32>">;
def Lt_PowOperand : TensorOf<[F32, I32, UI32]>;

// Matches only while the add, exp and constant are not yet rewritten: the
// greedy driver offers a block's operations from the last, so the log
// comes before the operations that feed it.
def Rule121LogSoftplus
    : Pat<(Tfl_LogOp:$root
              (Tfl_AddOp:$add (Tfl_ExpOp:$exp F32Tensor:$x),
                  (Arith_ConstantOp:$one Lt_F32ScalarOne:$value),
                  Lt_StrIs<"NONE">)),
          (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent), (Lt_NoScales),
                           Lt_Str<"NONE">, (Lt_Activation<"SOFTPLUS">)),
          [(Lt_TensorsOnly $root)]>;

def Rule122Pow
    : Pat<(Tfl_PowOp:$root Lt_PowOperand:$base, Lt_PowOperand:$exponent),
          (Vtl_CwiseOp $base, $exponent, Lt_Str<"POW">,
                       (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

def Rule123PowBfloat16Exponent
    : Pat<(Tfl_PowOp:$root F32Tensor:$base, BF16Tensor:$exponent),
          (Vtl_CwiseOp $base,
              (NativeCodeCall<"::mlir::veltran_layer::CastToF32($_builder, $0)">
                  $exponent),
              Lt_Str<"POW">, (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_LOG_POW_TD_
