// Copy elision: a copy from a fresh vtg.variable into a function argument
// nothing else uses disappears (the function writes the argument's buffer
// directly), and so does a pass-through copy in a while body from input k
// to output k, whose buffer in the caller becomes TRANSIENT.

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/transforms/passes.h"

namespace mlir::veltran_graph {

#define GEN_PASS_DEF_COPYELISIONPASS
#include "mlir/graph/transforms/passes.h.inc"

namespace {

// The last assign in `body` that copies the argument paired with output
// argument `output` into it, or null.
AssignOp FindPassThrough(BlockArgument output, unsigned pair) {
  AssignOp found;
  for (OpOperand& use : output.getUses()) {
    auto assign = llvm::dyn_cast<AssignOp>(use.getOwner());
    if (!assign || use.getOperandNumber() != 1) continue;
    auto source = llvm::dyn_cast<BlockArgument>(assign.getInput());
    if (source && source.getOwner() == output.getOwner() &&
        source.getArgNumber() == pair)
      found = assign;
  }
  return found;
}

// Operations erased so far, so that the visit skips them: a while's body
// may be the function being visited.
using ErasedOps = llvm::DenseSet<Operation*>;

void Erase(Operation* op, ErasedOps& erased) {
  erased.insert(op);
  op->erase();
}

void ElidePassThroughCopies(WhileOp loop, ModuleOp module, ErasedOps& erased) {
  auto body = module.lookupSymbol<func::FuncOp>(loop.getBody());
  if (!body || body.isExternal()) return;
  Block& entry = body.front();
  unsigned n = loop->getNumOperands();
  for (BlockArgument argument : entry.getArguments()) {
    unsigned g = argument.getArgNumber();
    if (!body.getArgAttr(g, "vtg.is_output")) continue;
    if (g < n / 2 || g >= n) continue;
    AssignOp copy = FindPassThrough(argument, g - n / 2);
    if (!copy) continue;
    // Only a buffer with metadata can be marked; any other keeps its copy.
    auto producer = llvm::dyn_cast_or_null<BufferMetaOpInterface>(
        loop->getOperand(g).getDefiningOp());
    if (!producer) continue;
    producer.EnsureBufferMeta();
    producer.UpdateBufferMeta({BufferMetaAttr::MakeTypeEntry(
                                  BufferType::TRANSIENT, loop.getContext())},
                              /*keep_existing=*/false);
    Erase(copy, erased);
  }
}

void ElideVariableCopy(AssignOp copy, ErasedOps& erased) {
  auto variable = copy.getInput().getDefiningOp<VariableOp>();
  auto target = llvm::dyn_cast<BlockArgument>(copy.getOutput());
  if (!variable || !target || !target.hasOneUse()) return;
  // The argument takes the variable's place in every user.
  if (variable.getType() != target.getType()) return;
  Value buffer = variable.getResult();
  Erase(copy, erased);
  buffer.replaceAllUsesWith(target);
  Erase(variable, erased);
}

class CopyElision : public impl::CopyElisionPassBase<CopyElision> {
 public:
  void runOnOperation() override {
    ModuleOp module = getOperation();
    ErasedOps erased;
    for (func::FuncOp function : module.getOps<func::FuncOp>()) {
      llvm::SmallVector<Operation*> order;
      function.walk<WalkOrder::PostOrder>(
          [&](Operation* op) { order.push_back(op); });
      for (Operation* op : order) {
        if (erased.contains(op)) continue;
        if (auto loop = llvm::dyn_cast<WhileOp>(op)) {
          ElidePassThroughCopies(loop, module, erased);
        } else if (auto copy = llvm::dyn_cast<AssignOp>(op)) {
          ElideVariableCopy(copy, erased);
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<OperationPass<ModuleOp>> CreateCopyElisionPass() {
  return std::make_unique<CopyElision>();
}

}  // namespace mlir::veltran_graph
