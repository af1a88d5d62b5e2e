// The translation of a lowered layer-dialect function into a layer model:
// a function of 10,000 operations, half of them constants, and the packing
// of one 16 MiB constant.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/translate/constant_data.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translator.h"

namespace mlir::veltran_layer {
namespace {

// Times the translator on two opposite loads: a long function of small operations, and a single
// operation with a large constant. The first gets its function by parsing generated text, the
// second builds its operation in memory. Both load the dialects into a new context first, prepare
// their input outside the timed loop and use that same input in each iteration.
void LoadDialects(MLIRContext& context) {
  context
      .loadDialect<VtlDialect, func::FuncDialect, quant::QuantizationDialect>();
}

// An input, then `count` / 2 pairs of a constant and an addition of it, then
// the output.
std::string ConstantChain(int count) {
  constexpr char kType[] = "tensor<1x4x4x8xf32>";
  std::string text = absl::StrCat("func.func @chain(%arg0: ", kType, ") -> ",
                                  kType, " {\n  %v = \"vtl.input\"(%arg0) : (",
                                  kType, ") -> ", kType, "\n");
  // Carries the newest result from pair to pair. For `count` = 4 the chain is %a0 = %v + %c0, then
  // %a1 = %a0 + %c1, and %a1 goes to the output. The input, the output and the return come on top
  // of `count`.
  std::string value = "%v";
  for (int i = 0; i < count / 2; ++i) {
    absl::StrAppend(&text, "  %c", i,
                    " = \"vtl.const\"() {value = dense<1.0> : ", kType,
                    "} : () -> ", kType, "\n");
    absl::StrAppend(&text, "  %a", i, " = \"vtl.cwise\"(", value, ", %c", i,
                    ") {op_type = \"ADD\", activation_function = "
                    "#vtl.activation_function<{name = \"NONE\"}>} : (",
                    kType, ", ", kType, ") -> ", kType, "\n");
    value = absl::StrCat("%a", i);
  }
  absl::StrAppend(&text, "  %out = \"vtl.output\"(", value, ") : (", kType,
                  ") -> ", kType, "\n  return %out : ", kType, "\n}\n");
  return text;
}

void BM_TranslateFunction(benchmark::State& state) {
  MLIRContext context;
  LoadDialects(context);
  OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
      ConstantChain(static_cast<int>(state.range(0))), ParserConfig(&context));
  if (!module) {
    state.SkipWithError("the generated function does not parse");
    return;
  }
  // The generated text holds exactly one function, so the first is the one wanted. It is a handle
  // to an operation that `module` owns, so `module` must outlive it.
  func::FuncOp function = *module->getOps<func::FuncOp>().begin();
  for (auto _ : state) {
    // A new mapper for each translation, so that none starts with names left from the one before.
    LayerNameMapper mapper;
    absl::StatusOr<korvex::model::ModelProto> model =
        TranslateFunctionToModelProto(function, "chain", mapper);
    if (!model.ok()) state.SkipWithError(model.status().ToString().c_str());
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TranslateFunction)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PackConstant(benchmark::State& state) {
  MLIRContext context;
  LoadDialects(context);
  const int64_t bytes = state.range(0);
  // The shape follows from `bytes`: for 16 MiB the third dimension is 16,777,216 / 16,384 = 1,024,
  // and 1 x 1,024 x 1,024 x 4 floats of four bytes are 16 MiB again. `bytes` must be a multiple of
  // 16,384, or the division rounds down and the type no longer matches the buffer.
  auto type = RankedTensorType::get({1, 1024, bytes / (1024 * 16), 4},
                                    Float32Type::get(&context));
  std::vector<char> data(bytes);
  // The low byte of i * 7 takes all 256 values before it repeats, so neighbouring floats differ
  // and the constant is not one repeated element.
  for (int64_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7);
  OpBuilder builder(&context);
  OperationState op_state(builder.getUnknownLoc(), "vtl.parameter");
  op_state.addAttribute("value", DenseElementsAttr::getFromRawBuffer(
                                     type, llvm::ArrayRef<char>(data)));
  op_state.addTypes(type);
  Operation* op = Operation::create(op_state);
  for (auto _ : state) {
    absl::StatusOr<std::string> packed = TranslateConstantValue(op);
    if (!packed.ok()) state.SkipWithError(packed.status().ToString().c_str());
    benchmark::DoNotOptimize(packed);
  }
  // The operation was created outside any block, so no parent frees it. It has to go before
  // `context`, which holds its type and attributes.
  op->destroy();
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PackConstant)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
