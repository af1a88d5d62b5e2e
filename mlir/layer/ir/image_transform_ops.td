// Image resizing by interpolation, and the landmark and bilinear image
// transforms through one 3x3 matrix per batch.

#ifndef KORVEX_MLIR_LAYER_IR_IMAGE_TRANSFORM_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_IMAGE_TRANSFORM_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_InterpolationAlgorithmAttr
    : Vtl_StringCasesAttr<["NEAREST_NEIGHBOR", "LINEAR", "BILINEAR"],
                          "image interpolation algorithm">;
def Vtl_InterpolationStrideMethodAttr
    : Vtl_StringCasesAttr<["TENSORFLOW_DEFAULT", "TENSORFLOW_ALIGN_CORNERS",
                           "BALANCED_ENDPOINTS", "CUSTOM",
                           "HALF_PIXEL_CENTERS"],
                          "image interpolation stride method">;
def Vtl_StartOffsetAndStrideAttr
    : Vtl_IntElementsOfShape<"{3}", "start offset and stride">;

// Dimension rank - `back` of the output, 1 when the rank is below that.
class Vtl_ImageOutputDimAttr<int back>
    : DerivedAttr<"int32_t", "return ::mlir::veltran_layer::DimensionFromBackOr("
                  "getOutput().getType(), " # back # ", 1);",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

def Vtl_ImageInterpolationOp : Vtl_Op<"image_interpolation", [Pure]> {
  let summary = "The y and x dimensions resized by interpolation.";
  let arguments = (ins
      TensorRankOf<[AnyType], [3, 4]>:$input,
      Vtl_InterpolationAlgorithmAttr:$algorithm,
      Vtl_InterpolationStrideMethodAttr:$stride_method,
      OptionalAttr<Vtl_StartOffsetAndStrideAttr>:$y,
      OptionalAttr<Vtl_StartOffsetAndStrideAttr>:$x);
  let results = (outs Vtl_Static3DOr4DTensor:$output);
  let hasFolder = 1;
  DerivedAttr y_size = Vtl_ImageOutputDimAttr<3>;
  DerivedAttr x_size = Vtl_ImageOutputDimAttr<2>;
  let extraClassDeclaration = [{
    int32_t GetYOutDim() { return getYSize(); }
    int32_t GetXOutDim() { return getXSize(); }
  }];
}

def Vtl_F32StaticTensor : StaticShapeTensorOf<[F32]>;

// Not run on the accelerator; its types alone would pass.
class Vtl_MatrixTransformOp<string mnemonic, list<Trait> traits = []>
    : Vtl_Op<mnemonic, !listconcat([Pure,
        DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface,
                                  ["HasSupportCheck"]>], traits)> {
  let hasVerifier = 1;
}

def Vtl_TransformLandmarksOp : Vtl_MatrixTransformOp<"transform_landmarks", [
    PredOpTrait<"input and output have compatible shapes",
        CPred<"::mlir::succeeded(::mlir::verifyCompatibleShape("
              "$input.getType(), $output.getType()))">>]> {
  let summary = "2-D or 3-D landmark points through each batch's matrix.";
  let arguments = (ins Vtl_F32StaticTensor:$input,
                       Vtl_F32StaticTensor:$matrix);
  let results = (outs Vtl_F32StaticTensor:$output);
}

def Vtl_TransformTensorBilinearOp
    : Vtl_MatrixTransformOp<"transform_tensor_bilinear"> {
  let summary = "An image sampled bilinearly through each batch's matrix.";
  let arguments = (ins Vtl_F32StaticTensor:$input,
                       Vtl_F32StaticTensor:$matrix,
                       Vtl_PositiveI32Attr:$output_width,
                       Vtl_PositiveI32Attr:$output_height);
  let results = (outs Vtl_F32StaticTensor:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_IMAGE_TRANSFORM_OPS_TD_
