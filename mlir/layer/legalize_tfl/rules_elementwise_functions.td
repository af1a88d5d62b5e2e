// exp is a power of e; sin is a SIN activation on the argument reduced to
// one period; cos is the sine shifted by pi/2; select maps onto vtl.select.
// The tfl operations these rules build are rewritten by later visits.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_FUNCTIONS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_FUNCTIONS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/scalar_select_cast_ops.td"

// f32 constants by their bit patterns, so that no rounding of a decimal
// literal can change them.
class Lt_F32Scalar<string pattern> : NativeCodeCall<
    "::mlir::veltran_layer::F32ScalarOfBits($_builder, " # pattern # ")">;
class Lt_F32Scale<string pattern> : NativeCodeCall<
    "::mlir::veltran_layer::F32ArrayOfBits($_builder, " # pattern # ")">;
def Lt_Euler : Lt_F32Scalar<"0x402DF854u">;
def Lt_InverseTwoPi : Lt_F32Scale<"0x3E22F983u">;
def Lt_TwoPi : Lt_F32Scale<"0x40C90FDBu">;
def Lt_HalfPi : Lt_F32Scalar<"0x3FC90FDBu">;

def Lt_SameTypeAsResult : Constraint<
    CPred<"$0.getType() == $1.getType()">, "same type as the result">;

def Rule124ExpToPow
    : Pat<(Tfl_ExpOp:$root $x), (Tfl_PowOp (Arith_ConstantOp (Lt_Euler)), $x)>;

def Rule125Select
    : Pat<(Tfl_SelectOp:$root TensorOf<[I1]>:$condition, $x, $y),
          (Vtl_SelectOp $condition, $x, $y), [(Lt_TensorsOnly $root)]>;

// sin(2pi * frac(x / 2pi)): the first rescaling has no preprocessing.
def Rule126Sin
    : Pat<(Tfl_SinOp:$root F32Tensor:$x),
          (Vtl_RescalingOp
              (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent),
                               (Lt_InverseTwoPi), Lt_Str<"NONE">,
                               (Lt_Activation<"NONE">), (returnType $x)),
              (Vtl_ConstNoneOp), Lt_Str<"FRACTIONAL_PART">, (Lt_TwoPi),
              Lt_Str<"NONE">, (Lt_Activation<"SIN">)),
          [(Lt_TensorsOnly $root)]>;

// The sum and the sine keep x's type, so the root's must be the same.
def Rule127CosToSin
    : Pat<(Tfl_CosOp:$root F32Tensor:$x),
          (Tfl_SinOp
              (Vtl_CwiseOp $x, (Vtl_GenericConstantOp (Lt_HalfPi)),
                           Lt_Str<"ADD">, (Lt_Activation<"NONE">),
                           (returnType $x))),
          [(Lt_SameTypeAsResult $x, $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_FUNCTIONS_TD_
