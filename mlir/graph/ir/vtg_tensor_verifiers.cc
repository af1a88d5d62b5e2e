// The own verifiers of vtg_tensor operations: the rules of their vtg twins
// with function results and operation results in place of marked arguments
// and output operands.

#include "llvm/ADT/STLExtras.h"
#include "mlir/graph/ir/graph_verifiers.h"
#include "mlir/graph/ir/vtg_tensor_ops.h"

namespace mlir::veltran_graph_tensor {

using veltran_graph::LookupFunction;
using veltran_graph::TypeText;

namespace {

llvm::SmallVector<Type> TypesOf(TypeRange types) {
  return llvm::to_vector(types);
}

LogicalResult VerifyBranch(Operation* op, func::FuncOp function,
                           llvm::StringRef branch, TypeRange operands,
                           size_t index) {
  Type argument = function.getArgumentTypes()[index];
  if (argument != operands[index])
    return op->emitOpError()
           << branch << " input type " << TypeText(argument)
           << " is incompatible with operand type " << TypeText(operands[index])
           << " at index " << index;
  return success();
}

LogicalResult VerifyBranchResult(Operation* op, func::FuncOp function,
                                 llvm::StringRef branch, TypeRange results,
                                 size_t index) {
  Type result = function.getResultTypes()[index];
  if (result != results[index])
    return op->emitOpError()
           << branch << " result type " << TypeText(result)
           << " is incompatible with op result type "
           << TypeText(results[index]) << " at index " << index;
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
  TypeRange operands = getInputs().getTypes();
  size_t n = operands.size();
  if (then_function.getNumArguments() != n ||
      else_function.getNumArguments() != n)
    return emitOpError("branches should have ") << n << " inputs";
  for (size_t i = 0; i < n; ++i) {
    if (failed(
            VerifyBranch(*this, then_function, "then branch", operands, i)) ||
        failed(VerifyBranch(*this, else_function, "else branch", operands, i)))
      return failure();
  }
  TypeRange results = getResultTypes();
  size_t r = results.size();
  if (then_function.getNumResults() != r || else_function.getNumResults() != r)
    return emitOpError("branches should have ") << r << " results";
  for (size_t i = 0; i < r; ++i) {
    if (failed(VerifyBranchResult(*this, then_function, "then branch", results,
                                  i)) ||
        failed(VerifyBranchResult(*this, else_function, "else branch", results,
                                  i)))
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
  if (failed(
          veltran_graph::VerifyConditionOutput(*this, cond.getResultTypes())))
    return failure();
  return veltran_graph::VerifyMatchingTypeLists(
      *this, {{"operand", TypesOf(getOperandTypes())},
              {"result", TypesOf(getResultTypes())},
              {"body function result", TypesOf(body.getResultTypes())},
              {"cond function input", TypesOf(cond.getArgumentTypes())},
              {"body function input", TypesOf(body.getArgumentTypes())}});
}

LogicalResult SingleChipOffloadOp::verify() {
  func::FuncOp function = LookupFunction(*this, getFunc());
  if (!function)
    return emitOpError("func refers to an undefined function : ") << getFunc();
  if (TypesOf(getOperandTypes()) != TypesOf(function.getArgumentTypes()))
    return emitOpError(
               "requires operand types matches the input types of launch "
               "function (")
           << TypeText(function.getFunctionType()) << ")";
  if (TypesOf(getResultTypes()) != TypesOf(function.getResultTypes()))
    return emitOpError(
               "requires result types matches the result types of launch "
               "function (")
           << TypeText(function.getFunctionType()) << ")";
  return success();
}

LogicalResult XeloOffloadOp::verify() {
  FailureOr<veltran_graph::XeloExecutableAttr> executable =
      veltran_graph::VerifyExecutables(*this, ConstBytesOp::getOperationName());
  if (failed(executable)) return failure();
  if (failed(veltran_graph::VerifyLinkAddresses(
          *this, *executable, "input_link_address_array", "input",
          getInputs().getTypes())))
    return failure();
  return veltran_graph::VerifyLinkAddresses(*this, *executable,
                                            "output_link_address_array",
                                            "output", getResultTypes());
}

LogicalResult MemoryCopyOp::verify() {
  return veltran_graph::VerifyMemoryCopy(*this, getInput().getType(),
                                         getOutput().getType(),
                                         static_cast<int32_t>(getSizeBytes()));
}

LogicalResult RoiToTransformMatrixOp::verify() {
  return veltran_graph::VerifyRoiShapes(*this, getInput().getType(),
                                        getOutput().getType());
}

LogicalResult ConstBytesOp::verify() {
  return veltran_graph::VerifyConstBytesLength(*this, getValue());
}

}  // namespace mlir::veltran_graph_tensor
