/*
 * Walks the layer order once and rewrites, by kind, the layers that need emulation. A handler
 * takes its inputs' names, inserts replacement layers built on those inputs, and finishes with
 * ReplaceBy, which hands the old layer's consumers to the last new layer and then deletes the old
 * one. The handlers for truth values share MakeComparisonSpline, a step activation that turns a
 * number into one of two constants. The constructor records which layers lie in loops, and Run
 * consults that set before touching a fully-connected layer. The public options are read during
 * Run, so they must be set first; the first failing handler ends the pass.
 */
#include "transform/layer_emulation.h"

#include <limits>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/builders/activation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/shapes/index_range.h"
#include "model/splines/spline_numbers.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::ReductionLayerParameters;
using model::VectorLayerParameters;

// Outer and inner bounds of the comparison pieces: the largest finite float, and the smallest
// positive normal float, which closes a sliver starting at zero so that a zero difference gets a
// piece of its own.
constexpr float kLargest = 3.4028235e38f;
constexpr float kSmallestNormal = 1.1754944e-38f;

bool IsFloatType(int data_type) { return data_type >= 3 && data_type <= 5; }

model::TensorTypeProto UnitType(int data_type) {
  return model::MakeTensorTypeForDataType(data_type, 0, 1.0);
}

// Going through a set drops repeated dimensions and fixes their order, whatever the proto lists.
std::set<ReductionLayerParameters::ReductionDimension> ReducedDimensions(
    const LayerProto& layer) {
  std::set<ReductionLayerParameters::ReductionDimension> dimensions;
  for (int dimension : layer.reduction().dimensions()) {
    dimensions.insert(
        static_cast<ReductionLayerParameters::ReductionDimension>(dimension));
  }
  return dimensions;
}

}  // namespace

// Builds a three-step function of lhs - rhs: one constant for negative differences, one for zero
// and one for positive ones. GREATER_EQUAL with on_true 1 and on_false 0 gives {0, 1, 1}: 3
// against 5 has the difference -2 and yields 0, 5 against 5 yields 1, and 7 against 5 yields 1.
// Operations other than the six comparisons are fatal.
model::FlexibleActivationFunctionProto MakeComparisonSpline(int operation,
                                                            float on_true,
                                                            float on_false) {
  const float t = on_true, f = on_false;
  std::array<float, 3> values;
  switch (operation) {
    case VectorLayerParameters::EQUAL:
      values = {f, t, f};
      break;
    case VectorLayerParameters::NOT_EQUAL:
      values = {t, f, t};
      break;
    case VectorLayerParameters::GREATER:
      values = {f, f, t};
      break;
    case VectorLayerParameters::GREATER_EQUAL:
      values = {f, t, t};
      break;
    case VectorLayerParameters::LESS:
      values = {t, f, f};
      break;
    case VectorLayerParameters::LESS_EQUAL:
      values = {t, t, f};
      break;
    default:
      Fatal("not a comparison");
  }
  model::FlexibleActivationFunctionProto activation;
  model::SplineProto* spline = activation.mutable_piecewise_polynomial();
  spline->set_function_name(absl::StrCat(operation));
  spline->set_absolute_error(0);
  // Adjacent pieces share their bounds, so the finite range is covered without gaps. Only the
  // constant coefficient of a piece is nonzero, which is why the error can be declared as 0.
  const std::array<std::pair<float, float>, 3> intervals = {
      std::pair{-kLargest, -0.0f}, std::pair{-0.0f, kSmallestNormal},
      std::pair{kSmallestNormal, kLargest}};
  for (int i = 0; i < 3; ++i) {
    *spline->add_pieces() = model::MakeSplinePiece(
        intervals[i].first, intervals[i].second, {values[i], 0, 0, 0});
  }
  return activation;
}

LayerEmulation::LayerEmulation(const LayerGraph& graph)
    : TransformationPass(graph) {
  // Loops are analysed once, on the graph as given. Membership is kept by layer name, the same key
  // by which Run visits layers while handlers edit the graph.
  const GraphLoopAnalysis loops = AnalyzeGraphLoops(graph.layers());
  for (const Layer* layer : graph.layers()) {
    const std::optional<int32_t> node = loops.NodeOf(layer);
    KORVEX_CHECK(node.has_value());
    if (loops.LoopOf(*node) != nullptr) loop_layers_.insert(layer->name());
  }
}

