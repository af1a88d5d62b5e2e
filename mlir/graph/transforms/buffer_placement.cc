// Buffer placement: from "main" on die 0, every buffer of the module gets
// its place in the metadata (caller-provided arguments CALLER_SPECIFIED,
// constants EMBEDDED, variables DEVICE_DRAM on the die whose code uses
// them, outer-slice views TRANSIENT), every buffer a controller-run
// operation touches is controller-addressable, and trace buffers get their
// tensor source up to "main".

#include <set>
#include <utility>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/transforms/passes.h"

namespace mlir::veltran_graph {

#define GEN_PASS_DEF_BUFFERPLACEMENTPASS
#include "mlir/graph/transforms/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kArgumentMeta = "vtg.buffer_meta";

class Placement {
 public:
  explicit Placement(ModuleOp module)
      : module_(module), context_(module.getContext()) {}

  // False once a diagnostic has been emitted.
  bool PlaceFunction(func::FuncOp function, int32_t die) {
    // A reference back into a function already being placed on this die.
    if (!in_progress_.insert({function.getOperation(), die}).second)
      return true;
    bool ok = PlaceArguments(function) && PlaceBody(function, die);
    in_progress_.erase({function.getOperation(), die});
    return ok;
  }

 private:
  BufferMetaAttr ArgumentMeta(func::FuncOp function, unsigned index) {
    return llvm::dyn_cast_or_null<BufferMetaAttr>(
        function.getArgAttr(index, kArgumentMeta));
  }

  void SetArgumentEntry(func::FuncOp function, unsigned index,
                        NamedAttribute entry) {
    BufferMetaAttr meta = ArgumentMeta(function, index);
    function.setArgAttr(index, kArgumentMeta,
                        meta ? BufferMetaAttr::With(meta, {entry}, false)
                             : BufferMetaAttr::get(context_, {entry}));
  }

  bool PlaceArguments(func::FuncOp function) {
    for (unsigned i = 0; i < function.getNumArguments(); ++i) {
      Attribute present = function.getArgAttr(i, kArgumentMeta);
      if (!present) {
        function.setArgAttr(
            i, kArgumentMeta,
            BufferMetaAttr::get(context_,
                                {BufferMetaAttr::MakeTypeEntry(
                                     BufferType::CALLER_SPECIFIED, context_),
                                 BufferMetaAttr::MakeControllerAddressableEntry(
                                     false, context_)}));
        continue;
      }
      auto meta = llvm::dyn_cast<BufferMetaAttr>(present);
      if (!meta) {
        function.emitError("expect BufferMeta attribute element.");
        return false;
      }
      if (!meta.hasType())
        meta =
            BufferMetaAttr::With(meta,
                                 {BufferMetaAttr::MakeTypeEntry(
                                     BufferType::CALLER_SPECIFIED, context_)},
                                 false);
      if (!meta.hasControllerAddressable())
        meta = BufferMetaAttr::With(
            meta,
            {BufferMetaAttr::MakeControllerAddressableEntry(false, context_)},
            false);
      function.setArgAttr(i, kArgumentMeta, meta);
    }
    return true;
  }

  bool PlaceBody(func::FuncOp function, int32_t die) {
    function.walk([](BufferMetaOpInterface op) { op.EnsureBufferMeta(); });
    WalkResult result = function.walk<WalkOrder::PostOrder>([&](Operation* op) {
      return PlaceOperation(op, function, die) ? WalkResult::advance()
                                               : WalkResult::interrupt();
    });
    return !result.wasInterrupted();
  }

  void SetOwnMeta(BufferMetaOpInterface op, int32_t die) {
    if (llvm::isa<ConstOp>(op)) {
      op.UpdateBufferMeta(
          {BufferMetaAttr::MakeTypeEntry(BufferType::EMBEDDED, context_),
           BufferMetaAttr::MakeControllerAddressableEntry(false, context_)},
          false);
    } else if (llvm::isa<VariableOp>(op)) {
      if (!op.GetBufferMeta()->hasType())
        op.UpdateBufferMeta(
            {BufferMetaAttr::MakeTypeEntry(BufferType::DEVICE_DRAM, context_),
             BufferMetaAttr::MakeDieIndexEntry(die, context_)},
            true);
      if (!op.GetBufferMeta()->hasControllerAddressable())
        op.UpdateBufferMeta(
            {BufferMetaAttr::MakeControllerAddressableEntry(false, context_)},
            true);
    } else if (llvm::isa<CastOuterSliceOp>(op)) {
      op.UpdateBufferMeta(
          {BufferMetaAttr::MakeTypeEntry(BufferType::TRANSIENT, context_),
           BufferMetaAttr::MakeControllerAddressableEntry(true, context_)},
          true);
    }
  }

  func::FuncOp Callee(Operation* op, llvm::StringRef name) {
    auto callee = module_.lookupSymbol<func::FuncOp>(name);
    if (!callee) op->emitOpError("refers to an undefined function : ") << name;
    return callee;
  }

  bool IsControllerAddressable(func::FuncOp callee, unsigned index) {
    if (index >= callee.getNumArguments()) return false;
    BufferMetaAttr meta = ArgumentMeta(callee, index);
    return !meta || meta.getControllerAddressable();
  }

  // Operand k + offset of `op` stands for argument k of `callee`.
  void MarkByCallee(func::FuncOp function, Operation* op, func::FuncOp callee,
                    unsigned offset) {
    for (unsigned k = offset; k < op->getNumOperands(); ++k) {
      if (IsControllerAddressable(callee, k - offset))
        MarkControllerAddressable(function, op->getOperand(k));
    }
  }

