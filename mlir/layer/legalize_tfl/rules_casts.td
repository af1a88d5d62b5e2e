// A cast between the element types vtl.cast holds becomes one; widening a
// narrow integer or float into f32, and narrowing f32 into a 16-bit float,
// become a plain rescaling. Every other cast stays tfl.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_

include "mlir/layer/legalize_tfl/rules_plain_rescaling.td"
include "mlir/layer/ir/scalar_select_cast_ops.td"

// Signless integers only: I8 is not si8.
def Lt_CastTarget : TensorOf<[F32, I1, I8, UI8, I32]>;
def Lt_IntegerCastTarget : TensorOf<[I1, I8, UI8, I32]>;

def Rule113Cast
    : Pat<(Tfl_CastOp:$root TensorOf<[F32, I1, I32]>:$input),
          (Vtl_CastOp $input), [(Lt_ResultIs<Lt_CastTarget> $root)]>;

def Rule114CastFromInt8
    : Pat<(Tfl_CastOp:$root TensorOf<[I8, UI8]>:$input),
          (Vtl_CastOp $input), [(Lt_ResultIs<Lt_IntegerCastTarget> $root)]>;

def Rule115CastToFloat32
    : Lt_ToPlainRescaling<(Tfl_CastOp:$root
                               TensorOf<[I8, UI8, I16, UI16, BF16, F16]>:$input),
                          [(Lt_ResultIs<F32Tensor> $root)]>;

def Rule116CastToFloat16
    : Lt_ToPlainRescaling<(Tfl_CastOp:$root F32Tensor:$input),
                          [(Lt_ResultIs<TensorOf<[BF16, F16]>> $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_
