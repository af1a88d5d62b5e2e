// The MLIR road's two pipelines on the imported 100-operator model: the
// conversion from tfl into vtl and the 26-step lowering, each on a fresh
// copy per iteration; then the drivers around them, import and layer-graph
// translation included.

#include <memory>

#include "bench/passes_on_copies.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "tflite/testing/hundred_operator_model.h"

namespace mlir::veltran_layer {
namespace {

// Each benchmark times one stretch of the tfl-to-vtl road on the same imported model, and setup
// stays outside the timed loop. The two pipeline benchmarks build their pass list once and hand
// it, with an untouched source module, to TimePassesOnCopies. The two driver benchmarks run their
// own loop and stop the clock around copying and teardown. In each, the context is declared before
// the modules made in it, so it is destroyed after them.
void BM_ConversionPipeline(benchmark::State& state) {
  MLIRContext context;
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
                    korvex::tflite::HundredOperatorModel(), &context)
                    .value();
  std::unique_ptr<PassManager> pm = CreatePassManager(&context);
  VtlPipelineOptions options;
  options.entry_function_name = "main";
  if (!AddTflToVtlConversionPasses(options, *pm).ok()) {
    state.SkipWithError("the pipeline was not built");
    return;
  }
  korvex::bench::TimePassesOnCopies(state, *module, *pm);
}
BENCHMARK(BM_ConversionPipeline)->Unit(benchmark::kMillisecond);

void BM_LoweringPipeline(benchmark::State& state) {
  MLIRContext context;
  auto module =
      ConvertTflModelToVtl(korvex::tflite::HundredOperatorModel(), &context);
  if (!module.ok()) {
    state.SkipWithError("the model does not convert");
    return;
  }
  // The mark goes on the source module once, so the copies the passes run on already carry it.
  MarkForCodegen((*module)->lookupSymbol<func::FuncOp>("main"));
  std::unique_ptr<PassManager> pm = CreatePassManager(&context);
  VtlPipelineOptions options;
  // Set before the call below, which builds the passes from this object's own fields.
  options.convert_signed_int_with_rescaling_ops = true;
  options.AddVtlXeloLoweringPasses(*pm);
  korvex::bench::TimePassesOnCopies(state, **module, *pm);
}
BENCHMARK(BM_LoweringPipeline)->Unit(benchmark::kMillisecond);

void BM_ConvertTflModelToVtl(benchmark::State& state) {
  // The model is serialized once, outside the timing. The context is shared too, so types and
  // attributes uniqued by the first conversion are already there for later ones.
  const std::string bytes = korvex::tflite::HundredOperatorModel();
  MLIRContext context;
  for (auto _ : state) {
    auto module = ConvertTflModelToVtl(bytes, &context);
    if (!module.ok()) state.SkipWithError("the model does not convert");
    state.PauseTiming();
    // Assigning an error destroys the converted module while the clock is stopped; left to the end
    // of the loop body, its teardown would be timed.
    module = absl::InternalError("dropped");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConvertTflModelToVtl)->Unit(benchmark::kMillisecond);

void BM_RunVtlXeloLowering(benchmark::State& state) {
  MLIRContext context;
  auto module =
      ConvertTflModelToVtl(korvex::tflite::HundredOperatorModel(), &context);
  if (!module.ok()) {
    state.SkipWithError("the model does not convert");
    return;
  }
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  options.set_model_name("hundred");
  options.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  for (auto _ : state) {
    state.PauseTiming();
    // The lowering works on the module it is given, so each iteration gets its own clone and an
    // empty name mapper, both made off the clock.
    OwningOpRef<ModuleOp> copy = (*module)->clone();
    LayerNameMapper mapper;
    state.ResumeTiming();
    auto graph = RunVtlXeloLowering(nullptr, options, *copy, mapper);
    if (!graph.ok()) state.SkipWithError("the lowering failed");
    state.PauseTiming();
    // The graph is released first, then the module it was made from, both untimed.
    graph = absl::InternalError("dropped");
    copy = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RunVtlXeloLowering)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
