// The layer dialect and the constraints its operations share.

#ifndef KORVEX_MLIR_LAYER_IR_VTL_BASE_TD_
#define KORVEX_MLIR_LAYER_IR_VTL_BASE_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/AttrTypeBase.td"
include "mlir/IR/EnumAttr.td"

def Vtl_Dialect : Dialect {
  let name = "vtl";
  let cppNamespace = "::mlir::veltran_layer";
  let summary = "The layer dialect: one operation per layer kind.";
  let dependentDialects = [
    "::mlir::quant::QuantizationDialect",
    "::mlir::func::FuncDialect",
  ];
  let hasConstantMaterializer = 1;
  // Attributes stay in the attribute dictionary: shape inference reads them
  // there, and their error texts are the dictionary's.
  let usePropertiesForAttributes = 0;
  let useDefaultAttributePrinterParser = 0;
  let extraClassDeclaration = [{
    ::mlir::Attribute parseAttribute(::mlir::DialectAsmParser &parser,
                                     ::mlir::Type type) const override;
    void printAttribute(::mlir::Attribute attr,
                        ::mlir::DialectAsmPrinter &printer) const override;

   private:
    // Beside the attribute's storage, which the registration needs.
    void RegisterAttributes();
  }];
}

// Every operation of the dialect prints and parses in the generic form.
class Vtl_Op<string mnemonic, list<Trait> traits = []>
    : Op<Vtl_Dialect, mnemonic, traits>;

// The result has the shape and element type of operand 0 (or 1): the
// operation's shape inference says so.
def Vtl_InferTypeFromFirstOperand
    : NativeOpTrait<"InferTypeFromFirstOperand"> {
  let cppNamespace = "::mlir::OpTrait::veltran_layer";
}
def Vtl_InferTypeFromSecondOperand
    : NativeOpTrait<"InferTypeFromSecondOperand"> {
  let cppNamespace = "::mlir::OpTrait::veltran_layer";
}

// Graph inputs and outputs: one operand and one result, holding as many
// elements when both shapes are static.
def Vtl_SameOperandAndResultElementCount
    : NativeOpTrait<"SameOperandAndResultElementCount"> {
  let cppNamespace = "::mlir::OpTrait::veltran_layer";
}

def Vtl_PreservesElementValues : NativeOpTrait<"PreservesElementValues"> {
  let cppNamespace = "::mlir::OpTrait::veltran_layer";
}

//===----------------------------------------------------------------------===//
// Element types.
//===----------------------------------------------------------------------===//

// A quantized element type of the given storage width; the signedness in the
// name is not checked.
class Vtl_QuantizedOfWidth<int width, string summary>
    : Type<CPred<"::llvm::isa<::mlir::quant::QuantizedType>($_self) && "
                 "::llvm::cast<::mlir::quant::QuantizedType>($_self)"
                 ".getStorageTypeIntegralWidth() == " # width>,
           summary>;

def Vtl_QI8 : Vtl_QuantizedOfWidth<8, "QI8 type">;
def Vtl_QUI8 : Vtl_QuantizedOfWidth<8, "QUI8 type">;
def Vtl_QUI16 : Vtl_QuantizedOfWidth<16, "QUI16 type">;
def Vtl_QI32 : Vtl_QuantizedOfWidth<32, "QI32 type">;

//===----------------------------------------------------------------------===//
// Tensor types.
//===----------------------------------------------------------------------===//

// MLIR's AnyTensor, checked without asking the type for its element type:
// every element type is allowed, and the question costs an interface
// lookup in each verification of each operand and result.
def Vtl_AnyTensor : Type<CPred<"::llvm::isa<::mlir::TensorType>($_self)">,
                         "tensor of any type values", "::mlir::TensorType">;

def Vtl_AnyTensorOrNone : AnyTypeOf<[Vtl_AnyTensor, NoneType],
                                    "tensor of any type values or none type">;

def Vtl_Unranked3DOr4DTensor
    : Type<Or<[AnyUnrankedTensor.predicate,
               TensorRankOf<[AnyType], [3, 4]>.predicate]>,
           "unranked or 3D/4D tensor of any type values",
           "::mlir::TensorType">;

def Vtl_Static3DOr4DTensor
    : Type<And<[TensorRankOf<[AnyType], [3, 4]>.predicate,
                HasStaticShapePred]>,
           "statically shaped 3D/4D tensor of any type values",
           "::mlir::TensorType">;

class Vtl_SingleElementTensorOf<list<Type> allowed, string elements>
    : Type<And<[TensorOf<allowed>.predicate, HasStaticShapePred,
                CPred<"::llvm::cast<::mlir::ShapedType>($_self)"
                      ".getNumElements() == 1">]>,
           "single element tensor of " # elements # " values",
           "::mlir::TensorType">;

//===----------------------------------------------------------------------===//
// Attributes.
//===----------------------------------------------------------------------===//

// A 32-bit integer of any signedness.
def Vtl_AxisAttr
    : Attr<CPred<"::llvm::isa<::mlir::IntegerAttr>($_self) && "
                 "::llvm::cast<::mlir::IntegerAttr>($_self).getType()"
                 ".isInteger(32)">,
           "axis must be an I32 attribute"> {
  let storageType = "::mlir::IntegerAttr";
  let returnType = "int32_t";
  let convertFromStorage = "static_cast<int32_t>($_self.getInt())";
}

def Vtl_AxesAttr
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

// A dense integer elements attribute of exactly the given shape.
class Vtl_IntElementsOfShape<string shape, string summary>
    : Attr<CPred<"::llvm::isa<::mlir::DenseIntElementsAttr>($_self) && "
                 "::llvm::cast<::mlir::DenseIntElementsAttr>($_self)"
                 ".getType().getShape() == ::llvm::ArrayRef<int64_t>(" #
                 shape # ")">,
           summary> {
  let storageType = "::mlir::DenseIntElementsAttr";
  let returnType = "::mlir::DenseIntElementsAttr";
  let convertFromStorage = "$_self";
}

def Vtl_NonNegativeI32Attr : ConfinedAttr<I32Attr, [IntNonNegative]>;
def Vtl_PositiveI32Attr : ConfinedAttr<I32Attr, [IntPositive]>;
def Vtl_MinOneI32Attr : ConfinedAttr<I32Attr, [IntMinValue<1>]>;

// A string attribute holding one spelling of a generated enumeration.
class Vtl_StringEnumAttr<string enumName, string summary>
    : StringBasedAttr<
          And<[CPred<"::llvm::isa<::mlir::StringAttr>($_self)">,
               CPred<"::mlir::veltran_layer::symbolize" # enumName #
                     "(::llvm::cast<::mlir::StringAttr>($_self).getValue())"
                     ".has_value()">]>,
          summary>;

// A string attribute holding one of the given spellings.
class Vtl_StringCasesAttr<list<string> cases, string summary>
    : StringBasedAttr<
          And<[CPred<"::llvm::isa<::mlir::StringAttr>($_self)">,
               Or<!foreach(c, cases,
                           CPred<"::llvm::cast<::mlir::StringAttr>($_self)"
                                 ".getValue() == \"" # c # "\"">)>]>,
          summary>;

// The window padding of convolutions and pooling.
def Vtl_PaddingAttr
    : Vtl_StringCasesAttr<["SAME", "VALID", "CUSTOM"], "padding">;
// What each cell of a convolution or fully connected layer computes.
def Vtl_CellOperationAttr
    : Vtl_StringCasesAttr<["MAC", "SSD", "SAD"], "cell operation">;

#endif  // KORVEX_MLIR_LAYER_IR_VTL_BASE_TD_
