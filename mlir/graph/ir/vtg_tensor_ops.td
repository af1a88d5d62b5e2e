// The tensor graph dialect and its 35 operations: the tensor twins of the
// buffer operations, each returning what it computes. Every operation
// prints generically.

#ifndef KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_OPS_TD_
#define KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_OPS_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/SymbolInterfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "mlir/graph/ir/graph_constraints.td"
include "mlir/graph/ir/graph_interfaces.td"

def VtgTensor_Dialect : Dialect {
  let name = "vtg_tensor";
  let cppNamespace = "::mlir::veltran_graph_tensor";
  let summary = "The tensor graph dialect, legalized into vtg.";
  let dependentDialects = ["::mlir::veltran_graph::VtgDialect"];
  let hasConstantMaterializer = 1;
  let usePropertiesForAttributes = 0;
  let useDefaultAttributePrinterParser = 0;
  let extraClassDeclaration = [{
    ::mlir::Attribute parseAttribute(::mlir::DialectAsmParser &parser,
                                     ::mlir::Type type) const override;
    void printAttribute(::mlir::Attribute attr,
                        ::mlir::DialectAsmPrinter &printer) const override;
  }];
}

class VtgTensor_Op<string mnemonic, list<Trait> traits = []>
    : Op<VtgTensor_Dialect, mnemonic, traits>;

class VtgTensor_BinaryOp<string mnemonic, Type type, list<Trait> traits = []>
    : VtgTensor_Op<mnemonic, !listconcat([ResultsBroadcastableShape], traits,
                                         [NoMemoryEffect])> {
  let arguments = (ins type:$lhs, type:$rhs);
  let results = (outs type:$output);
}

class VtgTensor_CompareOp<string mnemonic>
    : VtgTensor_Op<mnemonic, [ResultsBroadcastableShape,
                              SameOperandsElementType, NoMemoryEffect]> {
  let arguments = (ins AnyTensor:$lhs, AnyTensor:$rhs);
  let results = (outs TensorOf<[I1]>:$output);
}

class VtgTensor_UnaryOp<string mnemonic, list<Trait> traits = []>
    : VtgTensor_Op<mnemonic, !listconcat(traits, [NoMemoryEffect])>;

def VtgTensor_AddOp
    : VtgTensor_BinaryOp<"add", AnyTensor,
                         [SameOperandsAndResultElementType, Commutative]>;
def VtgTensor_ArithmeticRightShiftOp
    : VtgTensor_BinaryOp<"arithmetic_right_shift",
                         TensorOf<[I1, I8, I16, I32, I64]>,
                         [SameOperandsAndResultElementType]>;

def VtgTensor_AssignOp : VtgTensor_UnaryOp<"assign", [SameOperandsAndResultType]> {
  let arguments = (ins AnyType:$input);
  let results = (outs AnyTensor:$output);
}

def VtgTensor_BarrierOp : VtgTensor_Op<"barrier"> {
  let builders = [OpBuilder<(ins), [{}]>];
}

def VtgTensor_BitwiseAndOp
    : VtgTensor_BinaryOp<"bitwise_and", AnyTensor,
                         [SameOperandsAndResultElementType, Commutative]>;

def VtgTensor_CastOp
    : VtgTensor_UnaryOp<"cast", [SameOperandsAndResultShape]> {
  let arguments = (ins TensorOf<[F32, I1, I8, UI8, I32]>:$input);
  let results = (outs TensorOf<[F32, I1, I8, UI8, I32]>:$output);
}

def VtgTensor_ConstBytesOp
    : VtgTensor_Op<"const_bytes", [HasParent<"::mlir::ModuleOp">, Symbol]> {
  let arguments = (ins Vtg_OpaqueBytesAttr:$value);
  let hasVerifier = 1;
}

def VtgTensor_ConstOp
    : VtgTensor_Op<"const", [ConstantLike, NoMemoryEffect,
                             VtgTensor_TensorBufferMetaOpInterface]> {
  let arguments = (ins ElementsAttr:$value,
                       OptionalAttr<Vtg_BufferMetaConstraint>:$buffer_meta);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$type, "::mlir::Attribute":$value,
                   "::mlir::veltran_graph::BufferMetaAttr":$buffer_meta), [{
      $_state.addAttribute("value", value);
      if (buffer_meta) $_state.addAttribute("buffer_meta", buffer_meta);
      $_state.addTypes(type);
    }]>,
  ];
}

