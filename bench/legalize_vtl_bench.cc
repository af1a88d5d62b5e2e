// The legalization's two bulk steps: the host conversion of a function
// with many accelerator launches, and the executables' bytes made into
// vtg.const_bytes.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "executable/vts_executable_writer.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/translate/device_function_export.h"
#include "mlir/translate/legalize_vtl_conversion.h"

namespace {

namespace vts = ::korvex::executable::vts;

void LoadDialects(mlir::MLIRContext& context) {
  // Both benchmarks create operations of these dialects, by parsing or through a builder, and a
  // context can do so only once they are loaded.
  context.loadDialect<mlir::veltran_layer::VtlDialect, mlir::func::FuncDialect,
                      mlir::quant::QuantizationDialect,
                      mlir::veltran_graph::VtgDialect,
                      mlir::veltran_graph_tensor::VtgTensorDialect>();
}

// A chain of `launches` accelerator launches over one chunk's buffer.
std::string ChainOfLaunches(int launches) {
  // The symbol name `chunk` is what OneChunkRecord refers to. The value is only a reference here;
  // the resource section at the end of the text supplies the bytes for `blob`.
  std::string text =
      "\"vtg.const_bytes\"() {sym_name = \"chunk\", value = "
      "dense_resource<blob> : tensor<3xi8>} : () -> ()\n"
      "func.func @host(%a: tensor<4xi8>) -> tensor<4xi8> {\n";
  std::string last = "%a";
  for (int i = 0; i < launches; ++i) {
    // Results are named %0, %1 and so on, and each launch takes the result of the one before, so
    // no launch is independent of the rest.
    absl::StrAppend(&text, "  %", i, " = \"vtl.device_launch_func\"(", last,
                    ") {device_type = \"XELO\", instance_id = 0 : i32, "
                    "num_data_parallelisms = 1 : i32, func = @device} : "
                    "(tensor<4xi8>) -> tensor<4xi8>\n");
    last = absl::StrCat("%", i);
  }
  // The device function is declared so that the symbol named by the launches exists in the parsed
  // module.
  absl::StrAppend(
      &text, "  return ", last,
      " : tensor<4xi8>\n}\n"
      "func.func private @device(tensor<4xi8>) -> tensor<4xi8> attributes "
      "{vtl.codegen = \"model_compiler\"}\n"
      "{-#\n  dialect_resources: { builtin: { blob: "
      "\"0x01000000010203\" } }\n#-}\n");
  return text;
}

mlir::veltran_graph::ExecutableInfo OneChunkRecord() {
  vts::VtsExecutableT executable;
  // One input and one output, matching the single operand and result of each launch in the text.
  executable.inputs.push_back(std::make_unique<vts::VtsLinkEntryT>());
  executable.outputs.push_back(std::make_unique<vts::VtsLinkEntryT>());
  executable.outputs.back()->link_address = 16;
  mlir::veltran_graph::ExecutableInfo record;
  // Serialized only after the link entries are filled in, since the bytes reflect the table as it
  // stands at this call.
  record.executable = korvex::executable::WriteVtsExecutable(executable);
  record.instruction_chunks = {"code"};
  // Must equal the sym_name of the vtg.const_bytes in ChainOfLaunches, and stands at the same
  // position as its chunk in the list above.
  record.instruction_symbols = {"chunk"};
  // One output of shape [4]; at one byte per i8 element it takes the 4 bytes given below, in line
  // with tensor<4xi8> in the text.
  record.output_shapes = {{4}};
  record.output_layer_sizes = {4};
  return record;
}

void BM_HostConversionOfLaunches(benchmark::State& state) {
  mlir::MLIRContext context;
  LoadDialects(context);
  const std::string text = ChainOfLaunches(static_cast<int>(state.range(0)));
  const mlir::veltran_graph::ExecutableInfo record = OneChunkRecord();
  for (auto _ : state) {
    state.PauseTiming();
    // Parsed anew each time because the conversion rewrites the module in place. The text and the
    // record are made once, before the loop.
    mlir::OwningOpRef<mlir::ModuleOp> module =
        mlir::parseSourceString<mlir::ModuleOp>(text,
                                                mlir::ParserConfig(&context));
    if (!module) {
      state.SkipWithError("the generated module does not parse");
      break;
    }
    // The declaration has served its purpose after parsing, and the conversion starts from a
    // module with the host function alone.
    module->lookupSymbol("device")->erase();
    // The keys are operation pointers, which belong to this module, so the map cannot be carried
    // over to the next iteration. Each launch gets its own copy of the one record.
    mlir::veltran_graph::ExecutableInfoMap executables;
    module->walk([&](mlir::Operation* op) {
      if (op->getName().getStringRef() == "vtl.device_launch_func")
        executables[op] = {record};
    });
    state.ResumeTiming();
    if (mlir::failed(
            mlir::veltran_graph::ConvertHostToVtg(*module, executables))) {
      state.SkipWithError("the conversion failed");
      break;
    }
    benchmark::DoNotOptimize(module.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HostConversionOfLaunches)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// 64 MiB in buffers of `state.range(0)` bytes.
void BM_ConstBytesOfExecutables(benchmark::State& state) {
  const int64_t total = int64_t{64} << 20;
  const std::string bytes(static_cast<size_t>(state.range(0)), '\x5a');
  // The sizes registered below divide the total evenly: 64 KiB gives 1,024 buffers, 1 MiB gives 64
  // and 16 MiB gives 4. Another size must do so too, or the bytes reported would exceed those
  // made.
  const int64_t count = total / state.range(0);
  for (auto _ : state) {
    // The blobs live as long as their context.
    state.PauseTiming();
    // With a single context for the whole run, each iteration would add another 64 MiB to it.
    auto context = std::make_unique<mlir::MLIRContext>();
    LoadDialects(*context);
    mlir::OwningOpRef<mlir::ModuleOp> module =
        mlir::ModuleOp::create(mlir::UnknownLoc::get(context.get()));
    mlir::OpBuilder builder(context.get());
    builder.setInsertionPointToStart(module->getBody());
    state.ResumeTiming();
    for (int64_t i = 0; i < count; ++i) {
      // The index in the name keeps the symbols distinct within the module: b0, b1 and so on. The
      // same source buffer serves every call.
      mlir::veltran_graph::CreateConstBytes(
          builder, bytes, absl::StrCat("b", i), builder.getUnknownLoc());
    }
    benchmark::DoNotOptimize(module.get());
    state.PauseTiming();
    // The module goes before the context that owns its types and attributes, and both go while the
    // clock is stopped, so freeing the blobs is not measured.
    module = nullptr;
    context.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_ConstBytesOfExecutables)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
