// Makes room for the trace data accelerator programs write: every launch
// gets a scalar and a tile trace buffer as two more results, and "main"
// returns them as "scalar_trace_output" and "tile_trace_output".

#include <cstdint>
#include <memory>
#include <string>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/FormatVariadic.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/utils/entry_function_names.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_ADDTRACEOUTPUTPASS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kFailure = "vtl-add-trace-output pass failed.\n";
constexpr llvm::StringLiteral kTraceAttr = "has_extra_trace_output";

// The scalar-memory buffer, then the narrow-memory one: four bytes a row.
llvm::SmallVector<Type, 2> TraceBufferTypes(MLIRContext* context,
                                            int32_t scalar_rows,
                                            int32_t narrow_rows) {
  auto bytes = IntegerType::get(context, 8, IntegerType::Unsigned);
  auto buffer = [&](int32_t rows) -> Type {
    return RankedTensorType::get({1, 1, 1, 4 * static_cast<int64_t>(rows)},
                                 bytes);
  };
  return {buffer(scalar_rows), buffer(narrow_rows)};
}

class TraceAdder {
 public:
  TraceAdder(ModuleOp module, int32_t scalar_rows, int32_t narrow_rows)
      : module_(module),
        trace_types_(
            TraceBufferTypes(module.getContext(), scalar_rows, narrow_rows)) {}

  // Widens `function` and its one launch; a die launch after its callee.
  LogicalResult AddTraceOutputs(func::FuncOp function) {
    // The function gains two results, its return the two of each launch:
    // only one launch keeps the two in step.
    Block& entry = function.front();
    const auto launches = llvm::range_size(entry.getOps<DeviceLaunchFuncOp>());
    if (launches != 1) {
      return function.emitError(llvm::formatv(
          "expected one device launch in the entry block, found {0}",
          launches));
    }
    if (!in_progress_.insert(function.getSymName()).second) {
      return function.emitError("function is launched while it is traced: @")
             << function.getSymName();
    }
    LogicalResult result = Rewrite(function);
    in_progress_.erase(function.getSymName());
    return result;
  }

 private:
  LogicalResult Rewrite(func::FuncOp function) {
    FunctionType type = function.getFunctionType();
    llvm::SmallVector<Type> results(type.getResults());
    results.append(trace_types_.begin(), trace_types_.end());
    function.setType(
        FunctionType::get(function.getContext(), type.getInputs(), results));
    function->setAttr(kTraceAttr, UnitAttr::get(function.getContext()));

    OpBuilder builder(function.getContext());
    llvm::SmallVector<Value> traces;
    for (Operation& op : llvm::make_early_inc_range(function.front())) {
      builder.setInsertionPoint(&op);
      if (auto launch = llvm::dyn_cast<DeviceLaunchFuncOp>(op)) {
        if (failed(RewriteLaunch(launch, builder, traces))) return failure();
      } else if (auto ret = llvm::dyn_cast<func::ReturnOp>(op)) {
        llvm::SmallVector<Value> operands(ret->getOperands());
        operands.append(traces.begin(), traces.end());
        builder.create<func::ReturnOp>(ret.getLoc(), operands);
        ret.erase();
      }
    }
    return success();
  }

  LogicalResult RewriteLaunch(DeviceLaunchFuncOp launch, OpBuilder& builder,
                              llvm::SmallVector<Value>& traces) {
    const bool xelo = launch.getDeviceType() == "XELO";
    if (launch.getDeviceType() == "DIE") {
      auto callee = module_.lookupSymbol<func::FuncOp>(launch.getFuncAttr());
      if (!callee || callee.isDeclaration()) {
        return launch.emitError("launched function not found: @")
               << launch.getFunc();
      }
      if (failed(AddTraceOutputs(callee))) return failure();
    } else if (!xelo) {
      return launch.emitError(
          llvm::formatv("Unsupported device type for add trace output: {0}",
                        launch.getDeviceType()));
    }
    llvm::SmallVector<Type> results(launch->getResultTypes());
    results.append(trace_types_.begin(), trace_types_.end());
    llvm::SmallVector<NamedAttribute> attributes{
        builder.getNamedAttr("device_type", launch.getDeviceTypeAttr()),
        builder.getNamedAttr("instance_id", launch.getInstanceIdAttr()),
        builder.getNamedAttr("num_data_parallelisms",
                             builder.getI32IntegerAttr(1)),
        builder.getNamedAttr("func", launch.getFuncAttr())};
    if (xelo) {
      attributes.push_back(
          builder.getNamedAttr(kTraceAttr, builder.getUnitAttr()));
    }
    auto widened = builder.create<DeviceLaunchFuncOp>(
        launch.getLoc(), results, launch->getOperands(), attributes);
    for (OpResult result : launch->getResults()) {
      result.replaceAllUsesWith(widened->getResult(result.getResultNumber()));
    }
    if (widened->getNumResults() < 2) {
      return widened.emitError("Two trace bufffers are expected.");
    }
    traces.push_back(widened->getResult(widened->getNumResults() - 2));
    traces.push_back(widened->getResult(widened->getNumResults() - 1));
    launch.erase();
    return success();
  }

  ModuleOp module_;
  llvm::SmallVector<Type, 2> trace_types_;
  llvm::StringSet<> in_progress_;
};

// Whether the names of "main" can be extended: a "tf.entry_function"
// dictionary must hold both name lists.
bool HasEntryNameLists(func::FuncOp main) {
  auto entry = main->getAttrOfType<DictionaryAttr>(kEntryFunctionAttr);
  return !entry || (entry.getAs<StringAttr>(kEntryFunctionInputs) &&
                    entry.getAs<StringAttr>(kEntryFunctionOutputs));
}

class AddTraceOutputPass
    : public impl::AddTraceOutputPassBase<AddTraceOutputPass> {
 public:
  using AddTraceOutputPassBase::AddTraceOutputPassBase;

  void runOnOperation() override {
    if (scalar_rows_ == 0 && narrow_rows_ == 0) return;
    ModuleOp module = getOperation();
    auto main = module.lookupSymbol<func::FuncOp>("main");
    if (!main || main.isDeclaration()) {
      module.emitOpError("MLIR Module has no main function.");
      return signalPassFailure();
    }
    if (scalar_rows_ < 0 || narrow_rows_ < 0) {
      module.emitOpError("trace rows must not be negative");
      return signalPassFailure();
    }
    if (!HasEntryNameLists(main)) {
      main.emitError(
          "tf.entry_function needs both its \"inputs\" and \"outputs\" names");
      return signalPassFailure();
    }
    TraceAdder adder(module, scalar_rows_, narrow_rows_);
    if (failed(adder.AddTraceOutputs(main))) {
      main.emitError(kFailure);
      signalPassFailure();
    }
    AppendEntryFunctionNames(main, {},
                             {"scalar_trace_output,tile_trace_output"});
  }
};

}  // namespace

std::unique_ptr<Pass> CreateAddTraceOutputPass(int32_t scalar_rows,
                                               int32_t narrow_rows) {
  AddTraceOutputPassOptions options;
  options.scalar_rows_ = scalar_rows;
  options.narrow_rows_ = narrow_rows;
  return std::make_unique<AddTraceOutputPass>(options);
}

}  // namespace mlir::veltran_layer