absl::Status LayerEmulation::Run() {
  // A copy, because handlers insert and remove layers during the walk. The layers they add are not
  // in it, so a replacement such as the subtraction made for a comparison is not itself visited.
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    OutputRegion(name);
    const LayerProto& layer = LayerProtoOf(name);
    switch (KindOf(layer)) {
      case k::kFullyConnected: {
        // A fully-connected layer inside a loop keeps its kind whatever its input shape.
        if (loop_layers_.contains(name)) break;
        const std::vector<std::string>& inputs =
            name_graph().Predecessors(name);
        KORVEX_CHECK(inputs.size() == 1);
        const model::Region& input = OutputRegion(inputs.front());
        const int64_t y = model::RangeSize(input.y);
        const int64_t x = model::RangeSize(input.x);
        // The input must have a spatial extent above 1 and also pass the limit. A batch of 2 over
        // 7 x 7 counts 98 positions: it is converted at the default limit of 0 and left alone at a
        // limit of 98, since the comparison is strict.
        if ((y > 1 || x > 1) && model::RangeSize(input.batch) * y * x >
                                    fully_connected_spatial_limit) {
          EmulateFullyConnectedAsConvolution(name);
        }
        break;
      }
      case k::kVector: {
        const int operation = layer.vector().op();
        if (operation == VectorLayerParameters::MINIMUM ||
            operation == VectorLayerParameters::MAXIMUM) {
          // Minimum and maximum come first, then the comparisons as one contiguous range of
          // operation codes; a vector operation outside these tests, such as a plain sum, stays as
          // it is.
          EmulateMinMax(name);
        } else if (operation >= VectorLayerParameters::EQUAL &&
                   operation <= VectorLayerParameters::LESS_EQUAL) {
          EmulateComparison(name);
        } else if (operation == VectorLayerParameters::LOGICAL_AND ||
                   operation == VectorLayerParameters::LOGICAL_OR) {
          EmulateLogical(name);
        }
        break;
      }
      case k::kZeroPadding:
        if (layer.zero_padding().padding_dimension() ==
            model::ZeroPaddingLayerParameters::Z) {
          if (absl::Status status = EmulateZeroPaddingZ(name); !status.ok()) {
            return status;
          }
        }
        break;
      case k::kReduction:
        if (layer.reduction().op() == ReductionLayerParameters::LOGICAL_OR) {
          EmulateReduceAny(name);
        } else if (layer.reduction().op() ==
                   ReductionLayerParameters::LOGICAL_AND) {
          EmulateReduceAll(name);
        }
        break;
      case k::kTranspose:
        if (emulate_transpose) {
          if (absl::Status status = EmulateTranspose(name); !status.ok()) {
            return status;
          }
        }
        break;
      case k::kIndexUnpool:
        if (IsEmulatableIndexUnpool(name)) EmulateIndexUnpool(name);
        break;
      case k::kSelect:
        EmulateSelect(name);
        break;
      case k::kOneHot:
        if (absl::Status status = EmulateOneHot(name); !status.ok()) {
          return status;
        }
        break;
      default:
        break;
    }
  }
  return absl::OkStatus();
}

// The replacement must already be in the graph and must not read the old layer, or the redirection
// would make it read itself. The name is copied and the consumers are listed up front, because
// both are still needed while the graph's edges change.
void LayerEmulation::ReplaceBy(const std::string& layer,
                               const std::string& replacement) {
  const std::string old = layer;
  const std::vector<std::string> consumers = name_graph().Successors(old);
  RedirectConsumers(old, replacement, consumers, /*first_only=*/false);
  RemoveLayer(old);
}

// The operand order carries meaning: the activation sees lhs - rhs, so swapping the two would turn
// GREATER into LESS.
std::string LayerEmulation::InsertComparisonAsSubtract(
    int operation, const std::string& lhs, const std::string& rhs,
    const model::TensorTypeProto& type, float on_true, float on_false,
    const std::string& anchor) {
  const std::string name = MakeUniqueNameJoined(
      absl::StrCat(lhs, "#", rhs), "comparison_emulated_as_vector_subtract");
  InsertLayerAfter(
      model::MakeVectorLayer(name, type, VectorLayerParameters::SUBTRACT,
                             MakeComparisonSpline(operation, on_true, on_false),
                             {lhs, rhs}),
      anchor);
  return name;
}

