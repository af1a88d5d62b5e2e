// Launch creation on a generated function over 4 dies, at 10,000 and 20,000
// operations: FormDeviceClusters with a 100 us budget over runs of 50
// operations per die (each reading the previous operation of its die), and
// CreateLaunchOpsForClusters with one die cluster per die over operations
// interleaved die by die. Both should grow linearly.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/dies/device_clusters.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/ir/vtl_dialect.h"

namespace mlir::veltran_layer {
namespace {

constexpr int kDies = 4;

// Operation i runs on die die_of(i) and reads the previous operation of its
// die; the last one of each die is returned.
template <typename DieOf>
std::string DieFunction(int count, DieOf die_of) {
  constexpr char kType[] = "tensor<1x16xi8>";
  std::string text =
      absl::StrCat("func.func @main(%a: ", kType, ") -> (", kType, ", ", kType,
                   ", ", kType, ", ", kType, ") {\n");
  std::string last[kDies] = {"%a", "%a", "%a", "%a"};
  for (int i = 0; i < count; ++i) {
    const int die = die_of(i);
    absl::StrAppend(&text, "  %v", i, " = \"test.op\"(", last[die],
                    ") {vtl_device_id = ", die,
                    " : i32, vtl_runtime_in_us = 1.0 : f32} : (", kType,
                    ") -> ", kType, "\n");
    last[die] = absl::StrCat("%v", i);
  }
  absl::StrAppend(&text, "  return ", last[0], ", ", last[1], ", ", last[2],
                  ", ", last[3], " : ", kType, ", ", kType, ", ", kType, ", ",
                  kType, "\n}\n");
  return text;
}

OwningOpRef<ModuleOp> Parse(MLIRContext& context, const std::string& text) {
  context.allowUnregisteredDialects();
  context.loadDialect<VtlDialect, func::FuncDialect>();
  return parseSourceString<ModuleOp>(text, ParserConfig(&context));
}

Block& MainBlock(ModuleOp module) {
  return (*module.getOps<func::FuncOp>().begin()).getBody().front();
}

void BM_FormDeviceClusters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MLIRContext context;
  OwningOpRef<ModuleOp> source = Parse(
      context, DieFunction(count, [](int i) { return (i / 50) % kDies; }));
  if (!source) return state.SkipWithError("the function does not parse");
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = source->clone();
    OpBuilder builder(&context);
    state.ResumeTiming();
    (void)FormDeviceClusters(MainBlock(*module), DeviceType::XELO,
                             /*budget_us=*/100, builder);
    state.PauseTiming();
    if (failed(verify(*module))) state.SkipWithError("the result is invalid");
    module = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_FormDeviceClusters)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_CreateLaunchOpsForClusters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MLIRContext context;
  // Die 3 first, so that every die's operations move ahead of it.
  OwningOpRef<ModuleOp> source =
      Parse(context, DieFunction(count, [](int i) { return 3 - i % kDies; }));
  if (!source) return state.SkipWithError("the function does not parse");
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = source->clone();
    llvm::SmallVector<DieCluster> clusters(kDies);
    for (int die = 0; die < kDies; ++die) clusters[die].die_id = die;
    for (Operation& op : MainBlock(*module).without_terminator()) {
      clusters[op.getAttrOfType<IntegerAttr>(kDeviceIdAttr).getInt()]
          .ops.push_back(&op);
    }
    OpBuilder builder(&context);
    state.ResumeTiming();
    CreateLaunchOpsForClusters(*module, clusters, DeviceType::DIE, builder);
    state.PauseTiming();
    if (failed(verify(*module))) state.SkipWithError("the result is invalid");
    module = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_CreateLaunchOpsForClusters)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
