// The own verifiers of vtg operations: what ties a control-flow, call or
// offload operation to the functions and byte blobs it names, and the sizes
// and shapes of a few special operations.

#include "llvm/ADT/STLExtras.h"
#include "mlir/graph/ir/graph_verifiers.h"
#include "mlir/graph/ir/vtg_ops.h"

namespace mlir::veltran_graph {
namespace {

llvm::SmallVector<Type> TypesOf(ValueRange values) {
  return llvm::to_vector(values.getTypes());
}

// Arguments from `inputs` on carry "vtg.is_output"; argument i has the type
// of operands[i]. `branch` names the function in the messages ("then
// branch", "else branch") or is empty for vtg.call.
LogicalResult VerifyBufferArguments(Operation* op, func::FuncOp function,
                                    ValueRange operands, size_t inputs,
                                    llvm::StringRef branch, size_t index) {
  bool marked = IsOutputArgument(function, index);
  if (marked != (index >= inputs)) {
    if (branch.empty())
      return op->emitOpError(
                 "function input/output doesn't match with op at index ")
             << index;
    return op->emitOpError()
           << branch << " input/output doesn't match with op at index "
           << index;
  }
  Type argument = function.getArgumentTypes()[index];
  Type operand = operands[index].getType();
  if (argument != operand) {
    if (branch.empty())
      return op->emitOpError("function input buffer type ")
             << TypeText(argument) << " is incompatible with operand type "
             << TypeText(operand) << " at index " << index;
    return op->emitOpError() << branch << " input type " << TypeText(argument)
                             << " is incompatible with operand type "
                             << TypeText(operand) << " at index " << index;
  }
  return success();
}

}  // namespace

LogicalResult IfOp::verify() {
  func::FuncOp then_function = LookupFunction(*this, getThenBranch());
  if (!then_function)
    return emitOpError("then_branch refers to an undefined function : ")
           << getThenBranch();
  func::FuncOp else_function = LookupFunction(*this, getElseBranch());
  if (!else_function)
    return emitOpError("else_branch refers to an undefined function : ")
           << getElseBranch();
  ValueRange operands = getOperands().drop_front();
  size_t n = operands.size();
  if (then_function.getNumArguments() != n ||
      else_function.getNumArguments() != n)
    return emitOpError("branches should have ") << n << " inputs";
  size_t inputs = getInputs().size();
  for (size_t i = 0; i < n; ++i) {
    if (failed(VerifyBufferArguments(*this, then_function, operands, inputs,
                                     "then branch", i)) ||
        failed(VerifyBufferArguments(*this, else_function, operands, inputs,
                                     "else branch", i)))
      return failure();
  }
  return success();
}

LogicalResult WhileOp::verify() {
  func::FuncOp cond = LookupFunction(*this, getCond());
  if (!cond)
    return emitOpError("cond refers to an undefined function : ") << getCond();
  func::FuncOp body = LookupFunction(*this, getBody());
  if (!body)
    return emitOpError("body refers to an undefined function : ") << getBody();
  auto [cond_inputs, cond_outputs] = SplitInputsAndOutputs(cond);
  auto [body_inputs, body_outputs] = SplitInputsAndOutputs(body);
  if (failed(VerifyConditionOutput(*this, cond_outputs))) return failure();
  return VerifyMatchingTypeLists(*this, {{"operand", TypesOf(getInputs())},
                                         {"result", TypesOf(getOutputs())},
                                         {"body function result", body_outputs},
                                         {"cond function input", cond_inputs},
                                         {"body function input", body_inputs}});
}

LogicalResult CallOp::verify() {
  func::FuncOp function = LookupFunction(*this, getFunc());
  if (!function)
    return emitOpError("call op refers to an undefined function : ")
           << getFunc();
  size_t m = getNumOperands();
  if (function.getNumArguments() != m)
    return emitOpError("func should have ") << m << " operands";
  for (size_t i = 0; i < m; ++i) {
    if (failed(VerifyBufferArguments(*this, function, getOperands(),
                                     getInputs().size(), "", i)))
      return failure();
  }
  return success();
}

LogicalResult SingleChipOffloadOp::verify() {
  func::FuncOp function = LookupFunction(*this, getFunc());
  if (!function)
    return emitOpError("func refers to an undefined function : ") << getFunc();
  auto [inputs, outputs] = SplitInputsAndOutputs(function);
  if (TypesOf(getInputs()) != inputs)
    return emitOpError(
               "requires operand types matches the input types of launch "
               "function (")
           << TypeText(function.getFunctionType()) << ")";
  if (TypesOf(getOutputs()) != outputs)
    return emitOpError(
               "requires result types matches the result types of launch "
               "function (")
           << TypeText(function.getFunctionType()) << ")";
  return success();
}

LogicalResult XeloOffloadOp::verify() {
  FailureOr<XeloExecutableAttr> executable =
      VerifyExecutables(*this, ConstBytesOp::getOperationName());
  if (failed(executable)) return failure();
  if (failed(VerifyLinkAddresses(*this, *executable, "input_link_address_array",
                                 "input", getInputs().getTypes())))
    return failure();
  return VerifyLinkAddresses(*this, *executable, "output_link_address_array",
                             "output", getOutputs().getTypes());
}

LogicalResult MemoryCopyOp::verify() {
  return VerifyMemoryCopy(*this, getInput().getType(), getOutput().getType(),
                          static_cast<int32_t>(getSizeBytes()));
}

LogicalResult RoiToTransformMatrixOp::verify() {
  return VerifyRoiShapes(*this, getInput().getType(), getOutput().getType());
}

LogicalResult ConstBytesOp::verify() {
  return VerifyConstBytesLength(*this, getValue());
}

LogicalResult CastOuterSliceOp::verify() {
  BufferMetaAttr meta = getBufferMetaAttr();
  if (meta && meta.hasType() && meta.getType() != BufferType::TRANSIENT)
    return emitOpError("has BufferType other than TRANSIENT");
  return success();
}

}  // namespace mlir::veltran_graph