std::string LayerEmulation::RescaleToType(const std::string& input,
                                          const model::TensorTypeProto& type) {
  const model::TensorTypeProto& own = OutputTypeOf(input);
  // Floating-point values carry no scale or zero point to match, so such an input is returned
  // untouched, whatever `type` is.
  if (IsFloatType(own.data_type())) return input;
  KORVEX_CHECK(own.quantization_size() == 1 && type.quantization_size() == 1);
  const model::QuantizationProto& a = own.quantization(0);
  const model::QuantizationProto& b = type.quantization(0);
  KORVEX_CHECK(a.has_scale() && a.has_zero_point() && b.has_scale() &&
               b.has_zero_point());
  if (a.scale() == b.scale() && a.zero_point() == b.zero_point()) return input;
  const std::string name = MakeUniqueNameJoined(input, "rescale");
  // The consumers are listed before the rescale is inserted. Listed afterwards, they would include
  // the rescale itself, which would then be redirected to read its own output.
  const std::vector<std::string> consumers = name_graph().Successors(input);
  InsertLayerAfter(model::MakeRescalingLayerForActivationKind(
                       name, {}, type, model::NONE, input),
                   input);
  RedirectConsumers(input, name, consumers, /*first_only=*/false);
  return name;
}

// Rewrites the layer as b plus a one-sided a - b. For a minimum the difference is capped at zero:
// a = 3, b = 5 gives 5 + (-2) = 3, and a = 7, b = 5 gives 5 + 0 = 5. For a maximum it is floored
// at zero, so the same pairs give 5 + 0 = 5 and 5 + 2 = 7.
void LayerEmulation::EmulateMinMax(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  KORVEX_CHECK(!name_graph().Successors(name).empty());
  KORVEX_CHECK(name_graph().Predecessors(name).size() == 2);
  const model::TensorTypeProto type = layer.output_type();
  const bool minimum = layer.vector().op() == VectorLayerParameters::MINIMUM;
  // Copies: rescaling an input edits the lists of names read here.
  const std::string first = name_graph().Predecessors(name)[0];
  const std::string a = RescaleToType(first, type);
  // Read after the first rescale on purpose. When both operands are the same layer, the first call
  // has already moved this edge to the rescaled layer, and the second call then finds matching
  // quantization and returns it unchanged.
  const std::string second = name_graph().Predecessors(name)[1];
  const std::string b = RescaleToType(second, type);
  model::TensorTypeProto difference_type;
  model::LayerActivationFunction clip = model::CLIPPED_LINEAR;
  if (IsFloatType(type.data_type())) {
    difference_type = OutputTypeOf(b);
    KORVEX_CHECK(IsFloatType(difference_type.data_type()));
    // Floats have no range to clip to: the activation keeps the difference
    // on the side of zero where the result is the first input.
    clip = minimum ? model::CLAMP_POSITIVE_TO_ZERO : model::RELU;
  } else {
    KORVEX_CHECK(type.quantization_size() > 0);
    const model::QuantizationProto& entry = type.quantization(0);
    const float s = static_cast<float>(entry.scale());
    const float z = static_cast<float>(entry.zero_point() & 0xFFFF);
    float low = -std::numeric_limits<float>::infinity();
    float high = std::numeric_limits<float>::infinity();
    // The real values at the two ends of the quantized range. With scale 0.5, zero point 10 and
    // 256 values they are -5 and 122.5. Without a value count the bounds stay infinite.
    if (entry.num_fxp_values() >= 1) {
      low = -z * s;
      high = (static_cast<float>(entry.num_fxp_values()) - 1 - z) * s;
    }
    // Two values in [low, high] differ by at most high - low, and only one sign of the difference
    // is wanted. In the example above a minimum gets the range [-127.5, 0] and a maximum [0,
    // 127.5], so clipping to the output range does the one-sided cut.
    difference_type =
        minimum
            ? model::MakeTensorTypeForRange(type.data_type(), low - high, 0)
            : model::MakeTensorTypeForRange(type.data_type(), 0, high - low);
  }
  const std::string diff = MakeUniqueNameJoined(name, "diff");
  InsertLayerAfter(
      model::MakeVectorLayerForActivationKind(
          diff, difference_type, VectorLayerParameters::SUBTRACT, clip, {a, b}),
      name);
  const std::string add = MakeUniqueNameJoined(name, "add");
  InsertLayerAfter(
      model::MakeVectorLayerForActivationKind(
          add, type, VectorLayerParameters::ADD, model::NONE, {b, diff}),
      diff);
  ReplaceBy(name, add);
}

