// The pass vtl-legalize-tfl on an imported 100-operator model, on chains of
// convolutions, each with its own filter and bias constants, and of strided
// slices feeding concatenations, to show that the time grows linearly with
// the chain, and on an imported chain of 100 fully connected layers with
// plain or shuffled weights, and on a 100-operator chain of strided
// slices, concatenations, reshapes and requantizations.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "bench/passes_on_copies.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "tflite/model_builder.h"
#include "tflite/testing/hundred_operator_model.h"

namespace mlir::veltran_layer {
namespace {

// Runs the pass over a fresh copy of `module` per iteration; the copy is
// not timed.
void RunPass(benchmark::State& state, ModuleOp module) {
  // Set up once in the module's own context, before any timing, and used for all the copies.
  PassManager passes(module.getContext());
  passes.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  korvex::bench::TimePassesOnCopies(state, module, passes);
}

void BM_LegalizeHundredOperatorModel(benchmark::State& state) {
  // Without threading the pass runs on the calling thread, the one whose CPU time the benchmark
  // library reports by default.
  MLIRContext context(MLIRContext::Threading::DISABLED);
  // A failed import ends the program at value(), while the chain benchmarks below report it and
  // skip.
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
                    korvex::tflite::HundredOperatorModel(), &context)
                    .value();
  RunPass(state, *module);
}
BENCHMARK(BM_LegalizeHundredOperatorModel)->Unit(benchmark::kMillisecond);

// `length` 1x8x8x8 float convolutions in a chain, each with its own filter
// and bias.
std::string ConvolutionChain(int length) {
  // The leading relu defines %v0, so the loop can name the input of convolution i %v followed by i
  // without a special case for the first.
  std::string text =
      "func.func @chain(%x: tensor<1x8x8x8xf32>) -> tensor<1x8x8x8xf32> {\n"
      "  %v0 = \"tfl.relu\"(%x) : (tensor<1x8x8x8xf32>) -> "
      "tensor<1x8x8x8xf32>\n";
  for (int i = 0; i < length; ++i) {
    // Round 0 writes %f0, %b0 and %v1 = conv(%v0, %f0, %b0). The constants are filled with i, so
    // no two layers hold equal weights. A 3x3 filter with stride 1 and SAME padding keeps the 8x8
    // plane, and its eight output channels let the result feed the next round.
    absl::StrAppend(
        &text, "  %f", i, " = \"tfl.pseudo_const\"() {value = dense<", i,
        ".0> : tensor<8x3x3x8xf32>} : () -> tensor<8x3x3x8xf32>\n", "  %b", i,
        " = \"tfl.pseudo_const\"() {value = dense<", i,
        ".0> : tensor<8xf32>} : () -> tensor<8xf32>\n", "  %v", i + 1,
        " = \"tfl.conv_2d\"(%v", i, ", %f", i, ", %b", i,
        ") {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, "
        "fused_activation_function = \"RELU\", padding = \"SAME\", "
        "stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x8x8x8xf32>, "
        "tensor<8x3x3x8xf32>, tensor<8xf32>) -> tensor<1x8x8x8xf32>\n");
  }
  // The last round defined the value numbered `length`; with no rounds this is the relu's result.
  absl::StrAppend(&text, "  return %v", length, " : tensor<1x8x8x8xf32>\n}\n");
  return text;
}

void BM_LegalizeConvolutionChain(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  MLIRContext context(MLIRContext::Threading::DISABLED);
  // These have to be loaded before parsing, or the parser would reject the operations.
  context.loadDialect<func::FuncDialect, tfl::TflDialect>();
  OwningOpRef<ModuleOp> module =
      parseSourceString<ModuleOp>(ConvolutionChain(length), &context);
  if (!module) {
    state.SkipWithError("the chain does not parse");
    return;
  }
  RunPass(state, *module);
  // Gives the fit its N. One convolution brings two constants with it, so the operation count
  // grows in step with the length.
  state.SetComplexityN(length);
}
BENCHMARK(BM_LegalizeConvolutionChain)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// `length` pairs of a strided slice, taking four of the eight channels of a
// 1x8x8x8 tensor through its own constants, and a concatenation of two
// copies that restores the shape.
std::string SliceConcatenationChain(int length) {
  // Both types carry the same scale, so neither the slice nor the concatenation has to rescale
  // values.
  const std::string type = "tensor<1x8x8x8x!quant.uniform<i8:f32, 0.5>>";
  const std::string half = "tensor<1x8x8x4x!quant.uniform<i8:f32, 0.5>>";
  std::string text =
      absl::StrCat("func.func @chain(%v0: ", type, ") -> ", type, " {\n");
  for (int i = 0; i < length; ++i) {
    // The channel window moves with i but stays four wide: i = 3 takes channels 3 to 6, and the
    // largest start, 4, ends at 8, the channel count. All masks are 0, so begin and end apply as
    // written in each dimension. Joining the half to itself on axis 3 gives 4 + 4 = 8 channels
    // again.
    absl::StrAppend(
        &text, "  %b", i, " = \"tfl.pseudo_const\"() {value = dense<[0, 0, 0, ",
        i % 5, "]> : tensor<4xi32>} : () -> tensor<4xi32>\n", "  %e", i,
        " = \"tfl.pseudo_const\"() {value = dense<[1, 8, 8, ", i % 5 + 4,
        "]> : tensor<4xi32>} : () -> tensor<4xi32>\n", "  %s", i,
        " = \"tfl.pseudo_const\"() {value = dense<1> : tensor<4xi32>} : () "
        "-> tensor<4xi32>\n",
        "  %h", i, " = \"tfl.strided_slice\"(%v", i, ", %b", i, ", %e", i,
        ", %s", i,
        ") {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : "
        "i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (",
        type, ", tensor<4xi32>, tensor<4xi32>, tensor<4xi32>) -> ", half, "\n",
        "  %v", i + 1, " = \"tfl.concatenation\"(%h", i, ", %h", i,
        ") {axis = 3 : i32, fused_activation_function = \"NONE\"} : (", half,
        ", ", half, ") -> ", type, "\n");
  }
  absl::StrAppend(&text, "  return %v", length, " : ", type, "\n}\n");
  return text;
}

void BM_LegalizeSliceConcatenationChain(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  MLIRContext context(MLIRContext::Threading::DISABLED);
  // The quant dialect is needed here, unlike in the float chain, to parse the quantized element
  // types.
  context.loadDialect<func::FuncDialect, tfl::TflDialect,
                      quant::QuantizationDialect>();
  OwningOpRef<ModuleOp> module =
      parseSourceString<ModuleOp>(SliceConcatenationChain(length), &context);
  if (!module) {
    state.SkipWithError("the chain does not parse");
    return;
  }
  RunPass(state, *module);
  // N counts pairs; each adds five operations, three constants among them.
  state.SetComplexityN(length);
}
BENCHMARK(BM_LegalizeSliceConcatenationChain)
    ->Arg(50)
    ->Arg(250)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// 100 uint8 fully connected layers [1, 32] -> [1, 32], each with its own
// weights and int32 bias; shuffled weights add the kernel's second output.
std::string FullyConnectedChain(bool shuffled) {
  namespace schema = korvex::tflite::schema;
  using korvex::tflite::Quantization;
  // The builder's Add calls return tensor indices, and operators refer to their inputs and outputs
  // by these.
  korvex::tflite::ModelBuilder b;
  // A byte q stands for (q - 128) / 128, so the range runs from -1 at 0 to just under 1 at 255.
  // Input and outputs share it, which lets the layers be chained without a requantization between
  // them.
  const Quantization activation = Quantization::PerTensor(1.0f / 128, 128);
  // Holds the index of the tensor that the next layer reads, and after the loop that of the
  // model's output.
  int value = b.AddInput(schema::TensorType::UINT8, {1, 32}, "x", activation);
  for (int i = 0; i < 100; ++i) {
    const std::string name = absl::StrCat("fc", i);
    std::vector<uint8_t> weight_bytes(32 * 32);
    // The cast wraps at 256, so each layer's 1,024 weights repeat the byte values four times,
    // starting at i: in layer 3, byte 0 is 3 and byte 253 is 0.
    for (size_t k = 0; k < weight_bytes.size(); ++k)
      weight_bytes[k] = static_cast<uint8_t>(k + i);
    const int weights =
        b.AddConstant(schema::TensorType::UINT8, {32, 32}, weight_bytes,
                      name + "_w", Quantization::PerTensor(1.0f / 64, 128));
    const std::vector<int32_t> bias_values(32, i);
    // The bias scale is the input scale times the weight scale, 1/128 * 1/64 = 1/8192, with zero
    // point 0, as TensorFlow Lite expects of an int32 bias. Change either scale above and this one
    // has to follow.
    const int bias =
        b.AddInt32Constant({32}, bias_values, name + "_b",
                           Quantization::PerTensor(1.0f / 128 / 64, 0));
    const int output =
        b.AddTensor(schema::TensorType::UINT8, {1, 32}, name, activation);
    // The kernel's real output stays first; the shuffled one is appended after it and no later
    // layer reads it.
    std::vector<int32_t> outputs = {output};
    if (shuffled)
      outputs.push_back(
          b.AddTensor(schema::TensorType::UINT8, {1, 32}, name + "_shuffled"));
    schema::FullyConnectedOptionsT options;
    options.fused_activation_function = schema::ActivationFunctionType::RELU;
    if (shuffled)
      options.weights_format =
          schema::FullyConnectedOptionsWeightsFormat::SHUFFLED4x16INT8;
    schema::BuiltinOptionsUnion u;
    u.Set(std::move(options));
    b.AddOperator(schema::BuiltinOperator::FULLY_CONNECTED,
                  {value, weights, bias}, outputs, std::move(u));
    value = output;
  }
  b.AddOutput(value);
  return b.Build();
}

// Argument 0: plain weights; 1: shuffled.
void BM_LegalizeFullyConnectedChain(benchmark::State& state) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
      FullyConnectedChain(state.range(0) != 0), &context);
  if (!module.ok()) {
    state.SkipWithError("the chain does not import");
    return;
  }
  // The first star reaches into the status wrapper, the second into the owning reference.
  RunPass(state, **module);
}
BENCHMARK(BM_LegalizeFullyConnectedChain)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// 20 groups of five operators, 100 in all: a strided slice taking four of
// the eight channels of a [1, 8, 8, 8] int8 tensor, a concatenation of two
// copies restoring it, a reshape to [1, 8, 64], a requantizing QUANTIZE and
// a reshape back.
std::string SliceReshapeQuantizeChain() {
  namespace schema = korvex::tflite::schema;
  using korvex::tflite::Quantization;
  korvex::tflite::ModelBuilder b;
  // Each index gives a different scale with zero point 0: q(0) is 0.5, q(1) is 1.5. Group i works
  // at q(i) up to its QUANTIZE and at q(i + 1) after it, so the scale changes in every group.
  const auto q = [](int i) { return Quantization::PerTensor(0.5f + i, 0); };
  int value = b.AddInput(schema::TensorType::INT8, {1, 8, 8, 8}, "x", q(0));
  // These five constants are shared by all the groups, since every group slices and reshapes in
  // the same way.
  const int begin = b.AddInt32Constant({4}, {0, 0, 0, 0}, "begin");
  const int end = b.AddInt32Constant({4}, {1, 8, 8, 4}, "end");
  const int strides = b.AddInt32Constant({4}, {1, 1, 1, 1}, "strides");
  const int flat = b.AddInt32Constant({3}, {1, 8, 64}, "flat");
  const int square = b.AddInt32Constant({4}, {1, 8, 8, 8}, "square");
  for (int i = 0; i < 20; ++i) {
    const std::string n = absl::StrCat("g", i);
    const int half =
        b.AddTensor(schema::TensorType::INT8, {1, 8, 8, 4}, n + "_s", q(i));
    // The options keep their defaults, whose masks are 0, so the slice takes channels 0 to 3
    // exactly as begin and end say.
    b.AddOperator(schema::BuiltinOperator::STRIDED_SLICE,
                  {value, begin, end, strides}, {half}, [] {
                    schema::BuiltinOptionsUnion u;
                    u.Set(schema::StridedSliceOptionsT());
                    return u;
                  }());
    const int joined =
        b.AddTensor(schema::TensorType::INT8, {1, 8, 8, 8}, n + "_c", q(i));
    schema::ConcatenationOptionsT concatenation;
    // The schema's default axis is 0, which would join the batches and give [2, 8, 8, 4] instead
    // of the declared shape.
    concatenation.axis = 3;
    schema::BuiltinOptionsUnion cu;
    cu.Set(std::move(concatenation));
    b.AddOperator(schema::BuiltinOperator::CONCATENATION, {half, half},
                  {joined}, std::move(cu));
    // Flattening the last two dimensions keeps the 512 elements: 8 * 8 * 8 = 8 * 64. The scale
    // must stay q(i), because a reshape does not convert values.
    const int flattened =
        b.AddTensor(schema::TensorType::INT8, {1, 8, 64}, n + "_r", q(i));
    b.AddOperator(schema::BuiltinOperator::RESHAPE, {joined, flat},
                  {flattened});
    // The shape is that of the input and only the scale moves, which makes this QUANTIZE a pure
    // requantization.
    const int requantized =
        b.AddTensor(schema::TensorType::INT8, {1, 8, 64}, n + "_q", q(i + 1));
    b.AddOperator(schema::BuiltinOperator::QUANTIZE, {flattened},
                  {requantized});
    // Replaces the group's input only now that the slice has used it. The tensor carries q(i + 1),
    // the scale that the next round expects of its input.
    value =
        b.AddTensor(schema::TensorType::INT8, {1, 8, 8, 8}, n + "_b", q(i + 1));
    b.AddOperator(schema::BuiltinOperator::RESHAPE, {requantized, square},
                  {value});
  }
  b.AddOutput(value);
  return b.Build();
}

void BM_LegalizeSliceReshapeQuantizeChain(benchmark::State& state) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
      SliceReshapeQuantizeChain(), &context);
  if (!module.ok()) {
    state.SkipWithError("the chain does not import");
    return;
  }
  RunPass(state, **module);
  // What the rules left: none of the chain's operators stays tfl.
  OwningOpRef<ModuleOp> copy = (**module).clone();
  // The timed runs worked on copies, so the module still holds the imported operators; the pass
  // runs once more here, outside the timing. If it fails, the counter is not set.
  PassManager passes(&context);
  passes.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  if (failed(passes.run(*copy))) return;
  int left = 0;
  // Counts whatever is left in the tfl dialect, constants included.
  copy->walk([&](Operation* op) {
    if (op->getName().getDialectNamespace() == "tfl") ++left;
  });
  state.counters["tfl_left"] = left;
}
BENCHMARK(BM_LegalizeSliceReshapeQuantizeChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
