// The graph flatbuffer of a generated placed module: "main" with 10,000
// operations, 100 of them accelerator calls, translated into "VTS0" bytes,
// and those bytes verified.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/vts/graph_translator.h"
#include "mlir/vts/graph_verifier.h"

namespace mlir::veltran_graph {
namespace {

constexpr int kOperations = 10000;
// Should divide kOperations evenly: 10000 / 100 puts a call at every 100th step, 100 in all, while
// 300 would give a step of 33 and 303 calls.
constexpr int kOffloads = 100;

// Every 100th operation an accelerator call on the last buffer, the others
// additions into fresh variables.
std::string PlacedModule() {
  // The attribute aliases and the "code" constant come before main, whose body refers to them as
  // #dram and @code. %v0, the argument, is the buffer that step 1 reads.
  std::string text =
      "#caller = #vtg.buffer_meta<{type = \"CALLER_SPECIFIED\"}>\n"
      "#dram = #vtg.buffer_meta<{type = \"DEVICE_DRAM\", die_index = 0 : "
      "i32}>\n"
      "\"vtg.const_bytes\"() {sym_name = \"code\", value = "
      "dense_resource<code_blob> : tensor<3xi8>} : () -> ()\n"
      "func.func @main(%v0: memref<1x16xi8> {vtg.buffer_meta = #caller}) {\n";
  constexpr char kType[] = "memref<1x16xi8>";
  for (int i = 1; i <= kOperations; ++i) {
    // The variable is declared before the operation that takes it as its output operand. Step i
    // reads %v(i-1) and fills %v(i), so the whole function is one dependency chain.
    absl::StrAppend(&text, "  %v", i,
                    " = \"vtg.variable\"() {buffer_meta = ", "#dram} : () -> ",
                    kType, "\n");
    if (i % (kOperations / kOffloads) == 0) {
      // operandSegmentSizes splits the two operands into one input and one output, in step with
      // the single entry in each link address array.
      absl::StrAppend(
          &text, "  \"vtg.xelo_offload\"(%v", i - 1, ", %v", i,
          ") {stand_alone = {instructions = [@code], input_link_address_array "
          "= [0 : i32], output_link_address_array = [64 : i32], "
          "scratch_size_bytes = 256 : i32, scratch_link_address = 128 : i32}, "
          "operandSegmentSizes = array<i32: 1, 1>} : (",
          kType, ", ", kType, ") -> ()\n");
    } else {
      // The previous buffer serves as both addends: step 5 is an add on %v4, %v4 and %v5.
      absl::StrAppend(&text, "  \"vtg.add\"(%v", i - 1, ", %v", i - 1, ", %v",
                      i, ") : (", kType, ", ", kType, ", ", kType, ") -> ()\n");
    }
  }
  // Closes main, then appends the resource section at file level. Its key must stay code_blob, the
  // name that the dense_resource of the "code" constant looks up.
  absl::StrAppend(&text,
                  "  return\n}\n{-#\n  dialect_resources: { builtin: { "
                  "code_blob: \"0x01000000010203\" } }\n#-}\n");
  return text;
}

// Parses the generated text once and keeps the module with its context, so the benchmarks can do
// this setup outside their timed loops.
class GraphFlatbufferFixture {
 public:
  GraphFlatbufferFixture() {
    context_.loadDialect<VtgDialect, func::FuncDialect,
                         quant::QuantizationDialect>();
    // A parse failure leaves module_ null. module() then hands out a null ModuleOp, which each
    // benchmark tests for before its loop.
    module_ = parseSourceString<ModuleOp>(PlacedModule(), &context_);
  }
  ModuleOp module() { return module_ ? *module_ : ModuleOp(); }

 private:
  // Declared before module_ so that it is destroyed after it; the module's operations, types and
  // attributes live in this context.
  MLIRContext context_;
  OwningOpRef<ModuleOp> module_;
};

void BM_TranslateVtgToFlatbuffer(benchmark::State& state) {
  GraphFlatbufferFixture fixture;
  if (!fixture.module())
    return state.SkipWithError("the module does not parse");
  for (auto _ : state) {
    absl::StatusOr<std::string> bytes =
        TranslateVtgToFlatbuffer(fixture.module(), "korvex");
    if (!bytes.ok()) return state.SkipWithError("the translation failed");
    benchmark::DoNotOptimize(bytes->data());
  }
  // Counts additions and accelerator calls only; the 10,000 variable declarations are translated
  // too but are not counted as items.
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_TranslateVtgToFlatbuffer)->Unit(benchmark::kMillisecond);

void BM_VerifyGraphBuffer(benchmark::State& state) {
  GraphFlatbufferFixture fixture;
  if (!fixture.module())
    return state.SkipWithError("the module does not parse");
  // Translated once, ahead of the loop, so only the verification is timed. The verifier gets the
  // same module the bytes were made from.
  absl::StatusOr<std::string> bytes =
      TranslateVtgToFlatbuffer(fixture.module(), "korvex");
  if (!bytes.ok()) return state.SkipWithError("the translation failed");
  for (auto _ : state) {
    absl::Status verified =
        VerifyGraphBuffer(reinterpret_cast<const uint8_t*>(bytes->data()),
                          bytes->size(), fixture.module());
    if (!verified.ok()) return state.SkipWithError("the bytes do not verify");
  }
  state.SetBytesProcessed(state.iterations() * bytes->size());
}
BENCHMARK(BM_VerifyGraphBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mlir::veltran_graph
