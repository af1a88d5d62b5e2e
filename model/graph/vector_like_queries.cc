/*
 * Classifies layers by kind, output shape and neighbours: whether a result acts as a vector, and
 * whether its memory layout matters. HasVectorLikeResult tries the layer's own kind first, then
 * its consumers, then control flow above it, and FirstNonPassThroughResult repeats that question
 * up a chain of input 0. The rules live in helpers that take their sub-question as a callback. The
 * free functions pass in plain walks and VectorLikeResults passes in its remembering methods, so
 * both follow the same rules.
 */
#include "model/graph/vector_like_queries.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/argument_resolution.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

// The numbering is shared by slices, dynamic slices and concatenations, whose modes are all read
// through DimensionModeOf.
constexpr int32_t kModeZ = 1;
constexpr int32_t kModeX = 2;
constexpr int32_t kModeY = 3;

bool IsSourceScalarOp(const Layer& layer) {
  return IsKind(layer, k::kScalarOp) && layer.IsSourceKind();
}

// True for a layer without inputs.
bool AllInputLayersAreSinglePixel(const Layer& layer) {
  for (const Layer* input : layer.inputs()) {
    if (!IsSinglePixel(*input)) return false;
  }
  return true;
}

// Batch 1, y 1 and x not 1.
bool IsOneRow(const Layer& layer) {
  const model::Region& region = layer.output_region();
  return RangeSize(region.batch) == 1 && RangeSize(region.y) == 1 &&
         RangeSize(region.x) != 1;
}

// One level of DescentLeavesSinglePixel from `current`: the answer when
// this level decides it, else the layer the descent moves to.
struct DescentStep {
  std::optional<bool> decided;
  const Layer* next = nullptr;
};

DescentStep DescendOnce(const Layer& current) {
  const std::vector<Layer*>& consumers = current.outputs();
  // A value nobody consumes never reaches an image, so it does not break vector use.
  if (consumers.empty()) return {false};
  for (const Layer* consumer : consumers) {
    // The first consumer of another kind decides alone, whatever comes after it. With consumers
    // VECTOR and then a 4 x 4 CONVOLUTION the answer is true, and the VECTOR is not followed.
    if (!IsKind(*consumer, k::kVector)) return {!IsSinglePixel(*consumer)};
  }
  return {std::nullopt, consumers.front()};
}

// Down through levels whose every consumer is a VECTOR (the first each
// time): whether the first non-VECTOR consumer met is not single pixel.
bool DescentLeavesSinglePixel(const Layer& start) {
  const Layer* current = &start;
  while (true) {
    const DescentStep step = DescendOnce(*current);
    if (step.decided.has_value()) return *step.decided;
    current = step.next;
  }
}

// BreaksVectorUse, with `descent` answering DescentLeavesSinglePixel.
bool BreaksVectorUseWith(const Layer& consumer,
                         absl::FunctionRef<bool(const Layer&)> descent) {
  if (IsZConcatenation(consumer) && AllInputLayersAreSinglePixel(consumer)) {
    return true;
  }
  if (IsKind(consumer, k::kDynamicSlice) &&
      DimensionModeOf(consumer) == kModeY) {
    return true;
  }
  if (IsKind(consumer, k::kInterleave)) return true;
  if (AllInputLayersAreSinglePixel(consumer) && IsLayoutSensitive(consumer)) {
    return true;
  }
  // The descent begins at the consumer's own consumers, so the consumer's shape is not tested
  // here, just the shapes below it.
  return descent(consumer);
}

bool BreaksVectorUse(const Layer& consumer) {
  return BreaksVectorUseWith(consumer, DescentLeavesSinglePixel);
}

