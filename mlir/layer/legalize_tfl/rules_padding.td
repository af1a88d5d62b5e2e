// Zero padding in two steps: every tfl.pad becomes vtl.pseudo_dynamic_pad,
// which keeps its amounts as an operand; one whose amounts are a constant
// becomes a chain of vtl.zero_padding, one per padded dimension.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// What vtl.pseudo_dynamic_pad accepts: tensors of one element type and
// i32 or i64 amounts.
def Lt_IsPadOperands : Constraint<CPred<
    "::llvm::isa<::mlir::TensorType>($0.getType()) && "
    "::llvm::isa<::mlir::TensorType>($1.getType()) && "
    "::llvm::cast<::mlir::TensorType>($0.getType()).getElementType() == "
    "::llvm::cast<::mlir::TensorType>($1.getType()).getElementType()">,
    "tensors of one element type">;

def Rule087Pad
    : Pat<(Tfl_PadOp:$root $input, TensorOf<[I32, I64]>:$padding),
          (Vtl_PseudoDynamicPadOp $input, $padding),
          [(Lt_IsPadOperands $input, $root)]>;

def Lt_IsZeroPaddingChain : Constraint<CPred<
    "::mlir::veltran_layer::IsZeroPaddingChain($0, $1, $2)">,
    "constant i32 [N, 2] amounts of the last three dimensions">;
def Lt_BuildZeroPaddingChain : NativeCodeCall<
    "::mlir::veltran_layer::BuildZeroPaddingChain($_builder, $0, $1, $2)">;

def Rule088ConstantPadding
    : Pat<(Vtl_PseudoDynamicPadOp:$root $input,
              (Vtl_GenericConstantOp $amounts)),
          (Lt_BuildZeroPaddingChain $root, $input, $amounts),
          [(Lt_IsZeroPaddingChain $root, $input, $amounts)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_
