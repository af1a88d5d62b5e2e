// Pooling: one value per window of each depth slice.

#ifndef KORVEX_MLIR_LAYER_IR_POOLING_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_POOLING_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_PoolAttr
    : Vtl_StringCasesAttr<["MAX", "AVERAGE", "ARGMAX"], "pool operation">;

def Vtl_PoolingOp : Vtl_Op<"pooling", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The maximum, average or position of the maximum of each "
                "window.";
  let arguments = (ins
      I32Attr:$kernel_y_dim,
      I32Attr:$kernel_x_dim,
      Vtl_PaddingAttr:$pad,
      I32Attr:$y_stride,
      I32Attr:$x_stride,
      Vtl_ActivationFunctionAttr:$activation_function,
      Vtl_PoolAttr:$pool,
      Vtl_AnyTensor:$input);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$kernel_y_dim, "::mlir::Attribute":$kernel_x_dim,
        "::mlir::Attribute":$pad, "::mlir::Attribute":$y_stride,
        "::mlir::Attribute":$x_stride,
        "::mlir::Attribute":$activation_function, "::mlir::Attribute":$pool), [{
      $_state.addOperands(input);
      $_state.addAttribute("kernel_y_dim", kernel_y_dim);
      $_state.addAttribute("kernel_x_dim", kernel_x_dim);
      $_state.addAttribute("pad", pad);
      $_state.addAttribute("y_stride", y_stride);
      $_state.addAttribute("x_stride", x_stride);
      $_state.addAttribute("activation_function", activation_function);
      $_state.addAttribute("pool", pool);
      $_state.addTypes(output);
    }]>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_POOLING_OPS_TD_