def VtgTensor_EqOp : VtgTensor_CompareOp<"eq">;

def VtgTensor_GatherOp
    : VtgTensor_Op<"gather", [NoMemoryEffect,
                              AllElementTypesMatch<["params", "output"]>]> {
  let arguments = (ins AnyTensor:$params, TensorOf<[I32]>:$indices,
                       I32Attr:$axis);
  let results = (outs AnyTensor:$output);
}

def VtgTensor_GeOp : VtgTensor_CompareOp<"ge">;
def VtgTensor_GtOp : VtgTensor_CompareOp<"gt">;

def VtgTensor_IfOp : VtgTensor_Op<"if"> {
  let arguments = (ins 0DTensorOf<[I1]>:$condition,
                       Vtg_Variadic<AnyTensor>:$inputs,
                       FlatSymbolRefAttr:$then_branch,
                       FlatSymbolRefAttr:$else_branch);
  let results = (outs Vtg_Variadic<AnyTensor>:$outputs);
  let hasVerifier = 1;
}

def VtgTensor_LeOp : VtgTensor_CompareOp<"le">;
def VtgTensor_LtOp : VtgTensor_CompareOp<"lt">;

def VtgTensor_LogicalAndOp
    : VtgTensor_BinaryOp<"logical_and", TensorOf<[I1]>,
                         [SameOperandsElementType, Commutative]>;
def VtgTensor_MaximumOp
    : VtgTensor_BinaryOp<"maximum", AnyTensor,
                         [SameOperandsAndResultElementType, Commutative]>;

def VtgTensor_MemoryCopyOp : VtgTensor_UnaryOp<"memory_copy"> {
  let arguments = (ins AnyTensor:$input, Vtg_PositiveI32Attr:$size_bytes);
  let results = (outs AnyTensor:$output);
  let hasVerifier = 1;
}

def VtgTensor_MinimumOp
    : VtgTensor_BinaryOp<"minimum", AnyTensor,
                         [SameOperandsAndResultElementType, Commutative]>;
def VtgTensor_MulOp
    : VtgTensor_BinaryOp<"mul", AnyTensor,
                         [SameOperandsAndResultElementType, Commutative]>;
def VtgTensor_NeOp : VtgTensor_CompareOp<"ne">;

def VtgTensor_OneHotOp : VtgTensor_Op<"one_hot", [NoMemoryEffect]> {
  let arguments = (ins TensorOf<[I32, I64, UI16]>:$indices,
                       TensorOf<[I32]>:$depth,
                       TensorOf<[F32, I32, I64, I1]>:$on_value,
                       TensorOf<[F32, I32, I64, I1]>:$off_value, I32Attr:$axis);
  let results = (outs TensorOf<[F32, I32, I64, I1]>:$output);
}

def VtgTensor_PowOp : VtgTensor_BinaryOp<"pow", TensorOf<[F32, I32]>>;

def VtgTensor_ReductionOp
    : VtgTensor_UnaryOp<"reduction", [AllElementTypesMatch<["input", "output"]>]> {
  let arguments = (ins AnyTensor:$input, Vtg_AxesAttr:$dimensions,
                       Vtg_ReductionTypeAttr:$op_type);
  let results = (outs AnyTensor:$output);
}

def VtgTensor_RelayoutOp : VtgTensor_UnaryOp<"relayout"> {
  let arguments = (ins AnyTensor:$input,
                       Vtg_SubTensorLayoutArrayAttr:$sub_tensor_layouts);
  let results = (outs AnyTensor:$output);
  let builders = [
    OpBuilder<(ins "::mlir::Type":$type, "::mlir::Value":$input,
                   "::mlir::ArrayAttr":$sub_tensor_layouts), [{
      $_state.addOperands(input);
      $_state.addAttribute("sub_tensor_layouts", sub_tensor_layouts);
      $_state.addTypes(type);
    }]>,
  ];
}

def VtgTensor_RoiToTransformMatrixOp
    : VtgTensor_UnaryOp<"roi_to_transform_matrix"> {
  let arguments = (ins StaticShapeTensorOf<[F32]>:$input,
                       Vtg_PositiveI32Attr:$output_width,
                       Vtg_PositiveI32Attr:$output_height);
  let results = (outs StaticShapeTensorOf<[F32]>:$output);
  let hasVerifier = 1;
}

