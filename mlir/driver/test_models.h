/*
 * Supplies both sides of a pass-order comparison and the input it runs on. ConvolutionAddModel
 * serializes a tiny quantized graph, PassesPrintedAfter reduces captured dump text to a list of
 * pass arguments, and the two step lists are what that list must equal. The step lists follow the
 * order in which the pipeline builders add their passes, so adding, dropping or moving a pass
 * there means editing the matching list here.
 */
#ifndef KORVEX_MLIR_DRIVER_TEST_MODELS_H_
#define KORVEX_MLIR_DRIVER_TEST_MODELS_H_

// For this folder's tests: a small model both pipelines take whole, and
// the pass arguments printed in "IR Dump After" headers.

#include <cstdint>
#include <string>
#include <vector>

#include "tflite/model_builder.h"

namespace mlir::veltran_layer::testing {

// An int8 1x1 convolution and a residual add.
inline std::string ConvolutionAddModel() {
  namespace schema = korvex::tflite::schema;
  using korvex::tflite::Quantization;
  korvex::tflite::ModelBuilder builder;
  // Input, convolution result and sum share this quantization, where a stored q stands for 0.05 *
  // (q + 3).
  const auto q = Quantization::PerTensor(0.05f, -3);
  const int input =
      builder.AddInput(schema::TensorType::INT8, {1, 4, 4, 8}, "input", q);
  const int filter =
      builder.AddConstant(schema::TensorType::INT8, {8, 1, 1, 8},
                          std::vector<uint8_t>(64, 3), "filter",
                          Quantization::PerAxis(std::vector<float>(8, 0.01f),
                                                std::vector<int64_t>(8, 0), 0));
  // The bias scale is the input scale times the filter scale, 0.05 * 0.01 = 0.0005, as TensorFlow
  // Lite requires of a quantized convolution. Changing either of those means changing this one
  // too.
  const int bias = builder.AddInt32Constant(
      {8}, std::vector<int32_t>(8, 100), "bias",
      Quantization::PerAxis(std::vector<float>(8, 0.0005f),
                            std::vector<int64_t>(8, 0), 0));
  const int conv =
      builder.AddTensor(schema::TensorType::INT8, {1, 4, 4, 8}, "conv", q);
  builder.AddConv2D(input, filter, bias, conv, 1, schema::Padding::SAME);
  const int sum =
      builder.AddTensor(schema::TensorType::INT8, {1, 4, 4, 8}, "sum", q);
  builder.AddAdd(input, conv, sum);
  builder.AddOutput(sum);
  return builder.Build();
}

// The pass arguments of the "IR Dump After" headers of `printed`, in order.
inline std::vector<std::string> PassesPrintedAfter(const std::string& printed) {
  std::vector<std::string> passes;
  size_t at = 0;
  // A header reads "IR Dump After Canonicalizer (canonicalize)". The text between the first " ("
  // and the next ")" is taken, skipping the two characters of " (", which gives "canonicalize".
  // Headers are expected to carry that parenthesized argument.
  while ((at = printed.find("// -----// IR Dump After ", at)) !=
         std::string::npos) {
    const size_t open = printed.find(" (", at);
    const size_t close = printed.find(")", open);
    passes.push_back(printed.substr(open + 2, close - open - 2));
    // Resuming behind this header keeps the search from finding it again.
    at = close;
  }
  return passes;
}

// The pass arguments of the two pipelines, in order.
inline const std::vector<std::string>& ConversionSteps() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends. The steps that module-level truncation appends are not in this list.
  static const auto* steps =
      new std::vector<std::string>{"vtl-legalize-tfl-variable-tensors",
                                   "vtl-legalize-tfl",
                                   "vtl-shape-inference",
                                   "vtl-inline-control-flow-ops",
                                   "vtl-lower-pseudo-ops",
                                   "symbol-dce",
                                   "canonicalize",
                                   "cse",
                                   "vtl-optimize",
                                   "cse",
                                   "vtl-check-illegal-ops"};
  return *steps;
}

// A name that recurs is a separate run of that pass. The comparison goes position by position, so
// repeats must stay where they are.
inline const std::vector<std::string>& LoweringSteps() {
  static const auto* steps = new std::vector<std::string>{
      "vtl-check-illegal-xelo-ops",
      "vtl-compress-constants",
      "vtl-optimize-reshape",
      "canonicalize",
      "vtl-optimize-slice",
      "vtl-lower-scalar-ops",
      "vtl-xelo-fitter",
      "vtl-lower-generic-constants",
      "",  // The function form of vtl-truncate-floats is not registered.
      "vtl-add-input-output-ops",
      "vtl-optimize-reshape",
      "loop-invariant-code-motion",
      "canonicalize",
      "vtl-lower-generic-constants",
      "vtl-legalize-int-and-quant-types",
      "vtl-normalize-tensor-rank",
      "vtl-cwise-minmax",
      "vtl-insert-broadcast-ops",
      "vtl-homogenize-operand-types",
      "vtl-lower-argmax-index-unpool",
      "vtl-lower-control-flow",
      "canonicalize",
      "vtl-optimize",
      "vtl-lower-generic-constants",
      "cse",
      "vtl-insert-argument-copy-ops"};
  return *steps;
}

}  // namespace mlir::veltran_layer::testing

#endif  // KORVEX_MLIR_DRIVER_TEST_MODELS_H_
