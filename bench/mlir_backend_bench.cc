// The MLIR road's back end, RunMlirBackend, on a fresh copy per iteration:
// - the converted 100-operator model, costs off (one die) and on (two dies:
//   every accelerator operation is costed alone before die allocation);
// - its graph half alone: a host "main" already launching a fully-connected
//   device function 100 times in a chain, each launch compiled through the
//   layer back end and the whole legalized, placed and translated.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/mlir_backend.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "tflite/testing/hundred_operator_model.h"

namespace mlir::veltran_layer {
namespace {

constexpr char kType[] = "tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>";

std::string HundredLaunches() {
  std::string text =
      absl::StrCat("func.func @main(%a: ", kType, ") -> ", kType, " {\n");
  std::string last = "%a";
  for (int i = 0; i < 100; ++i) {
    absl::StrAppend(&text, "  %", i, " = \"vtl.device_launch_func\"(", last,
                    ") {device_type = \"XELO\", instance_id = 0 : i32, "
                    "num_data_parallelisms = 1 : i32, func = @device} : (",
                    kType, ") -> ", kType, "\n");
    last = absl::StrCat("%", i);
  }
  absl::StrAppend(
      &text, "  return ", last, " : ", kType, "\n}\n",
      "func.func @device(%in: ", kType, ") -> ", kType,
      " attributes {vtl.codegen = \"model_compiler\"} {\n"
      "  %x = \"vtl.input\"(%in) : (",
      kType, ") -> ", kType,
      " loc(\"x\")\n"
      "  %w = \"vtl.parameter\"() {value = dense<3> : tensor<4x1x1x4xi8>} : "
      "() -> tensor<4x1x1x4x!quant.uniform<u8:f32, 0.125:128>> loc(\"w\")\n"
      "  %b = \"vtl.bias_parameter\"() {value = dense<1> : tensor<4xi32>} : "
      "() -> tensor<4x!quant.uniform<i32:f32, 0.0625>> loc(\"b\")\n"
      "  %fc = \"vtl.fully_connected\"(%x, %w, %b) {activation_function = "
      "\"NONE\", cell_operation = \"MAC\"} : (",
      kType,
      ", tensor<4x1x1x4x!quant.uniform<u8:f32, 0.125:128>>, "
      "tensor<4x!quant.uniform<i32:f32, 0.0625>>) -> ",
      kType, " loc(\"fc\")\n  %o = \"vtl.output\"(%fc) : (", kType, ") -> ",
      kType, " loc(\"o\")\n  return %o : ", kType, "\n}\n");
  return text;
}

// The whole back end, or with `graph_only` its graph half (RunVtgPipeline):
// a module already launched and lowered needs no die allocation.
void RunBackend(benchmark::State& state, ModuleOp source, int max_num_dies,
                bool graph_only = false) {
  const korvex::ChipConfig chip =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  options.set_compiler_option_1(true);
  options.set_prefix("");
  options.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_FLOAT16);
  options.set_max_num_dies(max_num_dies);
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = source.clone();
    MlirBackendContext backend;
    backend.config = &chip;
    backend.compiler_options = &options;
    backend.module = *module;
    state.ResumeTiming();
    const absl::Status status =
        graph_only ? RunVtgPipeline(backend) : RunMlirBackend(backend);
    if (!status.ok()) {
      state.SkipWithError(std::string(status.message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(backend.output.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

// The argument is the die count: 1 without costs, 2 with them.
void BM_RunMlirBackendOnHundredOperatorModel(benchmark::State& state) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  absl::StatusOr<OwningOpRef<ModuleOp>> module =
      ConvertTflModelToVtl(korvex::tflite::HundredOperatorModel(), &context);
  if (!module.ok()) return state.SkipWithError("the model does not convert");
  RunBackend(state, **module, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RunMlirBackendOnHundredOperatorModel)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

void BM_RunMlirBackendOnHundredLaunches(benchmark::State& state) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  context.loadDialect<VtlDialect, func::FuncDialect, quant::QuantizationDialect,
                      veltran_graph::VtgDialect>();
  OwningOpRef<ModuleOp> source =
      parseSourceString<ModuleOp>(HundredLaunches(), ParserConfig(&context));
  if (!source) return state.SkipWithError("the module does not parse");
  RunBackend(state, *source, 1, /*graph_only=*/true);
}
BENCHMARK(BM_RunMlirBackendOnHundredLaunches)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
