// The attribute and type constraints both graph dialects share.

#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_CONSTRAINTS_TD_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_CONSTRAINTS_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/CommonAttrConstraints.td"
include "mlir/IR/CommonTypeConstraints.td"

def Vtg_PositiveI32Attr : ConfinedAttr<I32Attr, [IntPositive]>;
def Vtg_NonNegativeI32Attr : ConfinedAttr<I32Attr, [IntNonNegative]>;

def Vtg_BufferMetaConstraint
    : Attr<CPred<"::llvm::isa<::mlir::veltran_graph::BufferMetaAttr>($_self)">,
           "buffer metadata"> {
  let storageType = "::mlir::veltran_graph::BufferMetaAttr";
  let returnType = "::mlir::veltran_graph::BufferMetaAttr";
  let convertFromStorage = "$_self";
}

// Bytes held as a resource blob: one element per byte.
def Vtg_OpaqueBytesAttr
    : Attr<CPred<"::llvm::isa<::mlir::DenseResourceElementsAttr>($_self) && "
                 "::llvm::cast<::mlir::DenseResourceElementsAttr>($_self)"
                 ".getElementType().isInteger(8)">,
           "opaque bytes attribute"> {
  let storageType = "::mlir::DenseResourceElementsAttr";
  let returnType = "::mlir::DenseResourceElementsAttr";
  let convertFromStorage = "$_self";
}

// Rank 0 or 1, 32-bit elements of any signedness.
def Vtg_AxesAttr
    : Attr<CPred<"::llvm::isa<::mlir::DenseIntElementsAttr>($_self) && "
                 "::llvm::cast<::mlir::DenseIntElementsAttr>($_self)"
                 ".getType().getRank() <= 1 && "
                 "::llvm::cast<::mlir::DenseIntElementsAttr>($_self)"
                 ".getElementType().isInteger(32)">,
           "axes must be an 1D tensor of I32 elements"> {
  let storageType = "::mlir::DenseIntElementsAttr";
  let returnType = "::mlir::DenseIntElementsAttr";
  let convertFromStorage = "$_self";
}

def Vtg_ReductionTypeAttr
    : StringBasedAttr<
          And<[CPred<"::llvm::isa<::mlir::StringAttr>($_self)">,
               CPred<"::mlir::veltran_graph::symbolizeReductionType("
                     "::llvm::cast<::mlir::StringAttr>($_self).getValue())"
                     ".has_value()">]>,
          "reduction type">;

def Vtg_SubTensorLayoutAttr
    : Attr<CPred<"::llvm::isa<::mlir::veltran_graph::SubTensorLayout>($_self)">,
           "SubTensorLayout">;
def Vtg_SubTensorLayoutArrayAttr
    : TypedArrayAttrBase<Vtg_SubTensorLayoutAttr,
                         "array of SubTensorLayout attributes">;

// The getter answers the executable only when it passes the kind test.
def Vtg_XeloExecutableConstraint
    : Attr<CPred<"::mlir::veltran_graph::DescribesXeloExecutable($_self)">,
           "Describes a XELO executable."> {
  let storageType = "::mlir::veltran_graph::XeloExecutableAttr";
  let returnType = "::mlir::veltran_graph::XeloExecutableAttr";
  let convertFromStorage = "$_self";
}

// A variadic group whose messages name the element constraint alone.
class Vtg_Variadic<Type type> : Variadic<type> {
  let summary = type.summary;
}

def Vtg_VirtualTrafficTypeConstraint
    : Type<CPred<"::llvm::isa<::mlir::veltran_graph::VirtualTrafficType>($_self)">,
           "virtual traffic value">;

def Vtg_MemRefOrTraffic
    : AnyTypeOf<[AnyMemRef, Vtg_VirtualTrafficTypeConstraint],
                "memref type or virtual traffic value">;
def Vtg_TensorOrTraffic
    : AnyTypeOf<[AnyTensor, Vtg_VirtualTrafficTypeConstraint],
                "tensor or virtual traffic value">;

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_CONSTRAINTS_TD_