// Where the walk down from an INPUT or CONSTANT stops: it moves to the
// first consumer while the layer is a source, an entrance, an argument
// copy or a layer of one input. A layer met twice (a value a loop carries
// around) also ends it.
const Layer& WalkDownFromSource(const Layer& layer) {
  const Layer* current = &layer;
  absl::flat_hash_set<const Layer*> visited = {current};
  while (!current->outputs().empty()) {
    const LayerType kind = current->kind();
    // Sources and entrances pass whatever their input count; other layers pass when they have a
    // single input. A layer joining several values therefore ends the walk and is itself returned.
    const bool passes = kind == k::kInput || kind == k::kConstant ||
                        kind == k::kInputShard || kind == k::kInterDieInput ||
                        kind == k::kBlockEntrance || kind == k::kArgumentCopy ||
                        IsSourceScalarOp(*current) ||
                        current->inputs().size() == 1;
    if (!passes) break;
    const Layer* next = current->outputs().front();
    // Without the visited set, a value carried around a loop would keep this walk going forever.
    // The layer returned is the last one before the repeat.
    if (!visited.insert(next).second) break;
    current = next;
  }
  return *current;
}

bool IsPassThrough(const Layer& layer) {
  const LayerType kind = layer.kind();
  return kind == k::kVector || kind == k::kScalarOp || kind == k::kIdentity ||
         kind == k::kRescaling;
}

// HasVectorLikeResult, with `breaks` telling whether a consumer breaks
// vector-like use of a value.
bool HasVectorLikeResultWith(const Layer& layer,
                             absl::FunctionRef<bool(const Layer&)> breaks) {
  if (IsVectorLike(layer)) return true;
  const LayerType kind = layer.kind();
  if (IsSinglePixel(layer)) {
    if ((kind == k::kSlice && DimensionModeOf(layer) == kModeZ) ||
        kind == k::kScalarOp || kind == k::kMatrixMultiply ||
        kind == k::kInterDieInput || kind == k::kInterDieOutput) {
      return true;
    }
    // A source without consumers passes too, since none_of holds for an empty list.
    if (layer.IsSourceKind() &&
        std::none_of(
            layer.outputs().begin(), layer.outputs().end(),
            [&](const Layer* consumer) { return breaks(*consumer); })) {
      return true;
    }
  }
  if (!IsOneRow(layer)) return false;
  // A z slice of one row takes over the vector-like nature of its input. When the input is not
  // vector-like, the control-flow test below still gets its chance.
  if (kind == k::kSlice && DimensionModeOf(layer) == kModeZ) {
    KORVEX_CHECK(layer.inputs().size() == 1);
    if (IsVectorLike(*layer.inputs()[0])) return true;
  }
  const Layer* tested = nullptr;
  switch (kind) {
    case k::kInput:
    case k::kConstant:
      // DependsOnControlFlow climbs through inputs, so asking it about a source would say nothing
      // of the layers that use the value. The source is judged from the layer its value flows down
      // to.
      tested = &WalkDownFromSource(layer);
      break;
    case k::kSlice:
    case k::kReduction:
    case k::kBroadcast:
    case k::kOutput:
      tested = &layer;
      break;
    default:
      return false;
  }
  // DependsOnControlFlow counts a DYNAMIC_SLICE as control flow in itself, so a walk that ended at
  // one would otherwise answer true at once.
  if (IsKind(*tested, k::kDynamicSlice)) return false;
  absl::flat_hash_set<const Layer*> visited;
  return DependsOnControlFlow(*tested, visited);
}

// FirstNonPassThroughResult's step: true or false when `layer` decides
// the answer, nullopt when the answer is that of its input 0.
std::optional<bool> PassThroughStep(
    const Layer& layer, absl::FunctionRef<bool(const Layer&)> has_vector_like) {
  // This test must stay ahead of the layout test, because both can hold. A single-pixel CONSTANT
  // whose consumers keep vector use is layout-sensitive, yet the answer for it is true.
  if (has_vector_like(layer)) return true;
  if (IsLayoutSensitive(layer) || !IsPassThrough(layer)) return false;
  return std::nullopt;
}

}  // namespace

bool IsVectorLike(const Layer& layer) {
  switch (layer.kind()) {
    case k::kReshape:
      return IsSinglePixel(layer);
    case k::kFullyConnected:
    case k::kSfc:
    case k::kGather:
    case k::kRanking:
      return true;
    default:
      break;
  }
  if (IsSourceScalarOp(layer)) return true;
  if (IsSinglePixelSpecialSource(layer)) return true;
  // A z concatenation is decided here by its inputs' spatial size; its own output shape is not
  // consulted.
  if (IsZConcatenation(layer)) return AllInputsHaveUnitSpatialSize(layer);
  if (IsKind(layer, k::kDynamicSlice)) {
    return DimensionModeOf(layer) == kModeY &&
           layer.layer_proto().dynamic_slice().read_location() != 1;
  }
  return false;
}

