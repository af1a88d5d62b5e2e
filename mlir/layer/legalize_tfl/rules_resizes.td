// Image resizes become vtl.image_interpolation: the resize kind picks the
// algorithm, the two sampling flags the stride method. The size operand is
// carried by the result type, so it is not passed on.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/image_transform_ops.td"

def Lt_StaticTensor : Constraint<CPred<
    "::llvm::isa<::mlir::RankedTensorType>($0.getType()) && "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).hasStaticShape()">,
    "static tensor">;
def Lt_ResizeSize : AttrConstraint<CPred<
    "::llvm::isa<::mlir::ElementsAttr>($_self) && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getElementType()"
    ".isSignlessInteger() && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().hasRank() && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().getShape() == "
    "::llvm::ArrayRef<int64_t>({2})">, "two signless integers">;
def Lt_True : AttrConstraint<CPred<
    "::llvm::isa_and_nonnull<::mlir::BoolAttr>($_self) && "
    "::llvm::cast<::mlir::BoolAttr>($_self).getValue()">, "true">;
def Lt_False : AttrConstraint<CPred<
    "::llvm::isa_and_nonnull<::mlir::BoolAttr>($_self) && "
    "!::llvm::cast<::mlir::BoolAttr>($_self).getValue()">, "false">;
// "half_pixel_centers" reads as false when absent or not boolean.
def Lt_FalseByDefault : AttrConstraint<CPred<
    "!(::llvm::isa_and_nonnull<::mlir::BoolAttr>($_self) && "
    "::llvm::cast<::mlir::BoolAttr>($_self).getValue())">, "false by default">;
// vtl.image_interpolation takes rank 3 or 4 and a static result.
def Lt_Rank3Or4 : Constraint<CPred<
    "::llvm::isa<::mlir::RankedTensorType>($0.getType()) && "
    "(::llvm::cast<::mlir::RankedTensorType>($0.getType()).getRank() == 3 || "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).getRank() == 4)">,
    "tensor of rank 3 or 4">;

class Lt_ResizeRule<Op root, AttrConstraint align_corners,
                    AttrConstraint half_pixel_centers, string algorithm,
                    string stride_method>
    : Pat<(root:$root $input, (Vtl_GenericConstantOp Lt_ResizeSize:$size),
              align_corners:$align, half_pixel_centers:$half),
          (Vtl_ImageInterpolationOp $input, Lt_Str<algorithm>,
              Lt_Str<stride_method>, (Lt_Absent), (Lt_Absent)),
          [(Lt_StaticTensor $input), (Lt_Rank3Or4 $input),
           (Lt_StaticTensor $root), (Lt_Rank3Or4 $root)]>;

def Rule095ResizeBilinearAlignCorners
    : Lt_ResizeRule<Tfl_ResizeBilinearOp, Lt_True, Lt_FalseByDefault,
                    "BILINEAR", "TENSORFLOW_ALIGN_CORNERS">;
def Rule096ResizeNearestNeighborAlignCorners
    : Lt_ResizeRule<Tfl_ResizeNearestNeighborOp, Lt_True, Lt_FalseByDefault,
                    "NEAREST_NEIGHBOR", "TENSORFLOW_ALIGN_CORNERS">;
def Rule097ResizeBilinear
    : Lt_ResizeRule<Tfl_ResizeBilinearOp, Lt_False, Lt_FalseByDefault,
                    "BILINEAR", "TENSORFLOW_DEFAULT">;
def Rule098ResizeNearestNeighbor
    : Lt_ResizeRule<Tfl_ResizeNearestNeighborOp, Lt_False, Lt_FalseByDefault,
                    "NEAREST_NEIGHBOR", "TENSORFLOW_DEFAULT">;
def Rule099ResizeBilinearHalfPixelCenters
    : Lt_ResizeRule<Tfl_ResizeBilinearOp, Lt_False, Lt_True, "BILINEAR",
                    "HALF_PIXEL_CENTERS">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_
