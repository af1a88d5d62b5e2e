// The 41 operations of the buffer graph dialect. Outputs are trailing
// operands (or the last operand group); only vtg.const, vtg.variable and
// vtg.cast_outer_slice have a result. Every operation prints generically.

#ifndef KORVEX_MLIR_GRAPH_IR_VTG_OPS_TD_
#define KORVEX_MLIR_GRAPH_IR_VTG_OPS_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/SymbolInterfaces.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "mlir/graph/ir/vtg_base.td"
include "mlir/graph/ir/graph_constraints.td"
include "mlir/graph/ir/graph_interfaces.td"

def Vtg_BroadcastableBuffers : NativeOpTrait<"BroadcastableBuffers"> {
  let cppNamespace = "::mlir::veltran_graph";
}
class Vtg_NInputs<int n> : ParamNativeOpTrait<"NInputs", !cast<string>(n)> {
  let cppNamespace = "::mlir::veltran_graph";
}

class Vtg_Op<string mnemonic, list<Trait> traits = []>
    : Op<Vtg_Dialect, mnemonic, traits>;

// Reads its first `n` operands, writes the last one.
class Vtg_FixedOp<string mnemonic, int n, list<Trait> traits = []>
    : Vtg_Op<mnemonic, !listconcat(traits, [Vtg_InputOutputOpInterface,
                                            Vtg_NInputs<n>])>;

// Reads the `inputs` group (after `condition` for vtg.if), writes `outputs`.
class Vtg_GroupedOp<string mnemonic, list<Trait> traits = []>
    : Vtg_Op<mnemonic, !listconcat([AttrSizedOperandSegments], traits,
                                   [Vtg_InputOutputOpInterface])> {
  let hasVerifier = 1;
  let extraClassDeclaration = [{
    ::mlir::OperandRange GetInputs() { return getInputs(); }
    ::mlir::OperandRange GetOutputs() { return getOutputs(); }
  }];
}

class Vtg_BinaryOp<string mnemonic, Type type, list<Trait> traits = []>
    : Vtg_FixedOp<mnemonic, 2, !listconcat([Vtg_BroadcastableBuffers], traits)> {
  let arguments = (ins type:$lhs, type:$rhs, type:$output);
}

class Vtg_CompareOp<string mnemonic>
    : Vtg_FixedOp<mnemonic, 2, [Vtg_BroadcastableBuffers,
                                AllElementTypesMatch<["lhs", "rhs"]>]> {
  let arguments = (ins AnyMemRef:$lhs, AnyMemRef:$rhs,
                       MemRefOf<[I1]>:$output);
}

def Vtg_AddOp : Vtg_BinaryOp<"add", AnyMemRef, [SameOperandsElementType]>;
def Vtg_ArithmeticRightShiftOp
    : Vtg_BinaryOp<"arithmetic_right_shift", MemRefOf<[I1, I8, I16, I32, I64]>,
                   [SameOperandsElementType]>;

def Vtg_AssignOp : Vtg_FixedOp<"assign", 1, [SameTypeOperands]> {
  let arguments = (ins AnyType:$input, AnyType:$output);
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$result_types, "::mlir::Value":$input,
                   "::mlir::Value":$output), [{
      $_state.addOperands({input, output});
      $_state.addTypes(result_types);
    }]>,
  ];
}

def Vtg_BarrierOp : Vtg_Op<"barrier"> {
  let builders = [OpBuilder<(ins), [{}]>];
}

def Vtg_BitwiseAndOp
    : Vtg_BinaryOp<"bitwise_and", AnyMemRef, [SameOperandsElementType]>;

def Vtg_CallOp : Vtg_GroupedOp<"call"> {
  let arguments = (ins Vtg_Variadic<AnyMemRef>:$inputs, Vtg_Variadic<AnyMemRef>:$outputs,
                       FlatSymbolRefAttr:$func);
}

def Vtg_CastOp : Vtg_FixedOp<"cast", 1, [SameOperandsShape]> {
  let arguments = (ins MemRefOf<[F32, I1, I8, UI8, I32]>:$input,
                       MemRefOf<[F32, I1, I8, UI8, I32]>:$output);
}

def Vtg_CastOuterSliceOp
    : Vtg_Op<"cast_outer_slice", [Vtg_BufferMetaOpInterface, NoMemoryEffect]> {
  let arguments = (ins AnyMemRef:$input, MemRefRankOf<[I32], [0]>:$scalar0,
                       MemRefRankOf<[I32], [0]>:$scalar1,
                       OptionalAttr<Vtg_BufferMetaConstraint>:$buffer_meta);
  let results = (outs AnyMemRef:$output);
  let hasVerifier = 1;
}

