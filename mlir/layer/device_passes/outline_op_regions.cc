// Moves the body of every device launch, and the regions of every choice
// and loop outside accelerator launches, into private functions called by
// their functional forms, so that the module becomes flat functions.

#include <memory>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/functional_control_flow_ops.h"
#include "mlir/layer/ir/region_control_flow_ops.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_OUTLINEOPREGIONSPASS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

using ValueList = llvm::SetVector<Value>;

// Adds the values `region` uses that are defined around `op`, in the order
// a post-order walk meets them.
void CollectOutsideValues(Operation* op, Region& region, ValueList& values) {
  Region* around = op->getParentRegion();
  region.walk([&](Operation* inner) {
    for (Value operand : inner->getOperands()) {
      if (operand.getParentRegion()->isAncestor(around)) values.insert(operand);
    }
  });
}

// A private function whose body is the first block of `region`, with
// `values` as its arguments; the terminator becomes a return that hands
// back its operands and then the last `pass_through` arguments.
func::FuncOp OutlineRegionToFunction(llvm::StringRef name,
                                     TypeRange result_types,
                                     llvm::ArrayRef<Value> values,
                                     Region& region, Location location,
                                     OpBuilder& builder,
                                     unsigned pass_through) {
  llvm::SmallVector<Type> input_types;
  for (Value value : values) input_types.push_back(value.getType());
  auto function = func::FuncOp::create(
      location, name, builder.getFunctionType(input_types, result_types));
  Block* entry = function.addEntryBlock();
  // Through the region's own operands: an outside value may have many
  // uses elsewhere.
  llvm::DenseMap<Value, Value> arguments;
  for (auto [index, argument] : llvm::enumerate(entry->getArguments())) {
    arguments.try_emplace(values[index], argument);
  }
  region.walk([&](Operation* op) {
    for (OpOperand& operand : op->getOpOperands()) {
      auto found = arguments.find(operand.get());
      if (found != arguments.end()) operand.set(found->second);
    }
  });
  entry->getOperations().splice(entry->end(), region.front().getOperations());
  Operation* terminator = &entry->back();
  llvm::SmallVector<Value> returned(terminator->getOperands());
  for (BlockArgument argument : entry->getArguments().take_back(pass_through)) {
    returned.push_back(argument);
  }
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPoint(terminator);
  builder.create<func::ReturnOp>(terminator->getLoc(), returned);
  terminator->erase();
  function.setPrivate();
  return function;
}

class Outliner {
 public:
  Outliner(ModuleOp module) : symbols_(module), builder_(module.getContext()) {}

  void Outline(DeviceLaunchOp launch) {
    ValueList values;
    CollectOutsideValues(launch, launch.getBody(), values);
    std::string base = (launch.getDeviceType() +
                        llvm::Twine(launch.getInstanceId()) + "OffloadFunc")
                           .str();
    func::FuncOp function = Add(OutlineRegionToFunction(
        names_.GetUniqueName(base), launch->getResultTypes(),
        values.getArrayRef(), launch.getBody(), launch.getLoc(), builder_, 0));
    if (launch.getDeviceType() == "XELO") MarkForCodegen(function);

    builder_.setInsertionPoint(launch);
    auto call = builder_.create<DeviceLaunchFuncOp>(
        launch.getLoc(), function.getResultTypes(), values.getArrayRef(),
        llvm::ArrayRef<NamedAttribute>{
            builder_.getNamedAttr("device_type", launch.getDeviceTypeAttr()),
            builder_.getNamedAttr("instance_id", launch.getInstanceIdAttr()),
            builder_.getNamedAttr("num_data_parallelisms",
                                  builder_.getI32IntegerAttr(1)),
            builder_.getNamedAttr("func", FlatSymbolRefAttr::get(function))});
    launch->replaceAllUsesWith(call);
    launch.erase();
  }