bool IsSinglePixelSpecialSource(const Layer& layer) {
  if (!IsKind(layer, k::kInput) && !IsKind(layer, k::kInputShard)) {
    return false;
  }
  if (!IsSinglePixel(layer)) return false;
  const LoopLink* backward = FirstLoopLink(layer, 2);
  // The link found need not start at this layer, so its first layer is compared by address.
  if (backward != nullptr && backward->first == &layer) return true;
  if (FeedsJumpToBlockEntrance(layer)) return true;
  if (layer.outputs().size() != 1) return false;
  const Layer& vector = *layer.outputs()[0];
  if (!IsKind(vector, k::kVector)) return false;
  // The source may be either operand of the VECTOR, so the other one is picked by comparing
  // addresses.
  const Layer& other =
      &InputAt(vector, 0) == &layer ? InputAt(vector, 1) : InputAt(vector, 0);
  return IsSegmentedFullyConnected(other);
}

bool HasVectorLikeResult(const Layer& layer) {
  return HasVectorLikeResultWith(layer, BreaksVectorUse);
}

const Layer* FirstVectorBreakingConsumer(absl::Span<Layer* const> consumers) {
  for (const Layer* consumer : consumers) {
    if (BreaksVectorUse(*consumer)) return consumer;
  }
  return nullptr;
}

bool FirstNonPassThroughResult(const Layer& layer) {
  const Layer* current = &layer;
  while (true) {
    const std::optional<bool> decided =
        PassThroughStep(*current, HasVectorLikeResult);
    if (decided.has_value()) return *decided;
    // A source SCALAR_OP has no operand to climb to, but it never gets here: IsVectorLike accepts
    // it, so the step above has already decided.
    current = &InputAt(*current, 0);
  }
}

bool VectorLikeResults::HasVectorLikeResult(const Layer& layer) {
  const auto known = has_vector_like_result_.find(&layer);
  if (known != has_vector_like_result_.end()) return known->second;
  // Inside the lambda the name means the member function, which hides the free function of the
  // same name. That is what routes the consumer tests through the remembered answers.
  const bool answer = HasVectorLikeResultWith(
      layer,
      [this](const Layer& consumer) { return BreaksVectorUse(consumer); });
  has_vector_like_result_[&layer] = answer;
  return answer;
}

bool VectorLikeResults::FirstNonPassThroughResult(const Layer& layer) {
  // Every layer the walk passes has the answer of the layer it ends at.
  std::vector<const Layer*> passed;
  const Layer* current = &layer;
  bool answer = false;
  while (true) {
    const auto known = first_non_pass_through_result_.find(current);
    if (known != first_non_pass_through_result_.end()) {
      answer = known->second;
      break;
    }
    // The layer is recorded before it is tested, so the deciding layer is remembered as well. A
    // layer found in the map is not recorded, since its answer is already stored.
    passed.push_back(current);
    const std::optional<bool> decided = PassThroughStep(
        *current,
        [this](const Layer& step) { return HasVectorLikeResult(step); });
    if (decided.has_value()) {
      answer = *decided;
      break;
    }
    current = &InputAt(*current, 0);
  }
  // For an IDENTITY over a RESCALING over a FULLY_CONNECTED, one query stores true for all three,
  // and a later query on the middle layer is a single lookup.
  for (const Layer* step : passed)
    first_non_pass_through_result_[step] = answer;
  return answer;
}

bool VectorLikeResults::BreaksVectorUse(const Layer& consumer) {
  const auto known = breaks_vector_use_.find(&consumer);
  if (known != breaks_vector_use_.end()) return known->second;
  const bool answer = BreaksVectorUseWith(consumer, [this](const Layer& start) {
    return DescentLeavesSinglePixel(start);
  });
  breaks_vector_use_[&consumer] = answer;
  return answer;
}