void LayerEmulation::EmulateComparison(const std::string& name) {
  const LayerProto& layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() >= 2);
  const std::string result =
      InsertComparisonAsSubtract(layer.vector().op(), inputs[0], inputs[1],
                                 layer.output_type(), 1.0f, 0.0f, name);
  ReplaceBy(name, result);
}

// Combines the operands arithmetically and then tests the result against zero. For operands of 0
// and 1, the product is nonzero only for 1 and 1, which is AND; the sum is 0, 1 or 2 and nonzero
// unless both are 0, which is OR. The NOT_EQUAL steps bring the 2 back to 1.
void LayerEmulation::EmulateLogical(const std::string& name) {
  const LayerProto& layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() >= 2);
  const std::string result =
      MakeUniqueNameJoined(name, "vector_logical_emulation");
  InsertLayerAfter(
      model::MakeVectorLayer(
          result, layer.output_type(),
          layer.vector().op() == VectorLayerParameters::LOGICAL_AND
              ? VectorLayerParameters::MULTIPLY
              : VectorLayerParameters::ADD,
          MakeComparisonSpline(VectorLayerParameters::NOT_EQUAL, 1, 0),
          {inputs[0], inputs[1]}),
      name);
  ReplaceBy(name, result);
}

// Computes c1 * inputs[1] + c2 * inputs[2], where c1 is 1 for a nonzero condition and c2 is its
// complement, so one product drops out at every element. With the operands 4 and 9, a condition of
// 1 gives 4 + 0 = 4 and a condition of 0 gives 0 + 9 = 9.
void LayerEmulation::EmulateSelect(const std::string& name) {
  const model::TensorTypeProto type = LayerProtoOf(name).output_type();
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() >= 3);
  const std::string& condition = inputs[0];
  const std::string c1 = MakeUniqueNameJoined(name, "emulation.c1");
  InsertLayerAfter(
      model::MakeRescalingLayerWithActivation(
          c1, {}, MakeComparisonSpline(VectorLayerParameters::NOT_EQUAL, 1, 0),
          type, condition),
      name);
  const std::string c2 = MakeUniqueNameJoined(name, "emulation.c2");
  InsertLayerAfter(
      model::MakeRescalingLayerWithActivation(
          c2, {}, MakeComparisonSpline(VectorLayerParameters::EQUAL, 1, 0),
          type, condition),
      condition);
  const std::string a1 = MakeUniqueNameJoined(name, "emulation.a1");
  InsertLayerAfter(model::MakeVectorLayerForActivationKind(
                       a1, type, VectorLayerParameters::MULTIPLY, model::NONE,
                       {c1, inputs[1]}),
                   c1);
  const std::string a2 = MakeUniqueNameJoined(name, "emulation.a2");
  InsertLayerAfter(model::MakeVectorLayerForActivationKind(
                       a2, type, VectorLayerParameters::MULTIPLY, model::NONE,
                       {c2, inputs[2]}),
                   a1);
  const std::string output = MakeUniqueNameJoined(name, "emulation.output");
  InsertLayerAfter(
      model::MakeVectorLayerForActivationKind(
          output, type, VectorLayerParameters::ADD, model::NONE, {a1, a2}),
      a2);
  ReplaceBy(name, output);
}

