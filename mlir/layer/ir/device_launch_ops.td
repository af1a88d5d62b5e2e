// Work handed to something outside the function: a cluster launched on a
// device, the same launch as a call of a device function, and an external
// function.

#ifndef KORVEX_MLIR_LAYER_IR_DEVICE_LAUNCH_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_DEVICE_LAUNCH_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/IR/SymbolInterfaces.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// The body's block count is checked in the verifier, after the terminator
// rule, so that a body of two blocks gets that rule's message.
def Vtl_DeviceLaunchOp : Vtl_Op<"device_launch", [
    Vtl_DeviceLaunchOpInterface, SingleBlockImplicitTerminator<"YieldOp">]> {
  let summary = "A cluster of operations run on one device instance.";
  let arguments = (ins
      Vtl_DeviceTypeAttr:$device_type,
      Vtl_NonNegativeI32Attr:$instance_id);
  let results = (outs Variadic<AnyType>:$outputs);
  let regions = (region AnyRegion:$body);
  let hasVerifier = 1;
}

def Vtl_DeviceLaunchFuncOp : Vtl_Op<"device_launch_func", [
    Vtl_DeviceLaunchOpInterface,
    DeclareOpInterfaceMethods<SymbolUserOpInterface>]> {
  let summary = "A device function launched on one device instance, in "
                "num_data_parallelisms copies.";
  let arguments = (ins
      Vtl_DeviceTypeAttr:$device_type,
      Vtl_NonNegativeI32Attr:$instance_id,
      Variadic<AnyType>:$inputs,
      Vtl_PositiveI32Attr:$num_data_parallelisms,
      UnitAttr:$has_extra_trace_output,
      FlatSymbolRefAttr:$func);
  let results = (outs Variadic<AnyType>:$outputs);
}

def Vtl_ExternCallOp : Vtl_Op<"extern_call", [Pure,
    DeclareOpInterfaceMethods<SymbolUserOpInterface>]> {
  let summary = "A call of an external function, optionally from a file.";
  let arguments = (ins
      Variadic<Vtl_AnyTensor>:$inputs,
      SymbolRefAttr:$func_name,
      OptionalAttr<StrAttr>:$file_path);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
}

#endif  // KORVEX_MLIR_LAYER_IR_DEVICE_LAUNCH_OPS_TD_