def Vtg_ConstBytesOp
    : Vtg_Op<"const_bytes", [HasParent<"::mlir::ModuleOp">, Symbol]> {
  let arguments = (ins Vtg_OpaqueBytesAttr:$value);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::DenseResourceElementsAttr":$value), [{
      $_state.addAttribute("value", value);
    }]>,
  ];
}

def Vtg_ConstOp
    : Vtg_Op<"const", [ConstantLike, NoMemoryEffect, Vtg_BufferMetaOpInterface]> {
  let arguments = (ins ElementsAttr:$value,
                       OptionalAttr<Vtg_BufferMetaConstraint>:$buffer_meta);
  let results = (outs AnyStaticShapeMemRef:$output);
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

def Vtg_CopyOuterSliceOp : Vtg_FixedOp<"copy_outer_slice", 4> {
  let arguments = (ins AnyMemRef:$input, MemRefRankOf<[I32], [0]>:$scalar0,
                       MemRefRankOf<[I32], [0]>:$scalar1,
                       MemRefRankOf<[I32], [0]>:$scalar2, AnyMemRef:$output);
}

def Vtg_DimensionLengthOp : Vtg_FixedOp<"dimension_length", 2> {
  let arguments = (ins AnyMemRef:$input, MemRefRankOf<[I32], [0]>:$scalar0,
                       MemRefRankOf<[I32], [0]>:$output);
}

def Vtg_EqOp : Vtg_CompareOp<"eq">;

def Vtg_GatherOp
    : Vtg_FixedOp<"gather", 2, [AllElementTypesMatch<["params", "output"]>]> {
  let arguments = (ins AnyMemRef:$params, MemRefOf<[I32]>:$indices,
                       AnyMemRef:$output, I32Attr:$axis);
}

def Vtg_GeOp : Vtg_CompareOp<"ge">;
def Vtg_GtOp : Vtg_CompareOp<"gt">;

def Vtg_IfOp : Vtg_GroupedOp<"if"> {
  let arguments = (ins MemRefRankOf<[I1], [0]>:$condition,
                       Vtg_Variadic<AnyMemRef>:$inputs, Vtg_Variadic<AnyMemRef>:$outputs,
                       FlatSymbolRefAttr:$then_branch,
                       FlatSymbolRefAttr:$else_branch);
  // The condition is read too.
  let extraClassDeclaration = [{
    ::mlir::OperandRange GetInputs() {
      return getOperands().take_front(1 + getInputs().size());
    }
    ::mlir::OperandRange GetOutputs() { return getOutputs(); }
  }];
}

def Vtg_LeOp : Vtg_CompareOp<"le">;
def Vtg_LtOp : Vtg_CompareOp<"lt">;
def Vtg_LogicalAndOp : Vtg_BinaryOp<"logical_and", MemRefOf<[I1]>>;
def Vtg_MaximumOp
    : Vtg_BinaryOp<"maximum", AnyMemRef, [SameOperandsElementType]>;

def Vtg_MemoryCopyOp : Vtg_FixedOp<"memory_copy", 1> {
  let arguments = (ins AnyMemRef:$input, AnyMemRef:$output,
                       Vtg_PositiveI32Attr:$size_bytes);
  let hasVerifier = 1;
}

def Vtg_MinimumOp
    : Vtg_BinaryOp<"minimum", AnyMemRef, [SameOperandsElementType]>;
def Vtg_MulOp : Vtg_BinaryOp<"mul", AnyMemRef, [SameOperandsElementType]>;
def Vtg_NeOp : Vtg_CompareOp<"ne">;

def Vtg_OneHotOp : Vtg_FixedOp<"one_hot", 4> {
  let arguments = (ins MemRefOf<[I32, I64, UI16]>:$indices,
                       MemRefOf<[I32]>:$depth,
                       MemRefOf<[F32, I32, I64, I1]>:$on_value,
                       MemRefOf<[F32, I32, I64, I1]>:$off_value,
                       MemRefOf<[F32, I32, I64, I1]>:$output, I32Attr:$axis);
}

def Vtg_PowOp : Vtg_BinaryOp<"pow", MemRefOf<[F32, I32]>>;

def Vtg_ReductionOp
    : Vtg_FixedOp<"reduction", 1, [AllElementTypesMatch<["input", "output"]>]> {
  let arguments = (ins AnyMemRef:$input, AnyMemRef:$output,
                       Vtg_AxesAttr:$dimensions, Vtg_ReductionTypeAttr:$op_type);
}

def Vtg_RelayoutOp : Vtg_FixedOp<"relayout", 1> {
  let arguments = (ins AnyMemRef:$input, AnyMemRef:$output,
                       Vtg_SubTensorLayoutArrayAttr:$sub_tensor_layouts);
}

def Vtg_RoiToTransformMatrixOp : Vtg_FixedOp<"roi_to_transform_matrix", 1> {
  let arguments = (ins MemRefOf<[F32]>:$input, MemRefOf<[F32]>:$output,
                       Vtg_PositiveI32Attr:$output_width,
                       Vtg_PositiveI32Attr:$output_height);
  let hasVerifier = 1;
}

def Vtg_SelectOp
    : Vtg_FixedOp<"select", 3, [AllElementTypesMatch<["x", "y", "output"]>]> {
  let arguments = (ins MemRefOf<[I1]>:$condition, AnyMemRef:$x, AnyMemRef:$y,
                       AnyMemRef:$output);
}

def Vtg_SetDimensionLengthOp : Vtg_FixedOp<"set_dimension_length", 2> {
  let arguments = (ins MemRefRankOf<[I32], [0]>:$scalar0,
                       MemRefRankOf<[I32], [0]>:$scalar1, AnyMemRef:$output);
}

def Vtg_SingleChipOffloadOp : Vtg_GroupedOp<"single_chip_offload"> {
  let arguments = (ins Vtg_Variadic<Vtg_MemRefOrTraffic>:$inputs,
                       Vtg_Variadic<Vtg_MemRefOrTraffic>:$outputs,
                       Vtg_NonNegativeI32Attr:$die_id, FlatSymbolRefAttr:$func);
}

def Vtg_SliceOp
    : Vtg_FixedOp<"slice", 1, [AllElementTypesMatch<["input", "output"]>]> {
  let arguments = (ins AnyMemRef:$input, AnyMemRef:$output, I32Attr:$mode,
                       Vtg_NonNegativeI32Attr:$in_begin,
                       Vtg_NonNegativeI32Attr:$in_size);
}

def Vtg_SubOp : Vtg_BinaryOp<"sub", AnyMemRef, [SameOperandsElementType]>;

def Vtg_XeloOffloadOp : Vtg_GroupedOp<"xelo_offload"> {
  let arguments = (ins Vtg_Variadic<Vtg_MemRefOrTraffic>:$inputs,
                       Vtg_Variadic<Vtg_MemRefOrTraffic>:$outputs,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$stand_alone,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$parameter_caching,
                       OptionalAttr<Vtg_XeloExecutableConstraint>:$execute_only,
                       UnitAttr:$has_extra_trace_output);
}

def Vtg_TransformLandmarksOp : Vtg_FixedOp<"transform_landmarks", 2> {
  let arguments = (ins MemRefOf<[F32]>:$input, MemRefOf<[F32]>:$matrix,
                       MemRefOf<[F32]>:$output);
}

def Vtg_TransformTensorBilinearOp : Vtg_FixedOp<"transform_tensor_bilinear", 2> {
  let arguments = (ins MemRefOf<[F32]>:$input, MemRefOf<[F32]>:$matrix,
                       MemRefOf<[F32]>:$output,
                       Vtg_PositiveI32Attr:$output_width,
                       Vtg_PositiveI32Attr:$output_height);
}

def Vtg_UniformRandomNumberGenerationOp
    : Vtg_FixedOp<"uniform_random_number_generation", 1> {
  let arguments = (ins MemRefRankOf<[I32], [1]>:$input, MemRefOf<[UI8]>:$output);
}

def Vtg_VariableOp
    : Vtg_Op<"variable", [NoMemoryEffect, Vtg_BufferMetaOpInterface]> {
  let arguments = (ins OptionalAttr<Vtg_BufferMetaConstraint>:$buffer_meta);
  let results = (outs Vtg_MemRefOrTraffic:$output);
  let builders = [
    OpBuilder<(ins "::mlir::Type":$type,
                   "::mlir::veltran_graph::BufferMetaAttr":$buffer_meta), [{
      if (buffer_meta) $_state.addAttribute("buffer_meta", buffer_meta);
      $_state.addTypes(type);
    }]>,
  ];
}

def Vtg_WhileOp : Vtg_GroupedOp<"while"> {
  let arguments = (ins Vtg_Variadic<AnyMemRef>:$inputs, Vtg_Variadic<AnyMemRef>:$outputs,
                       FlatSymbolRefAttr:$cond, FlatSymbolRefAttr:$body);
}

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_OPS_TD_
