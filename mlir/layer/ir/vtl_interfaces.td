// The operation interfaces of the layer dialect: what passes ask an
// operation without knowing its kind.

#ifndef KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_TD_
#define KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_TD_

include "mlir/IR/OpBase.td"

def Vtl_AxisOpInterface : OpInterface<"AxisOpInterface"> {
  let cppNamespace = "::mlir::veltran_layer";
  let description = [{
    Names the attribute holding the operation's axes and the operand whose
    rank they refer to, so that a rank change can rewrite them.
  }];
  let methods = [
    InterfaceMethod<"The attribute that holds the axis or axes.",
      "::llvm::StringRef", "GetAxisAttributeName">,
    InterfaceMethod<"The operand whose rank the axes refer to.",
      "unsigned", "GetAxisOperandIndex">,
  ];
}

def Vtl_XeloSupportOpInterface : OpInterface<"XeloSupportOpInterface"> {
  let cppNamespace = "::mlir::veltran_layer";
  let description = [{
    Whether the operation can run on the accelerator: its kind, attributes
    and shapes, and its operand and result types.
  }];
  let methods = [
    InterfaceMethod<"The operation itself can run on the accelerator.",
      "bool", "CheckSupported", (ins), [{}], [{ return false; }]>,
    InterfaceMethod<"Its operand and result types can be handled there.",
      "bool", "HasSupportCheck", (ins), [{}], [{
        return ::mlir::veltran_layer::HasXeloSupportedTypes($_op);
      }]>,
    InterfaceMethod<"Both of the above, the operation first.",
      "bool", "IsSupported", (ins), [{}], [{
        return $_op.CheckSupported() && $_op.HasSupportCheck();
      }]>,
  ];
}

def Vtl_DeviceLaunchOpInterface : OpInterface<"DeviceLaunchOpInterface"> {
  let cppNamespace = "::mlir::veltran_layer";
  let description = "The device and instance a launch runs on.";
  let methods = [
    InterfaceMethod<"\"DIE\" or \"XELO\".", "::llvm::StringRef",
      "GetDeviceType", (ins), [{}], [{
        return ::llvm::cast<::mlir::StringAttr>(
            $_op->getAttr("device_type")).getValue();
      }]>,
    InterfaceMethod<"The launch's instance.", "uint32_t", "GetInstanceId",
      (ins), [{}], [{
        return static_cast<uint32_t>(::llvm::cast<::mlir::IntegerAttr>(
            $_op->getAttr("instance_id")).getInt());
      }]>,
  ];
}

def Vtl_KeepFloatOpInterface : OpInterface<"KeepFloatOpInterface"> {
  let cppNamespace = "::mlir::veltran_layer";
  let description = "Whether 32-bit float operands must stay so.";
  let methods = [
    InterfaceMethod<"The operation needs its f32 operands kept f32.",
      "bool", "KeepsFloatOperand">,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_TD_