// Gives the free function's answer, keyed by the level a descent starts from. Two descents that
// merge share the stored part below the meeting point, so the second stops there.
bool VectorLikeResults::DescentLeavesSinglePixel(const Layer& start) {
  // Every level the descent passes has the answer of the level it ends at.
  std::vector<const Layer*> passed;
  const Layer* current = &start;
  bool answer = false;
  while (true) {
    const auto known = descent_leaves_single_pixel_.find(current);
    if (known != descent_leaves_single_pixel_.end()) {
      answer = known->second;
      break;
    }
    passed.push_back(current);
    const DescentStep step = DescendOnce(*current);
    if (step.decided.has_value()) {
      answer = *step.decided;
      break;
    }
    current = step.next;
  }
  for (const Layer* level : passed)
    descent_leaves_single_pixel_[level] = answer;
  return answer;
}

// Uses an explicit stack, so a deep graph does not deepen the call stack. The search ends at the
// first match, which leaves `visited` holding just part of the layers above; reusing that set for
// another query can turn a true answer into false.
bool DependsOnControlFlow(const Layer& layer,
                          absl::flat_hash_set<const Layer*>& visited) {
  std::vector<const Layer*> stack = {&layer};
  while (!stack.empty()) {
    const Layer* current = stack.back();
    stack.pop_back();
    // A layer can be pushed by several consumers before it is popped, so duplicates are dropped
    // here rather than when pushing.
    if (!visited.insert(current).second) continue;
    const LayerType kind = current->kind();
    if (kind == k::kBranchOp || kind == k::kBlockEntrance ||
        kind == k::kJumpOp || kind == k::kDynamicSlice) {
      return true;
    }
    // Inputs are tried in order: the first is popped first.
    for (auto it = current->inputs().rbegin(); it != current->inputs().rend();
         ++it) {
      stack.push_back(*it);
    }
  }
  return false;
}

bool IsLayoutSensitive(const Layer& layer) {
  const LayerType kind = layer.kind();
  const int32_t mode = DimensionModeOf(layer);
  // These kinds matter through their layout just when they hold more than one pixel. A
  // single-pixel z slice passes this block and gets false from the switch, which accepts x and y
  // slices.
  if (!IsSinglePixel(layer)) {
    if (kind == k::kInterDieInput || kind == k::kInterDieOutput) return true;
    if (kind == k::kIdentity) {
      return IsPaddedConcatIdentity(layer) || IsPaddedLayoutIdentity(layer);
    }
    if (kind == k::kSlice && mode == kModeZ) return true;
  }
  // Ordinary INPUT and INPUT_SHARD layers leave here, so the kInput case of the switch is reached
  // by special single-pixel sources alone.
  if ((kind == k::kInputShard || kind == k::kInput) &&
      !IsSinglePixelSpecialSource(layer)) {
    return true;
  }
  switch (kind) {
    case k::kReshape:
      return !IsSinglePixel(layer);
    case k::kConstant:
      return true;
    case k::kSlice:
      return mode == kModeX || mode == kModeY;
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kImageInterpolation:
    case k::kPooling:
    case k::kInterleave:
    case k::kIndexUnpool:
    case k::kDynamicUpdateSlice:
      return true;
    case k::kConcatenation:
      return mode == kModeX || mode == kModeY;
    case k::kInput:
      // Even a special source has a layout that matters when its sole consumer is a y
      // DYNAMIC_SLICE.
      return layer.outputs().size() == 1 &&
             IsKind(*layer.outputs()[0], k::kDynamicSlice) &&
             DimensionModeOf(*layer.outputs()[0]) == kModeY;
    default:
      return false;
  }
}

bool IsDataMovementOnly(const Layer& layer) {
  switch (layer.kind()) {
    case k::kConcatenation:
    case k::kReshape:
    case k::kSlice:
    case k::kInterleave:
    case k::kIdentity:
    case k::kInternalPadding:
    case k::kTensorMovement:
      return true;
    case k::kImageInterpolation: {
      const model::Region& input = layer.InputShape(0);
      const model::Region& output = layer.output_region();
      // Growth along one axis is enough, even if the other shrinks: 4 x 4 to 4 x 8 counts, 4 x 4
      // to 2 x 2 does not.
      return RangeSize(input.y) < RangeSize(output.y) ||
             RangeSize(input.x) < RangeSize(output.x);
    }
    default:
      return false;
  }
}

}  // namespace korvex
