/*
 * Holds two separate walks over a lowered device function. CheckTranslatable tests the users of
 * the entry arguments first, then the operations block by block, and returns at the first failure.
 * Each operation passes through CheckOperation, which tests dialect, operands and target support
 * before its result types, and CheckResultType then picks the element rules by the kind of
 * operation. CollectValuesWithoutVtid emits no diagnostic: it matches entry arguments and returned
 * values by position with the vtid lists, and reports a missing return through its status. Neither
 * walk changes the function.
 */
#include "mlir/layer/utils/translatability.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FormatVariadic.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_interfaces.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/utils/vtid_attributes.h"

namespace mlir::veltran_layer {
namespace {

std::string Printed(Type type) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  type.print(stream);
  return text;
}

// Looks at the storage integer alone, so types that differ only in scale, zero point or quantized
// axis give the same answer.
bool IsQuantizedWithStorage(quant::QuantizedType type, unsigned width,
                            bool is_signed) {
  return type.getStorageTypeIntegralWidth() == width &&
         type.isSigned() == is_signed;
}

// Signless only: si32 and ui32 do not pass.
bool IsSignlessI32(Type type) { return type.isSignlessInteger(32); }

LogicalResult CheckBiasElementType(Operation* op, Type element) {
  if (element.isF32() || IsSignlessI32(element)) return success();
  auto text = [&](llvm::StringRef reason) {
    return llvm::formatv(
               "invalid element type {0} for BiasParameterOp, "
               "reason: {1}",
               Printed(element), reason)
        .str();
  };
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    if (IsQuantizedWithStorage(quantized, 32, /*is_signed=*/true))
      return success();
    return op->emitError(
        text("Only signed 32-bit fixed point is implemented."));
  }
  return op->emitError(text("type is not implemented"));
}

// For quantized types this is a list of refusals, not of accepted types: what matches none of them
// passes. Unsigned 8-bit storage, for example, fails all three comparisons and is accepted, as is
// signed 32-bit storage. A plain i8 is not quantized and ends at the last error.
LogicalResult CheckLayerElementType(Operation* op, Type element) {
  if (element.isBF16() || element.isF16() || element.isF32() ||
      IsSignlessI32(element))
    return success();
  auto text = [&](llvm::StringRef reason) {
    return llvm::formatv("invalid element type {0}, reason: {1}",
                         Printed(element), reason)
        .str();
  };
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    if (IsQuantizedWithStorage(quantized, 8, true) ||
        IsQuantizedWithStorage(quantized, 16, true))
      return op->emitError(text(
          "Signed 8bit and 16bit fixed point types must have been legalized"));
    if (IsQuantizedWithStorage(quantized, 32, false))
      return op->emitError(
          text("Unsigned 32bit fixed point types are not supported"));
    return success();
  }
  return op->emitError(text("type is not implemented"));
}

// The order of the tests matters: the element count needs a static shape, and the rank needs a
// ranked tensor, so both are asked for only after the shape test has passed.
LogicalResult CheckResultType(Operation* op, Type type) {
  if (llvm::isa<NoneType>(type)) return success();
  auto tensor = llvm::dyn_cast<TensorType>(type);
  if (!tensor)
    return op->emitError(
        llvm::formatv("expected tensor type, got {0}", Printed(type)).str());
  // Also true of an unranked tensor, which has no dimensions to list, so its message ends right
  // after "got ". Dynamic sizes are written as -1 instead of MLIR's internal marker:
  // tensor<?x4xf32> gives "-1, 4".
  if (!tensor.hasStaticShape()) {
    std::vector<std::string> dims;
    if (tensor.hasRank())
      for (int64_t dim : tensor.getShape())
        dims.push_back(std::to_string(ShapedType::isDynamic(dim) ? -1 : dim));
    return op->emitError("expected static shape, got ")
           << llvm::join(dims, ", ");
  }
  if (tensor.getNumElements() == 0)
    return op->emitError("expected non-zero elements, got ") << type;
  Type element = tensor.getElementType();
  if (llvm::isa<BiasParameterOp>(op)) {
    if (tensor.getRank() != 1)
      return op->emitError(
          llvm::formatv("expected rank for BiasParameterOp equals 1, got {0}, "
                        "fulltype: {1}",
                        tensor.getRank(), Printed(type))
              .str());
    return CheckBiasElementType(op, element);
  }
  // Host outputs are free of the rank and element type rules below, but their shape must still be
  // static and hold at least one element.
  if (IsHostOutputOp(op)) return success();
  if (tensor.getRank() != 4)
    return op->emitError(llvm::formatv("expected rank equals 4, got {0}, "
                                       "fulltype: {1}",
                                       tensor.getRank(), Printed(type))
                             .str());
  return CheckLayerElementType(op, element);
}