// Uses the identity that all are true when no inverse is true: invert, take the maximum, invert
// again. Inputs 1, 0, 1 become 0, 1, 0, whose maximum 1 inverts to 0; inputs 1, 1, 1 become zeros
// and end as 1.
void LayerEmulation::EmulateReduceAll(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const model::TensorTypeProto& type = layer.output_type();
  const std::string pre =
      MakeUniqueNameJoined(name, "emulate_reduce_all_pre_invert");
  InsertLayerAfter(
      model::MakeRescalingLayerWithActivation(
          pre, {}, MakeComparisonSpline(VectorLayerParameters::EQUAL, 1, 0),
          type, inputs[0]),
      name);
  const std::string reduce =
      MakeUniqueNameJoined(name, "emulate_reduce_all_reduce_max");
  InsertLayerAfter(
      model::MakeReductionLayer(reduce, type, ReductionLayerParameters::MAX,
                                model::NONE, ReducedDimensions(layer), pre),
      pre);
  const std::string post =
      MakeUniqueNameJoined(name, "emulate_reduce_all_post_invert");
  InsertLayerAfter(
      model::MakeRescalingLayerWithActivation(
          post, {}, MakeComparisonSpline(VectorLayerParameters::EQUAL, 1, 0),
          type, reduce),
      reduce);
  ReplaceBy(name, post);
}

// Maps nonzero values to 1 before taking the maximum, so the result is 0 or 1 and does not depend
// on sign or size. Values 0 and -2 have a maximum of 0 but become 0 and 1, whose maximum is 1.
void LayerEmulation::EmulateReduceAny(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const model::TensorTypeProto& type = layer.output_type();
  const std::string to_bool =
      MakeUniqueNameJoined(name, "emulate_reduce_any_rescale_to_bool");
  InsertLayerAfter(
      model::MakeRescalingLayerWithActivation(
          to_bool, {},
          MakeComparisonSpline(VectorLayerParameters::NOT_EQUAL, 1, 0), type,
          inputs[0]),
      inputs[0]);
  const std::string reduce =
      MakeUniqueNameJoined(name, "emulate_reduce_any_reduce_max");
  InsertLayerAfter(
      model::MakeReductionLayer(reduce, type, ReductionLayerParameters::MAX,
                                model::NONE, ReducedDimensions(layer), to_bool),
      to_bool);
  ReplaceBy(name, reduce);
}

// Compares the index with a constant that counts 0 to depth - 1 along z. For depth 4 and index 2
// the differences are -2, -1, 0, 1, so only the third channel gets the on value; an index of 7
// matches no channel and gives the off value throughout. The failing checks all come before the
// first insertion, so a refused layer is left in place.
absl::Status LayerEmulation::EmulateOneHot(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const model::Region region = OutputRegion(name);
  const int32_t depth = static_cast<int32_t>(model::RangeSize(region.z));
  const model::OneHotLayerParameters& one_hot = layer.one_hot();
  // The counting constant runs along z, so the one-hot dimension of the output has to be z, with
  // exactly `depth` entries.
  if (one_hot.depth() != depth) {
    return absl::InternalError("EmulateOneHot: not supported output shape.");
  }
  if (one_hot.on_value().has_int_value() ||
      one_hot.off_value().has_int_value()) {
    return absl::UnimplementedError(
        "EmulateOneHot: unimplemented if on- or off-value is integral type.");
  }
  const int index_type = OutputTypeOf(inputs[0]).data_type();
  if (index_type != model::UFIXED_INT8 && index_type != model::UFIXED_INT16) {
    return absl::InternalError("EmulateOneHot: invalid input indices type.");
  }
  const int32_t batch = static_cast<int32_t>(model::RangeSize(region.batch));
  const int32_t y = static_cast<int32_t>(model::RangeSize(region.y));
  const int32_t x = static_cast<int32_t>(model::RangeSize(region.x));
  TypedArray mask(index_type, {batch, y, x, depth});
  // Depth is the innermost extent, so the remainder of the flat position is the z coordinate: with
  // depth 4, element 6 is channel 2 of the second position.
  for (int64_t n = 0; n < mask.size(); ++n) mask.SetBits(n, n % depth);
  const std::string constant = MakeUniqueNameJoined(name, "one_hot_mask");
  const LayerProto mask_layer =
      model::MakeConstantLayer(constant, UnitType(index_type), region);
  InsertLayerWithParameters(mask_layer, std::move(mask), {}, layer);
  const std::string result = InsertComparisonAsSubtract(
      VectorLayerParameters::EQUAL, constant, inputs[0], layer.output_type(),
      one_hot.on_value().float_value(), one_hot.off_value().float_value(),
      constant);
  ReplaceBy(name, result);
  return absl::OkStatus();
}

}  // namespace korvex