  void Outline(IfOp choice) {
    ValueList values;
    CollectOutsideValues(choice, choice.getThenBranch(), values);
    CollectOutsideValues(choice, choice.getElseBranch(), values);
    const std::string base = names_.GetUniqueName(choice.getOperation()).str();
    func::FuncOp then_function = Add(OutlineRegionToFunction(
        names_.GetUniqueName(base + "_then"), choice->getResultTypes(),
        values.getArrayRef(), choice.getThenBranch(), choice.getLoc(), builder_,
        0));
    func::FuncOp else_function = Add(OutlineRegionToFunction(
        names_.GetUniqueName(base + "_else"), choice->getResultTypes(),
        values.getArrayRef(), choice.getElseBranch(), choice.getLoc(), builder_,
        0));

    OpBuilder::InsertionGuard guard(builder_);
    builder_.setInsertionPoint(choice);
    llvm::SmallVector<Value> operands{choice.getCondition()};
    operands.append(values.begin(), values.end());
    auto call = builder_.create<FunctionalIfOp>(
        choice.getLoc(), then_function.getResultTypes(), operands,
        llvm::ArrayRef<NamedAttribute>{
            builder_.getNamedAttr("then_branch",
                                  FlatSymbolRefAttr::get(then_function)),
            builder_.getNamedAttr("else_branch",
                                  FlatSymbolRefAttr::get(else_function))});
    choice->replaceAllUsesWith(call);
    choice.erase();
  }

  void Outline(WhileOp loop) {
    ValueList outside;
    CollectOutsideValues(loop, loop.getCond(), outside);
    CollectOutsideValues(loop, loop.getBody(), outside);
    const std::string base = names_.GetUniqueName(loop.getOperation()).str();

    Block& cond_block = loop.getCond().front();
    llvm::SmallVector<Value> cond_values(cond_block.getArguments());
    cond_values.append(outside.begin(), outside.end());
    llvm::SmallVector<Type> cond_results(
        cond_block.getTerminator()->getOperandTypes());
    func::FuncOp cond_function = Add(OutlineRegionToFunction(
        names_.GetUniqueName(base + "_cond"), cond_results, cond_values,
        loop.getCond(), loop.getLoc(), builder_, 0));

    Block& body_block = loop.getBody().front();
    llvm::SmallVector<Value> body_values(body_block.getArguments());
    body_values.append(outside.begin(), outside.end());
    llvm::SmallVector<Type> body_results(
        body_block.getTerminator()->getOperandTypes());
    for (Value value : outside) body_results.push_back(value.getType());
    func::FuncOp body_function = Add(OutlineRegionToFunction(
        names_.GetUniqueName(base + "_body"), body_results, body_values,
        loop.getBody(), loop.getLoc(), builder_, outside.size()));

    OpBuilder::InsertionGuard guard(builder_);
    builder_.setInsertionPoint(loop);
    llvm::SmallVector<Value> operands(loop->getOperands());
    operands.append(outside.begin(), outside.end());
    auto call = builder_.create<FunctionalWhileOp>(
        loop.getLoc(), body_function.getResultTypes(), operands,
        llvm::ArrayRef<NamedAttribute>{
            builder_.getNamedAttr("cond",
                                  FlatSymbolRefAttr::get(cond_function)),
            builder_.getNamedAttr("body",
                                  FlatSymbolRefAttr::get(body_function))});
    for (unsigned i = 0; i < loop->getNumResults(); ++i) {
      loop->getResult(i).replaceAllUsesWith(call->getResult(i));
    }
    loop.erase();
  }

 private:
  // The symbol table renames a function whose name is taken.
  func::FuncOp Add(func::FuncOp function) {
    symbols_.insert(function);
    return function;
  }

  SymbolTable symbols_;
  OpOrArgLocNameMapper names_;
  OpBuilder builder_;
};

bool InsideXeloLaunch(Operation* op) {
  auto launch = op->getParentOfType<DeviceLaunchOp>();
  return launch && launch.getDeviceType() == "XELO";
}

class OutlineOpRegionsPass
    : public impl::OutlineOpRegionsPassBase<OutlineOpRegionsPass> {
 public:
  void runOnOperation() override {
    ModuleOp module = getOperation();
    Outliner outliner(module);
    // Listed first: the functions made here are not walked again, so a
    // loop that came out of an accelerator launch keeps its regions.
    std::vector<Operation*> ops;
    module.walk([&](Operation* op) {
      if (llvm::isa<DeviceLaunchOp, IfOp, WhileOp>(op)) ops.push_back(op);
    });
    for (Operation* op : ops) {
      if (InsideXeloLaunch(op)) continue;
      if (auto launch = llvm::dyn_cast<DeviceLaunchOp>(op)) {
        outliner.Outline(launch);
      } else if (auto choice = llvm::dyn_cast<IfOp>(op)) {
        outliner.Outline(choice);
      } else {
        outliner.Outline(llvm::cast<WhileOp>(op));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateOutlineOpRegionsPass() {
  return std::make_unique<OutlineOpRegionsPass>();
}

}  // namespace mlir::veltran_layer
