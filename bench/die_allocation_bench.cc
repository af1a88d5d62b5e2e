// Cost-balanced die allocation (ModelPartitioning::Run) over a chain of
// 10,000 and 20,000 costed operations on 4 dies: the model cost, the
// heap-driven allocation, the segments and the die launches. It should grow
// linearly.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "config/chip_config.pb.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/dies/cost_balanced_allocation.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/utils/op_or_arg_name_mapper.h"

namespace mlir::veltran_layer {
namespace {

// Used both as the upper limit on dies given to the partitioner and as the exact number of
// segments expected back.
constexpr int kDies = 4;

// Naming the argument %v0 lets operation i read %v(i - 1) with no special case for the first, and
// makes %v(count) the value to return.
std::string Chain(int count) {
  constexpr char kType[] = "tensor<1x16xi8>";
  std::string text =
      absl::StrCat("func.func @main(%v0: ", kType, ") -> ", kType, " {\n");
  for (int i = 1; i <= count; ++i) {
    // The three costs cycle with periods 7, 13 and 5, so the combination repeats only every 455
    // operations. Operation 7, for example, gets 1000 MACs, 107 parameter bytes and 3.0 us. Each
    // operation also has a location name of its own.
    absl::StrAppend(&text, "  %v", i, " = \"test.op\"(%v", i - 1,
                    ") {vtl_num_macs = ", 1000 + i % 7,
                    " : i32, vtl_parameter_size_bytes = ", 100 + i % 13,
                    " : i32, vtl_runtime_in_us = ", 1 + i % 5, ".0 : f32} : (",
                    kType, ") -> ", kType, " loc(\"op", i, "\")\n");
  }
  absl::StrAppend(&text, "  return %v", count, " : ", kType, "\n}\n");
  return text;
}

void BM_ModelPartitioning(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MLIRContext context;
  // "test.op" belongs to no loaded dialect, so parsing would fail without this.
  context.allowUnregisteredDialects();
  context.loadDialect<VtlDialect, func::FuncDialect>();
  OwningOpRef<ModuleOp> source =
      parseSourceString<ModuleOp>(Chain(count), ParserConfig(&context));
  if (!source) return state.SkipWithError("the chain does not parse");
  const korvex::ChipConfig config;
  MlirCompileOptions options;
  options.set_model_name("chain");
  options.set_max_num_dies(kDies);
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = source->clone();
    // The keys are pointers into this iteration's clone, so the map has to be rebuilt for every
    // clone. The return is left out.
    OperationInfoMap map;
    for (Operation& op : (*module->getOps<func::FuncOp>().begin())
                             .getBody()
                             .front()
                             .without_terminator()) {
      map[&op] = OperationInfo{0, kXeloDeviceKind};
    }
    OpOrArgLocNameMapper names;
    state.ResumeTiming();
    // Construction is timed together with Run; the clone, the map and the name mapper are prepared
    // before the clock restarts.
    ModelPartitioning partitioning(config, map, names, *module, options);
    absl::StatusOr<DiePartition> partition = partitioning.Run();
    state.PauseTiming();
    // The status is tested first because reading the value of a failed result would abort.
    if (!partition.ok() || partition->segments_size() != kDies) {
      state.SkipWithError("the chain is not split over every die");
    }
    module = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_ModelPartitioning)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
