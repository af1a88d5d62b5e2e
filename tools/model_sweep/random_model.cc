#include "tools/model_sweep/random_model.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/classic_random_model.h"
#include "tools/model_sweep/model_draft.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

using StepFunction = StepResult (*)(ModelDraft&, const Value&);

struct StepKind {
  StepFunction step;
  // Draw weights in the common set and in the wider one.
  int common;
  int wider;
};

// The common set holds what most users' models are made of; the wider set
// draws these at about half their rate and adds the rest.
constexpr StepKind kSteps[] = {
    {Conv2d, 20, 10},
    {DepthwiseConv2d, 12, 6},
    {FullyConnected, 10, 5},
    {Pool, 8, 4},
    {AddOrMul, 10, 5},
    {Concatenation, 6, 3},
    {Pad, 4, 2},
    {Reshape, 6, 3},
    {Squeeze, 3, 2},
    {ExpandDims, 2, 2},
    {Activation, 8, 4},
    {Requantize, 3, 2},
    {Mean, 4, 2},
    {Softmax, 3, 2},
    {InvertedResidual, 3, 2},
    {SqueezeExcite, 2, 1},
    {TransposeConv, 0, 6},
    {BatchMatMul, 0, 3},
    {SpaceToDepth, 0, 3},
    {Resize, 0, 5},
    {SubMaxMin, 0, 5},
    // A comparison's booleans make the driver refuse the whole model as
    // not quantized: seldom.
    {Compare, 0, 1},
    {Prelu, 0, 5},
    {OtherActivation, 0, 5},
    {Normalization, 0, 4},
    {OtherReduction, 0, 5},
    {Transpose, 0, 3},
    {Tile, 0, 3},
    {Slice, 0, 4},
    {StridedSlice, 0, 5},
    {Split, 0, 4},
    {Pack, 0, 3},
};

// Most operators read 4-D values: from a lower rank, a step back to four
// dimensions is drawn more often.
int Weight(const StepKind& kind, bool more_operators, int rank) {
  int weight = more_operators ? kind.wider : kind.common;
  if (rank < 4 && (kind.step == Reshape || kind.step == ExpandDims)) {
    weight *= 3;
  }
  return weight;
}