def VtgTensor_SelectOp
    : VtgTensor_Op<"select", [NoMemoryEffect,
                              AllElementTypesMatch<["x", "y", "output"]>]> {
  let arguments = (ins TensorOf<[I1]>:$condition, AnyTensor:$x, AnyTensor:$y);
  let results = (outs AnyTensor:$output);
}

def VtgTensor_SingleChipOffloadOp : VtgTensor_Op<"single_chip_offload"> {
  let arguments = (ins Vtg_Variadic<Vtg_TensorOrTraffic>:$inputs,
                       Vtg_NonNegativeI32Attr:$die_id, FlatSymbolRefAttr:$func);
  let results = (outs Vtg_Variadic<Vtg_TensorOrTraffic>:$outputs);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$result_types,
                   "::mlir::ValueRange":$operands, "uint32_t":$die_id,
                   "::llvm::StringRef":$func), [{
      $_state.addOperands(operands);
      $_state.addAttribute("die_id", $_builder.getI32IntegerAttr(die_id));
      $_state.addAttribute("func",
                           ::mlir::FlatSymbolRefAttr::get($_builder.getContext(), func));
      $_state.addTypes(result_types);
    }]>,
  ];
}

def VtgTensor_SliceOp
    : VtgTensor_UnaryOp<"slice", [AllElementTypesMatch<["input", "output"]>]> {
  let arguments = (ins AnyTensor:$input, I32Attr:$mode,
                       Vtg_NonNegativeI32Attr:$in_begin,
                       Vtg_NonNegativeI32Attr:$in_size);
  let results = (outs AnyTensor:$output);
}

def VtgTensor_SubOp
    : VtgTensor_BinaryOp<"sub", AnyTensor, [SameOperandsAndResultElementType]>;

def VtgTensor_XeloOffloadOp : VtgTensor_Op<"xelo_offload"> {
  let arguments = (ins Vtg_Variadic<Vtg_TensorOrTraffic>:$inputs,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$stand_alone,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$parameter_caching,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$execute_only,
                       UnitAttr:$has_extra_trace_output);
  let results = (outs Vtg_Variadic<Vtg_TensorOrTraffic>:$outputs);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$result_types,
                   "::mlir::ValueRange":$operands,
                   "::mlir::veltran_graph::XeloExecutableAttr":$stand_alone,
                   "::mlir::veltran_graph::XeloExecutableAttr":$parameter_caching,
                   "::mlir::veltran_graph::XeloExecutableAttr":$execute_only,
                   "::mlir::UnitAttr":$has_extra_trace_output), [{
      $_state.addOperands(operands);
      if (stand_alone) $_state.addAttribute("stand_alone", stand_alone);
      if (parameter_caching)
        $_state.addAttribute("parameter_caching", parameter_caching);
      if (execute_only) $_state.addAttribute("execute_only", execute_only);
      if (has_extra_trace_output)
        $_state.addAttribute("has_extra_trace_output", has_extra_trace_output);
      $_state.addTypes(result_types);
    }]>,
  ];
}

def VtgTensor_TransformLandmarksOp
    : VtgTensor_Op<"transform_landmarks", [NoMemoryEffect]> {
  let arguments = (ins StaticShapeTensorOf<[F32]>:$input,
                       StaticShapeTensorOf<[F32]>:$matrix);
  let results = (outs StaticShapeTensorOf<[F32]>:$output);
}

def VtgTensor_TransformTensorBilinearOp
    : VtgTensor_Op<"transform_tensor_bilinear", [NoMemoryEffect]> {
  let arguments = (ins StaticShapeTensorOf<[F32]>:$input,
                       StaticShapeTensorOf<[F32]>:$matrix,
                       Vtg_PositiveI32Attr:$output_width,
                       Vtg_PositiveI32Attr:$output_height);
  let results = (outs StaticShapeTensorOf<[F32]>:$output);
}

def VtgTensor_UniformRandomNumberGenerationOp
    : VtgTensor_UnaryOp<"uniform_random_number_generation"> {
  let arguments = (ins 1DTensorOf<[I32]>:$input);
  let results = (outs TensorOf<[UI8]>:$output);
}

def VtgTensor_WhileOp : VtgTensor_Op<"while"> {
  let arguments = (ins Vtg_Variadic<AnyTensor>:$inputs, FlatSymbolRefAttr:$cond,
                       FlatSymbolRefAttr:$body);
  let results = (outs Vtg_Variadic<AnyTensor>:$outputs);
  let hasVerifier = 1;
}

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_OPS_TD_
