// Quantize, requantize and dequantize become a plain rescaling: the element
// types of its input and result say everything. Unused ones and recorded
// statistics are dropped.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_

include "mlir/layer/legalize_tfl/rules_plain_rescaling.td"

def Lt_HasNoUses : Constraint<CPred<"$0.use_empty()">, "no uses">;
// The input may take the result's place only as the same type.
def Lt_SameType : Constraint<CPred<"$0.getType() == $1.getType()">,
                             "same type">;

def Rule107QuantizeRequantize
    : Lt_ToPlainRescaling<(Tfl_QuantizeOp:$root
                               Lt_Quantized8Or16Tensor:$input,
                               Lt_AnyTypeAttr:$qtype),
                          [(Lt_ResultIs<Lt_Quantized8Or16Tensor> $root)]>;

def Rule108Quantize
    : Lt_ToPlainRescaling<(Tfl_QuantizeOp:$root F32Tensor:$input,
                               Lt_AnyTypeAttr:$qtype),
                          [(Lt_ResultIs<Lt_Quantized8Or16Tensor> $root)]>;

def Rule109Dequantize
    : Lt_ToPlainRescaling<(Tfl_DequantizeOp:$root
                               Lt_Quantized8Or16Tensor:$input),
                          [(Lt_ResultIs<F32Tensor> $root)]>;

// Listed after the legalizing rules of the same root, which win a tie.
def Rule110RemoveUnusedQuantize
    : Pat<(Tfl_QuantizeOp:$root $input, Lt_AnyTypeAttr:$qtype),
          (replaceWithValue $input), [(Lt_HasNoUses $root)]>;

def Rule111RemoveUnusedDequantize
    : Pat<(Tfl_DequantizeOp:$root $input), (replaceWithValue $input),
          [(Lt_HasNoUses $root)]>;

// "axisStats" and "axis" play no part.
def Rule112RemoveQuantStats
    : Pat<(Tfl_QuantStatsOp:$root $arg, Lt_AnyElementsAttr:$layer_stats,
              $axis_stats, $axis),
          (replaceWithValue $arg), [(Lt_SameType $root, $arg)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_
