/*
 * Checks that the functions named by the functional if and while ops exist and that their
 * signatures fit the op. The work is done in verifySymbolUses, which receives the symbol tables
 * needed to turn a name into a function. Each op first resolves both of its functions, then
 * compares counts, then types. The if op demands identical types, while the while op asks for
 * compatible ones.
 */
#include "mlir/layer/ir/functional_control_flow_ops.h"

#include "llvm/Support/FormatVariadic.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/layer/ir/type_lists.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/functional_control_flow_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The function `name` of the nearest enclosing module, else null.
func::FuncOp LookUpFunction(Operation* op, FlatSymbolRefAttr name,
                            SymbolTableCollection& tables) {
  // Without an enclosing module there is nowhere to look, and the caller then reports the function
  // as undefined.
  auto module = op->getParentOfType<ModuleOp>();
  if (!module) return {};
  // A symbol that exists but is not a func.func also becomes null, so it gets the same "undefined"
  // message.
  return llvm::dyn_cast_or_null<func::FuncOp>(
      tables.lookupSymbolIn(module, name.getAttr()));
}

// Exact agreement of one branch's types with the operation's, reported as
// a plain error at the operation.
LogicalResult VerifyBranchTypes(Operation* op, TypeRange then_types,
                                TypeRange else_types, TypeRange op_types,
                                llvm::StringRef what, llvm::StringRef against) {
  // `then_types` and `else_types` are indexed by position in `op_types`, so callers must have
  // checked that the counts agree. At each index the then branch is tested before the else branch,
  // and the first mismatch ends the check.
  for (auto [index, op_type] : llvm::enumerate(op_types)) {
    for (auto [branch, types] :
         {std::pair{"then", then_types}, std::pair{"else", else_types}}) {
      if (types[index] == op_type) continue;
      return emitError(op->getLoc())
             << llvm::formatv(
                    "{0} branch {1} type {2} is incompatible with {3} type "
                    "{4} at index {5}",
                    branch, what, types[index], against, op_type, index)
                    .str();
    }
  }
  return success();
}

}  // namespace

LogicalResult FunctionalIfOp::verifySymbolUses(SymbolTableCollection& tables) {
  func::FuncOp then_function =
      LookUpFunction(*this, getThenBranchAttr(), tables);
  if (!then_function)
    return emitOpError("then_branch refers to an undefined function : ")
           << getThenBranch();
  func::FuncOp else_function =
      LookUpFunction(*this, getElseBranchAttr(), tables);
  if (!else_function)
    return emitOpError("else_branch refers to an undefined function : ")
           << getElseBranch();
  FunctionType then_type = then_function.getFunctionType();
  FunctionType else_type = else_function.getFunctionType();

  // The condition is not part of getInputs(): an if on (%c, %a) has one input, so each branch must
  // take exactly one argument.
  const size_t inputs = getInputs().size();
  if (then_type.getNumInputs() != inputs || else_type.getNumInputs() != inputs)
    return mlir::emitError(getLoc())
           << "branches should have " << inputs << " inputs";
  if (failed(VerifyBranchTypes(*this, then_type.getInputs(),
                               else_type.getInputs(), getInputs().getTypes(),
                               "input", "operand")))
    return failure();

  // The result count is tested before VerifyBranchTypes for the same reason as the input count.
  const size_t results = getNumResults();
  if (then_type.getNumResults() != results ||
      else_type.getNumResults() != results)
    return mlir::emitError(getLoc())
           << "branches should have " << results << " results";
  return VerifyBranchTypes(*this, then_type.getResults(),
                           else_type.getResults(), getResultTypes(), "result",
                           "op result");
}

LogicalResult FunctionalWhileOp::verifySymbolUses(
    SymbolTableCollection& tables) {
  func::FuncOp cond_function = LookUpFunction(*this, getCondAttr(), tables);
  func::FuncOp body_function = LookUpFunction(*this, getBodyAttr(), tables);
  // A missing body is reported just when cond was found. If both are missing, the message names
  // cond.
  if (cond_function && !body_function)
    return emitOpError("body refers to an undefined function : ") << getBody();
  if (!cond_function || !body_function)
    return emitOpError("cond refers to an undefined function : ") << getCond();
  FunctionType cond_type = cond_function.getFunctionType();
  FunctionType body_type = body_function.getFunctionType();
  // Only the number of cond's results is checked here, not the type.
  if (cond_type.getNumResults() != 1)
    return emitOpError("requires cond function to have exactly one result");
  // Values flow from the operands into cond and body, from body back into both, and out as the
  // results, so all five lists must fit one another. For a loop over tensor<4xf32>, each of them
  // holds that one type. The result of cond is not carried around the loop and stays out of the
  // list.
  return VerifyTypeListsMatch(*this,
                              {{"operand", getOperandTypes()},
                               {"body function result", body_type.getResults()},
                               {"result", getResultTypes()},
                               {"cond function input", cond_type.getInputs()},
                               {"body function input", body_type.getInputs()}},
                              TypeListMatch::kCompatible);
}

}  // namespace mlir::veltran_layer
