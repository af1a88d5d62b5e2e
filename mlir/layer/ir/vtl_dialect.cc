/*
 * Registers the layer dialect's operations, attributes and inliner interface, and supplies the
 * hooks MLIR calls on the dialect. When the dialect is loaded, initialize() hands the generated
 * operation classes to the context, so an operation family absent from that list is unknown to it.
 * Constant materialization and attribute parsing both answer with a null value when they cannot
 * help, and the parser reports an error as well. The free functions at the end are small helpers
 * that tag a function or sort operations by kind, and keep no state.
 */
#include "mlir/layer/ir/vtl_dialect.h"

#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"
#include "mlir/Transforms/InliningUtils.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_dialect.cc.inc"
#include "mlir/layer/ir/vtl_ops.h"

namespace mlir::veltran_layer {
namespace {

// Every call, region and operation of the dialect may be inlined.
class VtlInlinerInterface : public DialectInlinerInterface {
 public:
  using DialectInlinerInterface::DialectInlinerInterface;

  bool isLegalToInline(Operation*, Operation*, bool) const final {
    return true;
  }
  bool isLegalToInline(Region*, Region*, bool, IRMapping&) const final {
    return true;
  }
  bool isLegalToInline(Operation*, Region*, bool, IRMapping&) const final {
    return true;
  }
  // A branch or jump joining inlined blocks keeps its successors.
  void handleTerminator(Operation*, Block*) const final {}
};

}  // namespace

void VtlDialect::initialize() {
  // Under GET_OP_LIST each include expands to a comma-separated list of classes, and the lone
  // commas between them join the lists into one template argument list. The macro is defined anew
  // each time because a generated file undefines it after use.
  addOperations<
#define GET_OP_LIST
#include "mlir/layer/ir/constant_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/convolution_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/fully_connected_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/pooling_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/classification_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/cwise_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/scalar_select_cast_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/rescaling_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/reduction_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/reshape_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/transpose_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/slice_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/concatenation_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/padding_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/graph_io_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/die_boundary_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/rearrangement_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/one_hot_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/image_transform_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/region_control_flow_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/device_launch_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/functional_control_flow_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/layer/ir/branch_ops.cc.inc"
      >();
  RegisterAttributes();
  // The inliner asks the dialect's registered interface for permission; without one it refuses to
  // inline the dialect's operations.
  addInterfaces<VtlInlinerInterface>();
}

Operation* VtlDialect::materializeConstant(OpBuilder& builder, Attribute value,
                                           Type type, Location loc) {
  // A null result tells the folder that no constant could be built. The test runs before anything
  // is created, so a refused value such as a plain IntegerAttr leaves no operation behind.
  if (!llvm::isa<ElementsAttr>(value)) return nullptr;
  return builder.create<GenericConstantOp>(loc, type, value);
}

Attribute VtlDialect::parseAttribute(DialectAsmParser& parser,
                                     Type type) const {
  // Taken before the keyword is consumed, so that both errors below point at the attribute's name.
  llvm::SMLoc name_location = parser.getNameLoc();
  llvm::StringRef keyword;
  if (failed(parser.parseOptionalKeyword(&keyword)) ||
      keyword != "activation_function") {
    parser.emitError(name_location, "expected veltran dialect attribute name");
    return {};
  }
  if (type) {
    parser.emitError(name_location,
                     "cannot specify a type on !vtl.activation_function");
    return {};
  }
  // The keyword is already consumed, and `type` is null here.
  return FlexibleActivationFunctionAttr::parse(parser, type);
}

void VtlDialect::printAttribute(Attribute attr,
                                DialectAsmPrinter& printer) const {
  // Other attributes print nothing. No keyword is written here, so reading the text back relies on
  // the attribute's own print.
  if (auto activation = llvm::dyn_cast<FlexibleActivationFunctionAttr>(attr))
    activation.print(printer);
}

void MarkForCodegen(func::FuncOp function) {
  // setAttr replaces a value already stored under this name, so marking twice is harmless.
  function->setAttr("vtl.codegen",
                    StringAttr::get(function.getContext(), "model_compiler"));
}

bool IsHostInputOp(Operation* op) {
  return llvm::isa<InputOp, InputShardOp, InterDieInputOp>(op);
}

bool IsHostOutputOp(Operation* op) {
  return llvm::isa<OutputOp, OutputShardOp, InterDieOutputOp>(op);
}

}  // namespace mlir::veltran_layer
