// The enumerations of the graph dialects, stored in attributes by name.

#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_TD_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_TD_

include "mlir/IR/EnumAttr.td"

def Vtg_BufferType : I32EnumAttr<"BufferType", "where a buffer lives", [
    I32EnumAttrCase<"EMBEDDED", 0>,
    I32EnumAttrCase<"CALLER_SPECIFIED", 1>,
    I32EnumAttrCase<"HOST_DRAM", 2>,
    I32EnumAttrCase<"DEVICE_DRAM", 3>,
    I32EnumAttrCase<"DEVICE_SRAM", 4>,
    I32EnumAttrCase<"OUT_OF_BAND_CONSTANT", 5>,
    I32EnumAttrCase<"TRANSIENT", 6>]> {
  let cppNamespace = "::mlir::veltran_graph";
  let genSpecializedAttr = 0;
}

def Vtg_TensorSource : I32EnumAttr<"TensorSource", "what a buffer holds", [
    I32EnumAttrCase<"DATA", 0>,
    I32EnumAttrCase<"TRACING_TILE", 1>,
    I32EnumAttrCase<"TRACING_SCALAR_CORE", 2>]> {
  let cppNamespace = "::mlir::veltran_graph";
  let genSpecializedAttr = 0;
}

def Vtg_ReductionType : I32EnumAttr<"ReductionType", "reduction type", [
    I32EnumAttrCase<"INVALID", 0>,
    I32EnumAttrCase<"SUM", 1>]> {
  let cppNamespace = "::mlir::veltran_graph";
  let genSpecializedAttr = 0;
}

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_TD_