// An unregistered operation has a null dialect too, so with the vtl dialect not loaded the
// comparison alone would find the two equal and let it through. Hence the separate test for null.
LogicalResult CheckOperation(Operation* op, Dialect* vtl) {
  if (vtl == nullptr || op->getDialect() != vtl)
    return op->emitError("expected veltran_layer op, got ") << *op;
  if (auto cwise = llvm::dyn_cast<CwiseOp>(op))
    if (HaveDifferentStorageWidths(cwise.getLhs().getType(),
                                   cwise.getRhs().getType()))
      return op->emitOpError(
          "has operands of different quantized storage "
          "width");
  if (auto support = llvm::dyn_cast<XeloSupportOpInterface>(op))
    if (!support.CheckSupported()) return op->emitOpError("cannot run on xelo");
  for (Type type : op->getResultTypes())
    if (failed(CheckResultType(op, type))) return failure();
  return success();
}

}  // namespace

// A declaration has an empty body, so neither loop finds anything and the check succeeds. Only the
// entry block's arguments are tested for their users.
LogicalResult CheckTranslatable(func::FuncOp function) {
  MLIRContext* context = function.getContext();
  if (!function.getBody().empty()) {
    for (BlockArgument argument : function.getBody().front().getArguments())
      for (Operation* user : argument.getUsers())
        if (!IsHostInputOp(user))
          return function.emitError(
                     llvm::formatv("argument %arg{0} should only be used by "
                                   "input, input_shard, or inter_die_input "
                                   "ops, got ",
                                   argument.getArgNumber())
                         .str())
                 << user->getName();
  }
  Dialect* vtl = context->getLoadedDialect("vtl");
  for (Block& block : function.getBody())
    for (Operation& op : block) {
      // The return belongs to the func dialect and would fail the dialect test in CheckOperation.
      if (llvm::isa<func::ReturnOp>(op)) continue;
      if (failed(CheckOperation(&op, vtl))) return failure();
    }
  return success();
}

absl::StatusOr<ValuesWithoutVtid> CollectValuesWithoutVtid(
    func::FuncOp function) {
  Region& body = function.getBody();
  // Only the last operation of the last block counts; a return in an earlier block is not found.
  // The emptiness tests must come first, as back() may not be called on an empty region or block.
  auto ret = body.empty() || body.back().empty()
                 ? nullptr
                 : llvm::dyn_cast<func::ReturnOp>(body.back().back());
  if (!ret) return absl::InternalError("ReturnOp is missing.");
  // A list shorter than the values it describes leaves the rest without a
  // vtid, as elsewhere.
  auto without_vtid = [](const std::vector<int32_t>& vtids, size_t index) {
    // Only -1 means no vtid here. Other negative values, such as -2, count as carrying one,
    // whereas GetVtidAt gives nullopt for them.
    return index >= vtids.size() || vtids[index] == -1;
  };
  ValuesWithoutVtid values;
  // Without the attributes both lists are filled with -1, so every argument and every returned
  // value is then collected.
  std::vector<int32_t> input_vtids = GetInputVtids(function);
  std::vector<int32_t> output_vtids = GetOutputVtids(function);
  for (auto [index, value] : llvm::enumerate(ret.getOperands()))
    if (without_vtid(output_vtids, index)) values.results.push_back(value);
  for (BlockArgument argument : body.front().getArguments()) {
    if (!without_vtid(input_vtids, argument.getArgNumber())) continue;
    // all_of is true for an empty range, so without the use_empty test an unused argument would
    // pass as used by host inputs only, add none of their results and vanish from the list.
    bool only_host_inputs =
        !argument.use_empty() && llvm::all_of(argument.getUsers(), [](auto* u) {
          return IsHostInputOp(u);
        });
    if (!only_host_inputs) {
      values.arguments.push_back(argument);
      continue;
    }
    // Adds one entry per use, in use-list order, which need not be the order of the operations in
    // the block.
    for (Operation* user : argument.getUsers())
      values.arguments.push_back(user->getResult(0));
  }
  return values;
}

}  // namespace mlir::veltran_layer
