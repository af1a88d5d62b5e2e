// Makes the program process n inputs at once: "main" takes and returns
// every value n times, host operations are cloned per replica, and each
// launch takes and returns all replicas; a XELO launch runs its function n
// times, a die function is rebuilt the same way.

#include <cstdint>
#include <memory>
#include <vector>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/FormatVariadic.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/IRMapping.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/functional_control_flow_ops.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_DATAPARALLELISMPASS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kFailure = "vtl-data-parallelism pass failed.\n";

// Each type `copies` times in a row.
llvm::SmallVector<Type> Replicated(TypeRange types, int32_t copies) {
  llvm::SmallVector<Type> result;
  for (Type type : types) result.append(copies, type);
  return result;
}

class Replicator {
 public:
  Replicator(int32_t copies, SymbolTable& symbols)
      : copies_(copies), symbols_(symbols) {}

  // Rebuilds `function` with every input and result replicated; on success
  // the new function has taken the old one's place at the module's end.
  LogicalResult Replicate(func::FuncOp function) {
    if (!function.getBody().hasOneBlock()) {
      return function.emitError("Function has more than one block");
    }
    // A function that launches itself would be rebuilt without end.
    if (!in_progress_.insert(function.getSymName()).second) {
      return function.emitError("function is launched while it is rebuilt: @")
             << function.getSymName();
    }
    FunctionType type = function.getFunctionType();
    auto replica = func::FuncOp::create(
        function.getLoc(), function.getSymName(),
        FunctionType::get(function.getContext(),
                          Replicated(type.getInputs(), copies_),
                          Replicated(type.getResults(), copies_)));
    LogicalResult built = Build(function, replica);
    in_progress_.erase(function.getSymName());
    if (failed(built)) {
      replica.erase();
      return failure();
    }
    symbols_.erase(function);
    symbols_.insert(replica);
    return success();
  }

 private:
  LogicalResult Build(func::FuncOp function, func::FuncOp replica) {
    Block* entry = replica.addEntryBlock();
    std::vector<IRMapping> maps(copies_);
    for (BlockArgument argument : function.getArguments()) {
      for (int32_t i = 0; i < copies_; ++i) {
        maps[i].map(argument,
                    entry->getArgument(argument.getArgNumber() * copies_ + i));
      }
    }
    OpBuilder builder = OpBuilder::atBlockEnd(entry);
    for (Operation& op : function.front()) {
      if (auto launch = llvm::dyn_cast<DeviceLaunchFuncOp>(op)) {
        if (failed(ReplicateLaunch(launch, maps, builder))) return failure();
      } else if (llvm::isa<FunctionalIfOp, FunctionalWhileOp>(op)) {
        return op.emitError(
            "Failed to clone for data parallelism for IfOp/WhileOp");
      } else if (auto ret = llvm::dyn_cast<func::ReturnOp>(op)) {
        llvm::SmallVector<Value> operands;
        if (failed(Copies(ret, ret->getOperands(), maps, operands))) {
          return ret.emitError("Return value is not mapped to any source");
        }
        builder.create<func::ReturnOp>(ret.getLoc(), operands);
      } else {
        for (int32_t i = 0; i < copies_; ++i) builder.clone(op, maps[i]);
      }
    }
    return success();
  }

  LogicalResult ReplicateLaunch(DeviceLaunchFuncOp launch,
                                std::vector<IRMapping>& maps,
                                OpBuilder& builder) {
    if (launch.getNumDataParallelisms() != 1) {
      return launch.emitError(llvm::formatv(
          "Device launch func op has invalid num_data_parallelisms: {0}",
          launch.getNumDataParallelisms()));
    }
    const bool xelo = launch.getDeviceType() == "XELO";
    if (launch.getDeviceType() == "DIE") {
      auto callee = symbols_.lookup<func::FuncOp>(launch.getFunc());
      if (!callee) {
        return launch.emitError("launched function not found: @")
               << launch.getFunc();
      }
      if (failed(Replicate(callee))) return failure();
    } else if (!xelo) {
      return launch.emitError(
          llvm::formatv("Not supported device type for data parallelim: {0}",
                        launch.getDeviceType()));
    }
    llvm::SmallVector<Value> operands;
    if (failed(Copies(launch, launch->getOperands(), maps, operands))) {
      return launch.emitError("Value is not mapped to any source");
    }
    auto replica = builder.create<DeviceLaunchFuncOp>(
        launch.getLoc(), Replicated(launch->getResultTypes(), copies_),
        operands,
        llvm::ArrayRef<NamedAttribute>{
            builder.getNamedAttr("device_type", launch.getDeviceTypeAttr()),
            builder.getNamedAttr("instance_id", launch.getInstanceIdAttr()),
            builder.getNamedAttr("num_data_parallelisms",
                                 builder.getI32IntegerAttr(xelo ? copies_ : 1)),
            builder.getNamedAttr("func", launch.getFuncAttr())});
    for (OpResult result : launch->getResults()) {
      for (int32_t i = 0; i < copies_; ++i) {
        maps[i].map(result,
                    replica->getResult(result.getResultNumber() * copies_ + i));
      }
    }
    return success();
  }

  // Each value's copies, replica 0 first.
  LogicalResult Copies(Operation* op, ValueRange values,
                       std::vector<IRMapping>& maps,
                       llvm::SmallVector<Value>& copies) {
    for (Value value : values) {
      for (int32_t i = 0; i < copies_; ++i) {
        Value copy = maps[i].lookupOrNull(value);
        if (!copy) return failure();
        copies.push_back(copy);
      }
    }
    return success();
  }

  const int32_t copies_;
  SymbolTable& symbols_;
  llvm::StringSet<> in_progress_;
};

class DataParallelismPass
    : public impl::DataParallelismPassBase<DataParallelismPass> {
 public:
  using DataParallelismPassBase::DataParallelismPassBase;

  void runOnOperation() override {
    if (num_data_parallelisms_ < 2) return;
    ModuleOp module = getOperation();
    auto main = module.lookupSymbol<func::FuncOp>("main");
    if (!main) return;
    SymbolTable symbols(module);
    Replicator replicator(num_data_parallelisms_, symbols);
    if (failed(replicator.Replicate(main))) {
      main.emitError(kFailure);
      signalPassFailure();
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateDataParallelismPass(int32_t num_data_parallelisms) {
  DataParallelismPassOptions options;
  options.num_data_parallelisms_ = num_data_parallelisms;
  return std::make_unique<DataParallelismPass>(options);
}

}  // namespace mlir::veltran_layer
