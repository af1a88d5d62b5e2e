// What every rule family shares: the tfl and vtl operations, and the tests
// on attribute kinds and values. tfl attributes are declared as any
// attribute, so each rule tests presence and kind itself.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_BASE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_BASE_TD_

include "mlir/IR/PatternBase.td"
include "mlir/Dialect/Arith/IR/ArithOps.td"
include "mlir/tfl/elementwise_ops.td"
include "mlir/tfl/nn_ops.td"
include "mlir/tfl/shape_ops.td"
include "mlir/tfl/structure_ops.td"
include "mlir/layer/ir/classification_ops.td"
include "mlir/layer/ir/constant_ops.td"
include "mlir/layer/ir/convolution_ops.td"
include "mlir/layer/ir/cwise_ops.td"
include "mlir/layer/ir/padding_ops.td"
include "mlir/layer/ir/pooling_ops.td"
include "mlir/layer/ir/rearrangement_ops.td"
include "mlir/layer/ir/reduction_ops.td"
include "mlir/layer/ir/rescaling_ops.td"
include "mlir/layer/ir/reshape_ops.td"

// Attribute kinds: present and of the kind.
class Lt_AttrOfKind<string cppClass, string description>
    : AttrConstraint<CPred<"::llvm::isa_and_nonnull<" # cppClass #
                           ">($_self)">, description>;
def Lt_AnyStrAttr : Lt_AttrOfKind<"::mlir::StringAttr", "string attribute">;
def Lt_AnyIntAttr : Lt_AttrOfKind<"::mlir::IntegerAttr", "integer attribute">;
def Lt_AnyFloatAttr : Lt_AttrOfKind<"::mlir::FloatAttr", "float attribute">;
def Lt_AnyArrayAttr : Lt_AttrOfKind<"::mlir::ArrayAttr", "array attribute">;
def Lt_AnyTypeAttr : Lt_AttrOfKind<"::mlir::TypeAttr", "type attribute">;
def Lt_AnyElementsAttr
    : Lt_AttrOfKind<"::mlir::ElementsAttr", "elements attribute">;
def Lt_AnyUnitAttr : Lt_AttrOfKind<"::mlir::UnitAttr", "unit attribute">;
def Lt_BoolAttr : AttrConstraint<CPred<
    "::llvm::isa_and_nonnull<::mlir::IntegerAttr>($_self) && "
    "::llvm::cast<::mlir::IntegerAttr>($_self).getType().isInteger(1)">,
    "boolean attribute">;

// A string attribute of exactly `value`: compared byte by byte, with case.
class Lt_StrIs<string value> : AttrConstraint<CPred<
    "::llvm::isa_and_nonnull<::mlir::StringAttr>($_self) && "
    "::llvm::cast<::mlir::StringAttr>($_self).getValue() == \"" # value #
    "\"">, "string attribute \"" # value # "\"">;

// The root's operands and results are all tensors: tfl admits none-typed
// values where the vtl operations the rules build take tensors only.
def Lt_TensorsOnly : Constraint<
    CPred<"::mlir::veltran_layer::OperandsAndResultsAreTensors($0)">,
    "tensor operands and results">;

// Literal attributes the rules write.
class Lt_Str<string value> : ConstantStrAttr<StrAttr, value>;
class Lt_Activation<string name> : NativeCodeCall<
    "::mlir::veltran_layer::FlexibleActivationFunctionAttr::get("
    "$_builder.getContext(), $_builder.getStringAttr(\"" # name # "\"))">;
def Lt_NoScales : NativeCodeCall<"$_builder.getF32ArrayAttr({})">;
// An optional attribute left out.
def Lt_Absent : NativeCodeCall<"::mlir::Attribute()">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_BASE_TD_
