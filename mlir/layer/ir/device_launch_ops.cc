/*
 * Verifies the launch operations and external calls, mostly by resolving the symbols they name. A
 * launch with an inline body is checked for its block count alone. A launch by symbol is resolved
 * in the enclosing module, then its device type, copy count, trace results and types are compared
 * with the callee, in that order, and the first mismatch is reported. An external call either
 * names a file, which skips the lookup, or has its nested reference followed module by module.
 */
#include "mlir/layer/ir/device_launch_ops.h"

#include <string>

#include "llvm/Support/FormatVariadic.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/device_launch_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// A function launched on XELO must carry a string attribute with this name and the value below.
constexpr char kCodegenAttribute[] = "vtl.codegen";
constexpr char kCodegenValue[] = "model_compiler";

// Each type `copies` times in a row.
llvm::SmallVector<Type> Repeated(TypeRange types, uint32_t copies) {
  llvm::SmallVector<Type> result;
  // Copies of one type stay together: types A, B with two copies give A, A, B, B, not A, B, A, B.
  for (Type type : types) result.append(copies, type);
  return result;
}

// The element type must be explicitly unsigned: tensor<4xui8> passes, while tensor<4xi8>, which is
// signless, does not.
bool IsUint8Shaped(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && shaped.getElementType().isUnsignedInteger(8);
}

}  // namespace

LogicalResult DeviceLaunchOp::verify() {
  if (getBody().hasOneBlock()) return success();
  return emitOpError(
      "region #0 ('body') failed to verify constraint: region with 1 blocks");
}

LogicalResult DeviceLaunchFuncOp::verifySymbolUses(
    SymbolTableCollection& tables) {
  auto module = (*this)->getParentOfType<ModuleOp>();
  // A missing symbol, a symbol that is not a func.func and an operation outside any module all
  // leave callee null and share the diagnostic below.
  auto callee =
      module ? llvm::dyn_cast_or_null<func::FuncOp>(
                   tables.lookupSymbolIn(module, getFuncAttr().getAttr()))
             : func::FuncOp();
  if (!callee)
    return emitOpError("func refers to an undefined function : ") << getFunc();

  const bool xelo = getDeviceType() == "XELO";
  auto marker = callee->getAttrOfType<StringAttr>(kCodegenAttribute);
  if (xelo && (!marker || marker.getValue() != kCodegenValue))
    return emitOpError(
        llvm::formatv("target function attribute '{0}' should "
                      "be set to '{1}' if device_type is XELO",
                      kCodegenAttribute, kCodegenValue));
  const uint32_t copies = getNumDataParallelisms();
  if (copies >= 2 && !xelo)
    return emitOpError(
        "requires num_data_parallelisms being applied on device type of XELO "
        "only");

  FunctionType type = callee.getFunctionType();
  // The text needs a {0} placeholder, which is replaced by the callee's function type.
  auto with_type = [&](const char* text) {
    return llvm::formatv(text, type).str();
  };
  TypeRange results = getResultTypes();
  if (getHasExtraTraceOutput()) {
    // This must come before the indexing below, because size() - 2 is unsigned and would wrap for
    // fewer than two results.
    if (results.size() < 2)
      return emitOpError(
          with_type("requires at least two results if has_extra_trace_output "
                    "attribute is present on launch function ({0})"));
    if (!IsUint8Shaped(results[results.size() - 2]))
      return emitOpError(
          with_type("next to last result type must be a UINT8 tensor if "
                    "has_extra_trace_output attribute is present on launch "
                    "function ({0})"));
    if (!IsUint8Shaped(results.back()))
      return emitOpError(
          with_type("last result type must be a UINT8 tensor if "
                    "has_extra_trace_output attribute is present on launch "
                    "function ({0})"));
    // The two trace results are not part of the callee's signature. For results T, ui8 tensor, ui8
    // tensor, only T goes on to be compared with what the callee returns.
    results = results.drop_back(2);
  }
  if (llvm::SmallVector<Type>(getOperandTypes()) !=
      Repeated(type.getInputs(), copies))
    return emitOpError(with_type(
        "requires operand types matches the input types of launch function "
        "({0})"));
  if (llvm::SmallVector<Type>(results) != Repeated(type.getResults(), copies))
    return emitOpError(with_type(
        "requires result types matches the result types of launch function "
        "({0})"));
  return success();
}

LogicalResult ExternCallOp::verifySymbolUses(SymbolTableCollection& tables) {
  SymbolRefAttr reference = getFuncNameAttr();
  // With a file path the name is not resolved in this module; it just has to be flat.
  if (getFilePath()) {
    if (!reference.getNestedReferences().empty())
      return emitOpError(
          "If file_path is provided, func_name must not be nested");
    return success();
  }
  Operation* scope = (*this)->getParentOfType<ModuleOp>();
  auto root = scope ? llvm::dyn_cast_or_null<ModuleOp>(tables.lookupSymbolIn(
                          scope, reference.getRootReference()))
                    : ModuleOp();
  if (!root)
    return emitOpError("invalid root reference : ")
           << reference.getRootReference().getValue();
  scope = root;
  const StringAttr leaf = reference.getLeafReference();
  // For @a::@b::@f, the root @a is already the scope; @b must be a module inside it and becomes
  // the next scope, and @f must be a function inside @b.
  for (FlatSymbolRefAttr nested : reference.getNestedReferences()) {
    Operation* found = tables.lookupSymbolIn(scope, nested.getAttr());
    if (nested.getAttr() == leaf) {
      if (!llvm::isa_and_nonnull<func::FuncOp>(found))
        return emitOpError("invalid leaf reference : ") << leaf.getValue();
      continue;
    }
    if (!llvm::isa_and_nonnull<ModuleOp>(found))
      return emitOpError("invalid nested reference : ") << nested.getValue();
    scope = found;
  }
  return success();
}

}  // namespace mlir::veltran_layer