Value DrawStep(ModelDraft& draft, const Value& input) {
  const bool more = draft.more_operators();
  std::vector<const StepKind*> candidates;
  for (const StepKind& kind : kSteps) {
    if (Weight(kind, more, input.rank()) > 0) candidates.push_back(&kind);
  }
  while (!candidates.empty()) {
    int total = 0;
    for (const StepKind* kind : candidates) {
      total += Weight(*kind, more, input.rank());
    }
    int pick = draft.random().Int(1, total);
    size_t chosen = 0;
    for (; chosen < candidates.size(); ++chosen) {
      pick -= Weight(*candidates[chosen], more, input.rank());
      if (pick <= 0) break;
    }
    if (StepResult result = candidates[chosen]->step(draft, input)) {
      return *result;
    }
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return *Activation(draft, input);
}

// The first input's shape: images, long thin rows and columns, deep
// pixels, odd extents, sequences, vectors; batches above 1 now and then.
std::vector<int32_t> InputShape(ModelDraft& draft) {
  Random& random = draft.random();
  const int kind = random.Int(1, 100);
  std::vector<int32_t> shape;
  if (kind <= 55) {
    const int32_t n = random.Chance(80) ? 1 : random.Int(2, 4);
    const int form = random.Int(1, 100);
    if (form <= 8) {
      shape = {n, 1, random.Int(65, 1024), random.Int(1, 8)};
      draft.Reach("graph", "long thin rows");
    } else if (form <= 14) {
      shape = {n, random.Int(65, 1024), 1, random.Int(1, 8)};
      draft.Reach("graph", "long thin columns");
    } else if (form <= 20) {
      shape = {n, random.Int(1, 4), random.Int(1, 4), random.Int(65, 1024)};
      draft.Reach("graph", "deep pixels");
    } else if (form <= 30) {
      shape = {n, 2 * random.Int(0, 7) + 1, 2 * random.Int(0, 7) + 1,
               2 * random.Int(0, 3) + 1};
      draft.Reach("graph", "odd extents");
    } else {
      shape = {n, random.Int(1, 64), random.Int(1, 64), random.Int(1, 32)};
    }
  } else if (kind <= 70) {
    shape = {random.Chance(70) ? 1 : random.Int(2, 4), random.Int(1, 128),
             random.Int(1, 64)};
  } else if (kind <= 90) {
    if (random.Chance(10)) {
      shape = {1, random.Int(1025, 4096)};
      draft.Reach("graph", "long vector");
    } else {
      shape = {random.Chance(60) ? 1 : random.Int(2, 16), random.Int(1, 1024)};
    }
  } else {
    shape = {random.Int(1, 2048)};
  }
  // Halves the largest extent until the tensor fits.
  while (Elements(shape) > kMaxElements / 2) {
    int32_t& largest = *std::max_element(shape.begin(), shape.end());
    largest = (largest + 1) / 2;
  }
  draft.Reach("graph", absl::StrCat("input rank ", shape.size()));
  if (shape.size() >= 2 && shape[0] > 1) draft.Reach("graph", "batch above 1");
  return shape;
}

enum class Edges { kInt8, kFloat, kUint8 };

// The int8 value the graph starts from: a model input, or the QUANTIZE of
// a float or uint8 one (uint8 of the same scale, its zero point 128 up, as
// the converter writes for uint8 interfaces).
Value MakeInput(ModelDraft& draft, Edges edges) {
  std::vector<int32_t> shape = InputShape(draft);
  const float scale = draft.Scale();
  const int64_t zero_point = draft.ZeroPoint();
  if (edges == Edges::kInt8) {
    return draft.Input(TensorType::INT8, shape, scale, zero_point);
  }
  const bool from_float = edges == Edges::kFloat;
  const Value outside =
      draft.Input(from_float ? TensorType::FLOAT32 : TensorType::UINT8, shape,
                  scale, zero_point + 128);
  Value value = draft.NewValue(shape, scale, zero_point);
  draft.Emit(BuiltinOperator::QUANTIZE, {outside.tensor}, {value.tensor}, {},
             from_float ? 1 : 2, from_float ? "from float" : "from uint8");
  return value;
}

// An int8 model output as the edges give it out: dequantized to float, or
// requantized to uint8.
int MakeOutput(ModelDraft& draft, const Value& value, Edges edges) {
  if (edges == Edges::kInt8 || value.type != TensorType::INT8) {
    return value.tensor;
  }
  const bool to_float = edges == Edges::kFloat;
  const int result = draft.builder().AddTensor(
      to_float ? TensorType::FLOAT32 : TensorType::UINT8, value.shape,
      absl::StrCat("out_", value.tensor),
      to_float ? tflite::Quantization::None()
               : tflite::Quantization::PerTensor(value.scale,
                                                 value.zero_point + 128));
  draft.Emit(to_float ? BuiltinOperator::DEQUANTIZE : BuiltinOperator::QUANTIZE,
             {value.tensor}, {result}, {}, 2,
             to_float ? "to float" : "to uint8");
  return result;
}

RandomModel Generate(uint64_t seed, const RandomModelOptions& options) {
  ModelDraft draft(seed, options.more_operators);
  Random& random = draft.random();
  const int edge_kind = random.Int(1, 100);
  const Edges edges = edge_kind <= 70   ? Edges::kInt8
                      : edge_kind <= 85 ? Edges::kFloat
                                        : Edges::kUint8;
  if (edges == Edges::kFloat) draft.Reach("graph", "float input and outputs");
  if (edges == Edges::kUint8) draft.Reach("graph", "uint8 input and outputs");
  Value current = MakeInput(draft, edges);
  draft.Keep(current);
  int steps = random.Int(1, std::max(1, options.max_steps));
  if (options.stop_after >= 0) steps = std::min(steps, options.stop_after);
  std::set<int> kept = {current.tensor};
  for (int i = 0; i < steps; ++i) {
    Value input = current;
    // Now and then a step reads an earlier value: the graph fans out.
    if (draft.values().size() > 1 && random.Chance(12)) {
      const Value& earlier =
          draft.values()[random.Index(draft.values().size())];
      if (earlier.type == TensorType::INT8) {
        input = earlier;
        draft.Reach("graph", "fan-out");
      }
    }
    current = DrawStep(draft, input);
    if (kept.insert(current.tensor).second) draft.Keep(current);
  }
  // What no operator reads is a model output: the last value, side
  // branches, unread parts of a split, comparisons.
  std::set<int> read;
  for (const auto& op : draft.builder().subgraph().operators) {
    read.insert(op->inputs.begin(), op->inputs.end());
  }
  const auto& model_inputs = draft.builder().subgraph().inputs;
  std::vector<int> outputs;
  for (const Value& value : draft.values()) {
    const bool is_input = std::find(model_inputs.begin(), model_inputs.end(),
                                    value.tensor) != model_inputs.end();
    if ((read.count(value.tensor) == 0 && !is_input) ||
        value.tensor == current.tensor) {
      outputs.push_back(MakeOutput(draft, value, edges));
    }
  }
  if (outputs.size() > 1) draft.Reach("graph", "several outputs");
  if (model_inputs.size() > 1) draft.Reach("graph", "several inputs");
  return draft.Finish(outputs);
}

}  // namespace

RandomModel GenerateRandomModel(uint64_t seed,
                                const RandomModelOptions& options) {
  if (options.classic) return GenerateClassicRandomModel(seed, options);
  return Generate(seed, options);
}

}  // namespace korvex::model_sweep
