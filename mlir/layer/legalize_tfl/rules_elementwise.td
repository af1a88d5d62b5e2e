// The element-wise rules: binary tfl arithmetic, comparisons and logic,
// square, squared difference and zeros-like become vtl.cwise. Operands pass
// unchanged, in order; the result keeps the root's type.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// A binary tfl operation as vtl.cwise of `op_type`, written `activation`.
class Lt_BinaryRule<Op root, string op_type, string activation = "NONE">
    : Pat<(root:$root $lhs, $rhs),
          (Vtl_CwiseOp $lhs, $rhs, Lt_Str<op_type>,
                       (Lt_Activation<activation>)),
          [(Lt_TensorsOnly $root)]>;

// The same for a root with a fused activation, accepted when it is exactly
// `fused`.
class Lt_FusedBinaryRule<Op root, string op_type, string fused,
                         string activation>
    : Pat<(root:$root $lhs, $rhs, Lt_StrIs<fused>),
          (Vtl_CwiseOp $lhs, $rhs, Lt_Str<op_type>,
                       (Lt_Activation<activation>)),
          [(Lt_TensorsOnly $root)]>;

// x op x, for the one-operand roots.
class Lt_SelfRule<Op root, string op_type>
    : Pat<(root:$root $x),
          (Vtl_CwiseOp $x, $x, Lt_Str<op_type>, (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

def Lt_Broadcasts : Constraint<
    CPred<"::mlir::veltran_layer::BroadcastsOrReports($0, $1, $2)">,
    "broadcastable operands">;
def Lt_TerminatorsTakeBroadcastType : Constraint<
    CPred<"::mlir::veltran_layer::TerminatorsTakeBroadcastType($0, $1, $2)">,
    "a returned root already of the broadcast type">;
def Lt_BroadcastType : NativeCodeCall<
    "::mlir::veltran_layer::BroadcastType($0, $1)">;
def Rule001AddNone : Lt_FusedBinaryRule<Tfl_AddOp, "ADD", "NONE", "NONE">;
def Rule002Minimum : Lt_BinaryRule<Tfl_MinimumOp, "MINIMUM">;
def Rule003AddRelu : Lt_FusedBinaryRule<Tfl_AddOp, "ADD", "RELU", "RELU">;
def Rule004AddRelu1
    : Lt_FusedBinaryRule<Tfl_AddOp, "ADD", "RELU_N1_TO_1", "CLAMP_TO_N1_1">;
def Rule005AddRelu6 : Lt_FusedBinaryRule<Tfl_AddOp, "ADD", "RELU6", "RELU6">;
def Rule006SubNone
    : Lt_FusedBinaryRule<Tfl_SubOp, "SUBTRACT", "NONE", "NONE">;
def Rule007SubRelu
    : Lt_FusedBinaryRule<Tfl_SubOp, "SUBTRACT", "RELU", "RELU">;
def Rule008SubRelu1
    : Lt_FusedBinaryRule<Tfl_SubOp, "SUBTRACT", "RELU_N1_TO_1",
                         "CLAMP_TO_N1_1">;
def Rule009SubRelu6
    : Lt_FusedBinaryRule<Tfl_SubOp, "SUBTRACT", "RELU6", "RELU6">;
def Rule010MulNone
    : Lt_FusedBinaryRule<Tfl_MulOp, "MULTIPLY", "NONE", "NONE">;
def Rule011MulRelu
    : Lt_FusedBinaryRule<Tfl_MulOp, "MULTIPLY", "RELU", "RELU">;
def Rule012MulRelu1
    : Lt_FusedBinaryRule<Tfl_MulOp, "MULTIPLY", "RELU_N1_TO_1",
                         "CLAMP_TO_N1_1">;
def Rule013MulRelu6
    : Lt_FusedBinaryRule<Tfl_MulOp, "MULTIPLY", "RELU6", "RELU6">;
def Rule014DivNone
    : Lt_FusedBinaryRule<Tfl_DivOp, "DIVIDE", "NONE", "NONE">;
def Rule015DivRelu
    : Lt_FusedBinaryRule<Tfl_DivOp, "DIVIDE", "RELU", "RELU">;
def Rule016DivRelu1
    : Lt_FusedBinaryRule<Tfl_DivOp, "DIVIDE", "RELU_N1_TO_1", "CLAMP_TO_N1_1">;
def Rule017DivRelu6
    : Lt_FusedBinaryRule<Tfl_DivOp, "DIVIDE", "RELU6", "RELU6">;
def Rule018Maximum : Lt_BinaryRule<Tfl_MaximumOp, "MAXIMUM">;
def Rule019Equal : Lt_BinaryRule<Tfl_EqualOp, "EQUAL">;
def Rule020NotEqual : Lt_BinaryRule<Tfl_NotEqualOp, "NOT_EQUAL">;
def Rule021Greater : Lt_BinaryRule<Tfl_GreaterOp, "GREATER">;
def Rule022GreaterEqual : Lt_BinaryRule<Tfl_GreaterEqualOp, "GREATER_EQUAL">;
def Rule023Less : Lt_BinaryRule<Tfl_LessOp, "LESS">;
def Rule024LessEqual : Lt_BinaryRule<Tfl_LessEqualOp, "LESS_EQUAL">;
def Rule025Square : Lt_SelfRule<Tfl_SquareOp, "MULTIPLY">;

// (a - b)^2: the difference, of the broadcast type, squared by rule 25. With
// no broadcast type the root reports it and stays; a root returned as a less
// refined type stays too, since the return must keep its declared type.
def Rule026SquaredDifference
    : Pattern<(Tfl_SquaredDifferenceOp:$root TensorOf<[F32]>:$lhs,
                                             TensorOf<[F32]>:$rhs),
              [(Vtl_CwiseOp:$difference $lhs, $rhs, Lt_Str<"SUBTRACT">,
                   (Lt_Activation<"NONE">),
                   (returnType (Lt_BroadcastType $lhs, $rhs))),
               (Tfl_SquareOp:$square $difference, (returnType $difference)),
               (replaceWithValue $square)],
              [(Lt_TensorsOnly $root),
               (Lt_Broadcasts $root, $lhs, $rhs),
               (Lt_TerminatorsTakeBroadcastType $root, $lhs, $rhs)]>;

def Rule027LogicalAnd
    : Pat<(Tfl_LogicalAndOp:$root TensorOf<[I1]>:$lhs, TensorOf<[I1]>:$rhs),
          (Vtl_CwiseOp $lhs, $rhs, Lt_Str<"LOGICAL_AND">,
                       (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;
def Rule028LogicalOr
    : Pat<(Tfl_LogicalOrOp:$root TensorOf<[I1]>:$lhs, TensorOf<[I1]>:$rhs),
          (Vtl_CwiseOp $lhs, $rhs, Lt_Str<"LOGICAL_OR">,
                       (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

// Zeros as x - x.
def Rule029ZerosLike : Lt_SelfRule<Tfl_ZerosLikeOp, "SUBTRACT">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_
