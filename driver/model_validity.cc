/*
 * Judges a loaded model from facts gathered beforehand and puts a verdict into words. JudgeModel
 * returns at the first check that fails, and looks the architecture up by fingerprint before it
 * compares input sizes with the limits of the entry found. Nothing here keeps state between calls.
 */
#include "driver/model_validity.h"

#include <algorithm>

#include "driver/validation_table_source.h"

namespace korvex::driver {
namespace {

// The largest size, over all inputs, of the dimension `from_end` places
// before the last (0: the last); a tensor without that dimension counts 1.
int64_t LargestDimension(const std::vector<std::vector<int32_t>>& shapes,
                         size_t from_end) {
  // Starting at 0 makes a model without inputs yield 0, which exceeds no limit.
  int64_t largest = 0;
  for (const std::vector<int32_t>& shape : shapes) {
    // The length test keeps the index from wrapping below zero: for {300, 2}, `from_end` 1 reads
    // index 0 and gives 300, while 2 gives 1.
    const int64_t size =
        shape.size() > from_end ? shape[shape.size() - 1 - from_end] : 1;
    largest = std::max(largest, size);
  }
  return largest;
}

// A limit of 0 or less switches the check off; a size equal to the limit passes.
bool Exceeds(int32_t limit, int64_t size) { return limit > 0 && size > limit; }

}  // namespace

std::string ModelStatusName(ModelValidity validity) {
  switch (validity) {
    case kModelValid:
      return "Model valid";
    case kModelNotQuantized:
      return "Model not quantized";
    case kInvalidInputSize:
      return "Invalid input size on an otherwise valid model";
    case kArchitectureNotSupported:
      return "Input model architecture not supported";
    case kModelAlreadyCompiled:
      return "Model already compiled for Korvex";
    case kModelNotParsable:
      return "Model could not be parsed";
    default:
      return "Internal error";
  }
}

ModelValidity JudgeModel(const ValidationConfig& table,
                         const ModelFacts& facts) {
  if (facts.has_compiled_custom_op) return kModelAlreadyCompiled;
  if (!facts.quantized) return kModelNotQuantized;
  const uint64_t fingerprint = Fingerprint64(facts.op_list_text);
  const auto entry = std::find_if(
      table.entries().begin(), table.entries().end(),
      [&](const ValidationEntry& e) { return e.fingerprint() == fingerprint; });
  if (entry == table.entries().end()) return kArchitectureNotSupported;
  // Sizes are counted from the last dimension, so {1, 224, 225, 3} has 3 channels, width 225 and
  // height 224. The three maxima are taken separately and may come from different inputs.
  const int64_t width = LargestDimension(facts.input_shapes, 1);
  const int64_t height = LargestDimension(facts.input_shapes, 2);
  const int64_t channels = LargestDimension(facts.input_shapes, 0);
  if (Exceeds(entry->max_input_width(), width) ||
      Exceeds(entry->max_input_height(), height) ||
      Exceeds(entry->max_input_channels(), channels)) {
    return kInvalidInputSize;
  }
  return kModelValid;
}

}  // namespace korvex::driver
