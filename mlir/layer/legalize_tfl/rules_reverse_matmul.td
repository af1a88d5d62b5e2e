// reverse_v2 over constant axes becomes vtl.reverse; batch_matmul becomes
// vtl.matrix_multiply where its shapes are the ones that holds.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REVERSE_MATMUL_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REVERSE_MATMUL_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/concatenation_ops.td"
include "mlir/layer/ir/fully_connected_ops.td"

// Dense signless integers of rank 0 or 1, each within 32 bits.
def Lt_Int32Axes : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsIntegerAxes($_self) && "
          "::mlir::veltran_layer::FitsInt32($_self)">,
    "axes of rank 0 or 1 within 32 bits">;
def Lt_NotTrue : Constraint<
    CPred<"!::mlir::veltran_layer::IsTrueFlag($0)">, "not true">;
def Lt_MatrixMultiplyFits : Constraint<
    CPred<"::mlir::veltran_layer::MatrixMultiplyFits($0, $1, $2, $3)">,
    "static operands whose batch dimensions agree">;

def Rule128ReverseV2
    : Pat<(Tfl_ReverseV2Op:$root AnyTensor:$input,
              (Vtl_GenericConstantOp Lt_Int32Axes:$axes)),
          (Vtl_ReverseOp $input,
              (NativeCodeCall<"::mlir::veltran_layer::ToInt32Elements("
                              "$_builder, $0, /*flatten=*/false)"> $axes)),
          [(Lt_TensorsOnly $root)]>;

// An "adj_x" or "adj_y" that is absent or not boolean reads as false.
def Rule129BatchMatMul
    : Pat<(Tfl_BatchMatMulOp:$root $x, $y, $adj_x, $adj_y, $asymmetric),
          (Vtl_MatrixMultiplyOp
              (NativeCodeCall<"$_builder.getBoolAttr("
                              "::mlir::veltran_layer::IsTrueFlag($0))"> $adj_y),
              $x, $y),
          [(Lt_NotTrue $adj_x), (Lt_MatrixMultiplyFits $root, $x, $y, $adj_y)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REVERSE_MATMUL_TD_