  bool PlaceOperation(Operation* op, func::FuncOp function, int32_t die) {
    if (auto buffer = llvm::dyn_cast<BufferMetaOpInterface>(op))
      SetOwnMeta(buffer, die);
    if (auto branch = llvm::dyn_cast<IfOp>(op)) {
      func::FuncOp then_function = Callee(op, branch.getThenBranch());
      func::FuncOp else_function = Callee(op, branch.getElseBranch());
      if (!then_function || !else_function ||
          !PlaceFunction(then_function, die) ||
          !PlaceFunction(else_function, die))
        return false;
      MarkControllerAddressable(function, branch.getCondition());
      MarkByCallee(function, op, then_function, 1);
      MarkByCallee(function, op, else_function, 1);
      return true;
    }
    if (auto loop = llvm::dyn_cast<WhileOp>(op)) {
      func::FuncOp cond = Callee(op, loop.getCond());
      func::FuncOp body = Callee(op, loop.getBody());
      if (!cond || !body || !PlaceFunction(cond, die) ||
          !PlaceFunction(body, die))
        return false;
      MarkByCallee(function, op, body, 0);
      return true;
    }
    if (auto call = llvm::dyn_cast<CallOp>(op)) {
      func::FuncOp callee = Callee(op, call.getFunc());
      if (!callee || !PlaceFunction(callee, die)) return false;
      MarkByCallee(function, op, callee, 0);
      return true;
    }
    if (auto launch = llvm::dyn_cast<SingleChipOffloadOp>(op)) {
      func::FuncOp callee = Callee(op, launch.getFunc());
      if (!callee ||
          !PlaceFunction(callee, static_cast<int32_t>(launch.getDieId())))
        return false;
      MarkByCallee(function, op, callee, 0);
      return true;
    }
    if (auto offload = llvm::dyn_cast<XeloOffloadOp>(op)) {
      if (!offload.getHasExtraTraceOutput()) return true;
      OperandRange outputs = offload.getOutputs();
      if (outputs.size() < 2) {
        offload.emitOpError("has an extra trace output but fewer than two ")
            << "outputs";
        return false;
      }
      return SetTensorSource(outputs[outputs.size() - 2],
                             TensorSource::TRACING_SCALAR_CORE) &&
             SetTensorSource(outputs[outputs.size() - 1],
                             TensorSource::TRACING_TILE);
    }
    for (Value operand : op->getOperands())
      MarkControllerAddressable(function, operand);
    return true;
  }

  void MarkControllerAddressable(func::FuncOp function, Value value) {
    NamedAttribute entry =
        BufferMetaAttr::MakeControllerAddressableEntry(true, context_);
    if (auto argument = llvm::dyn_cast<BlockArgument>(value)) {
      if (argument.getOwner()->getParentOp() == function.getOperation())
        SetArgumentEntry(function, argument.getArgNumber(), entry);
      return;
    }
    // Producers without metadata are left alone.
    if (auto producer = llvm::dyn_cast_or_null<BufferMetaOpInterface>(
            value.getDefiningOp()))
      producer.UpdateBufferMeta({entry}, false);
  }

  // Marks the trace buffer `value`, an argument, and the matching operand
  // of the one user of its function, up to "main".
  bool SetTensorSource(Value value, TensorSource source) {
    auto argument = llvm::dyn_cast<BlockArgument>(value);
    auto function =
        argument
            ? llvm::dyn_cast<func::FuncOp>(argument.getOwner()->getParentOp())
            : func::FuncOp();
    if (!function) {
      if (Operation* producer = value.getDefiningOp())
        producer->emitOpError("defines a trace buffer that is not a ")
            << "function argument";
      return false;
    }
    unsigned k = argument.getArgNumber();
    SetArgumentEntry(function, k,
                     BufferMetaAttr::MakeTensorSourceEntry(source, context_));
    std::optional<SymbolTable::UseRange> uses = SymbolTable::getSymbolUses(
        function.getOperation(), &module_.getBodyRegion());
    if (!uses || uses->empty()) return true;
    auto first = uses->begin();
    if (std::next(first) != uses->end()) {
      function.emitOpError("is traced but has more than one use");
      return false;
    }
    Operation* user = first->getUser();
    // A branch's argument k stands for operand k + 1, after the condition.
    unsigned index = llvm::isa<IfOp>(user) ? k + 1 : k;
    if (index >= user->getNumOperands()) {
      user->emitOpError("has no operand for trace argument ") << k;
      return false;
    }
    return SetTensorSource(user->getOperand(index), source);
  }

  ModuleOp module_;
  MLIRContext* context_;
  std::set<std::pair<Operation*, int32_t>> in_progress_;
};

class BufferPlacement : public impl::BufferPlacementPassBase<BufferPlacement> {
 public:
  void runOnOperation() override {
    ModuleOp module = getOperation();
    auto main = module.lookupSymbol<func::FuncOp>("main");
    if (!main) {
      module.emitError("MLIR Module has no main function.");
      return signalPassFailure();
    }
    Placement placement(module);
    if (!placement.PlaceFunction(main, 0)) signalPassFailure();
  }
};

}  // namespace

std::unique_ptr<OperationPass<ModuleOp>> CreateBufferPlacementPass() {
  return std::make_unique<BufferPlacement>();
}

}  // namespace mlir::veltran_graph
