// Element-wise operations: arithmetic, comparisons, logic, functions,
// activations and the type conversions.

#ifndef KORVEX_MLIR_TFL_ELEMENTWISE_OPS_TD_
#define KORVEX_MLIR_TFL_ELEMENTWISE_OPS_TD_

include "mlir/tfl/tfl_base.td"

class Tfl_BinaryOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$lhs, Tfl_TensorOrNone:$rhs);
  let results = (outs Tfl_TensorOrNone:$output);
}

class Tfl_FusedBinaryOp<string mnemonic> : Tfl_Op<mnemonic, [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$lhs, Tfl_TensorOrNone:$rhs,
                       Tfl_Attr:$fused_activation_function);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_AddOp : Tfl_FusedBinaryOp<"add">;
def Tfl_SubOp : Tfl_FusedBinaryOp<"sub">;
def Tfl_MulOp : Tfl_FusedBinaryOp<"mul">;
def Tfl_DivOp : Tfl_FusedBinaryOp<"div">;
def Tfl_MinimumOp : Tfl_BinaryOp<"minimum">;
def Tfl_MaximumOp : Tfl_BinaryOp<"maximum">;
def Tfl_PowOp : Tfl_BinaryOp<"pow">;
def Tfl_SquaredDifferenceOp : Tfl_BinaryOp<"squared_difference">;
def Tfl_EqualOp : Tfl_BinaryOp<"equal">;
def Tfl_NotEqualOp : Tfl_BinaryOp<"not_equal">;
def Tfl_GreaterOp : Tfl_BinaryOp<"greater">;
def Tfl_GreaterEqualOp : Tfl_BinaryOp<"greater_equal">;
def Tfl_LessOp : Tfl_BinaryOp<"less">;
def Tfl_LessEqualOp : Tfl_BinaryOp<"less_equal">;
def Tfl_LogicalAndOp : Tfl_BinaryOp<"logical_and">;
def Tfl_LogicalOrOp : Tfl_BinaryOp<"logical_or">;

def Tfl_AddNOp : Tfl_Op<"add_n", [Pure]> {
  let arguments = (ins Variadic<Tfl_TensorOrNone>:$inputs);
  let results = (outs Tfl_TensorOrNone:$sum);
}

class Tfl_UnaryOp<string mnemonic, list<Trait> traits = [Pure]>
    : Tfl_Op<mnemonic, traits> {
  let arguments = (ins Tfl_TensorOrNone:$x);
  let results = (outs Tfl_TensorOrNone:$y);
}

def Tfl_AbsOp : Tfl_UnaryOp<"abs">;
def Tfl_NegOp : Tfl_UnaryOp<"neg">;
def Tfl_ExpOp : Tfl_UnaryOp<"exp">;
def Tfl_LogOp : Tfl_UnaryOp<"log">;
def Tfl_SinOp : Tfl_UnaryOp<"sin">;
def Tfl_CosOp : Tfl_UnaryOp<"cos">;
def Tfl_SqrtOp : Tfl_UnaryOp<"sqrt">;
def Tfl_RsqrtOp : Tfl_UnaryOp<"rsqrt">;
def Tfl_SquareOp : Tfl_UnaryOp<"square">;
def Tfl_FloorOp : Tfl_UnaryOp<"floor">;
def Tfl_EluOp : Tfl_UnaryOp<"elu">;
def Tfl_LogisticOp : Tfl_UnaryOp<"logistic">;
def Tfl_TanhOp : Tfl_UnaryOp<"tanh">;
def Tfl_ReluOp : Tfl_UnaryOp<"relu">;
def Tfl_Relu6Op : Tfl_UnaryOp<"relu6">;
def Tfl_Relu1Op : Tfl_UnaryOp<"relu_n1_to_1">;
def Tfl_ZerosLikeOp : Tfl_UnaryOp<"zeros_like">;

def Tfl_LeakyReluOp : Tfl_Op<"leaky_relu", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$alpha);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_PReluOp : Tfl_Op<"prelu", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_TensorOrNone:$alpha);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_CastOp : Tfl_Op<"cast", [Pure]> {
  let arguments = (ins Tfl_TensorOrNone:$input);
  let results = (outs Tfl_TensorOrNone:$output);
}

// Not pure: an unused quantize or dequantize must reach the rules that
// remove it, not be erased as dead code first.
def Tfl_QuantizeOp : Tfl_Op<"quantize"> {
  let summary = "Quantizes its input to `qtype`, the result type.";
  let arguments = (ins Tfl_TensorOrNone:$input, Tfl_Attr:$qtype);
  let results = (outs Tfl_TensorOrNone:$output);
}

def Tfl_DequantizeOp : Tfl_Op<"dequantize"> {
  let arguments = (ins Tfl_TensorOrNone:$input);
  let results = (outs Tfl_TensorOrNone:$output);
}

#endif  // KORVEX_MLIR_TFL_ELEMENTWISE_OPS_TD_
