// Element-wise operators, activations, QUANTIZE and reductions.

#include <algorithm>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "frontend/elementwise_operand_tiling.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/translate/node_translators.h"
#include "frontend/translate/tensor_types.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace schema = tflite::schema;
using Op = schema::BuiltinOperator;
using VectorOp = model::VectorLayerParameters;
using Reduction = model::ReductionLayerParameters;

// Accepts just the five binary operators listed and dies on any other code, so a caller has to
// rule the rest out first, as TranslateElementwiseBinary does with its support check.
model::VectorLayerParameters::VectorOperation VectorOpOfBuiltin(
    int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::ADD:
      return VectorOp::ADD;
    case Op::MUL:
      return VectorOp::MULTIPLY;
    case Op::SUB:
      return VectorOp::SUBTRACT;
    case Op::MINIMUM:
      return VectorOp::MINIMUM;
    case Op::MAXIMUM:
      return VectorOp::MAXIMUM;
    default:
      Fatal("No vector operation for the operator.");
  }
}

// Returns a plain int because ReduceOverDimensions takes the kind as one; that function also
// handles the logical kinds, which no operator here maps to.
int ReductionKindOfBuiltin(int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::REDUCE_MAX:
      return Reduction::MAX;
    case Op::SUM:
      return Reduction::SUM;
    case Op::MEAN:
      return Reduction::MEAN;
    case Op::REDUCE_MIN:
      return Reduction::MIN;
    default:
      Fatal("No reduction for the operator.");
  }
}

// The concatenation mode that tiles along axis 1, 2 or 3 of a 4-D shape.
model::ConcatenationLayerParameters::ConcatenationMode TilingMode(int axis) {
  switch (axis) {
    case 1:
      return model::ConcatenationLayerParameters::Y;
    case 2:
      return model::ConcatenationLayerParameters::X;
    case 3:
      return model::ConcatenationLayerParameters::Z;
    default:
      Fatal("No tiling along the batch.");
  }
}

// Stretches operand k from extent 1 to other[axis] by concatenating it with itself. With other =
// {1, 4, 4, 8} and axis 1, the layer lists the old name four times in mode Y.
void TileOperandAlongDimension(int k, const std::vector<int32_t>& other,
                               int axis, std::vector<std::string>& names,
                               const AddLayerCallback& add) {
  const auto mode = TilingMode(axis);
  const std::string old = names[k];
  const std::vector<std::string> copies(static_cast<size_t>(other[axis]), old);
  // The name returned by add replaces names[k], so a second tiling of the same operand stacks on
  // this one. The mode number in the layer name tells the two apart.
  names[k] = add(model::MakeConcatenationLayer(
      absl::StrCat(old, "_broadcast_tiled_", static_cast<int>(mode)), mode,
      copies));
}

// Entries of one negative scale per channel, for ABS and PRELU.
void AddNegativeSlopeRescaling(PartitionTranslator& t, const tflite::Node& node,
                               const std::vector<float>& slopes) {
  // The multiplier list stays empty: the slopes travel in the activation alone, so they apply to
  // negative values and leave the others as they are.
  const std::string data = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeRescalingLayerWithPaddingScale(
      t.Output(node, 0).name, {}, model::RescalingLayerParameters::NONE,
      model::MakeNegativeScaleActivation(slopes),
      MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)), data));
}

}  // namespace

// Rewrites the entries of names to tiled versions where the shapes differ. Equal shapes leave
// names untouched, and shapes that cannot broadcast are fatal. TilingMode reads the axes as those
// of a 4-D shape, so at least one shape must have rank 4 if anything is to be tiled.
void BroadcastBinaryOperands(const AddLayerCallback& add,
                             std::vector<int32_t> a, std::vector<int32_t> b,
                             std::vector<std::string>& names) {
  const std::optional<std::vector<OperandTiling>> tilings =
      OperandTilings(a, b);
  if (!tilings.has_value()) Fatal("The operand shapes do not broadcast.");
  if (tilings->empty()) return;
  KORVEX_CHECK(names.size() == 2);
  while (a.size() < b.size()) a.insert(a.begin(), 1);
  while (b.size() < a.size()) b.insert(b.begin(), 1);
  // Both shapes now have the same rank through leading ones, {3} against {1, 2, 2, 3} having
  // become {1, 1, 1, 3}, so one axis number indexes either of them.
  for (const OperandTiling& tiling : *tilings) {
    // The target extent comes from the opposite operand: tiling operand 0 reads b, tiling operand
    // 1 reads a.
    TileOperandAlongDimension(tiling.operand, tiling.operand == 0 ? b : a,
                              tiling.axis, names, add);
  }
}

// Takes one of two roads. ADD or MUL with a constant second operand of rank 0 or 1 becomes a
// single rescaling layer; everything else becomes a vector layer, with constants turned into
// layers and operands tiled as needed.
void TranslateElementwiseBinary(PartitionTranslator& t,
                                const tflite::Node& node, int version,
                                int32_t builtin_code) {
  KORVEX_CHECK(
      CheckElementwiseBinarySupport(t.state(), node, version, builtin_code) ==
      support_code::kSupported);
  const auto op = VectorOpOfBuiltin(builtin_code);
  const model::LayerActivationFunction activation =
      LayerActivationFromFused(FusedActivationOfNode(node, builtin_code));
  const tflite::Tensor& in0 = t.Input(node, 0);
  const tflite::Tensor& in1 = t.Input(node, 1);
  const tflite::Tensor& output = t.Output(node, 0);
  const model::TensorTypeProto output_type =
      MakeTensorTypeFromTfLiteTensor(output);

  // Only the second operand is looked at, so a constant in first place goes down the vector road,
  // as do SUB, MINIMUM and MAXIMUM.
  if ((op == VectorOp::ADD || op == VectorOp::MULTIPLY) && in1.is_constant() &&
      in1.rank() <= 1) {
    // A constant addend or factor per channel is a rescaling.
    const int32_t channels = ExtentFromInnermost(in0, 0);
    // Stays empty for ADD, whose constant enters as offsets further down.
    std::vector<float> multipliers;
    if (op == VectorOp::MULTIPLY) {
      // These types hold one element per byte, so data.size() below is the element count and the
      // byte index is the element index.
      KORVEX_CHECK(in1.type == TfLiteType::UINT8 ||
                   in1.type == TfLiteType::INT8);
      for (size_t i = 0; i < in1.data.size(); ++i) {
        multipliers.push_back(static_cast<float>(RealValueOfByte(in1, i)));
      }
      // A scalar factor is repeated for each channel: 0.5 with three channels gives {0.5, 0.5,
      // 0.5}.
      if (IsScalarTensor(in1)) {
        KORVEX_CHECK(multipliers.size() == 1);
        multipliers.assign(static_cast<size_t>(channels), multipliers[0]);
      }
      KORVEX_CHECK(static_cast<int32_t>(multipliers.size()) == channels);
    }
    // An empty list (ADD) and a single multiplier (one channel) both get padding NONE; two or more
    // get FLOAT_ZERO.
    model::LayerProto layer =
        model::MakeRescalingLayerWithPaddingScaleForActivationKind(
            output.name, multipliers,
            multipliers.size() >= 2
                ? model::RescalingLayerParameters::FLOAT_ZERO
                : model::RescalingLayerParameters::NONE,
            output_type, activation, in0.name);
    // The offsets are written into the finished layer, so this has to come before the layer is
    // handed to AddLayer.
    if (op == VectorOp::ADD) {
      t.AddRescalingOffsets(in1, channels, layer, in0.params.scale);
    }
    t.AddLayer(layer);
    return;
  }

  std::vector<std::string> names = {in0.name, in1.name};
  int scalar_constants = 0;
  const tflite::Tensor* inputs[2] = {&in0, &in1};
  for (int i = 0; i < 2; ++i) {
    const tflite::Tensor& input = *inputs[i];
    // A run-time operand keeps its tensor name; a constant gets a layer of its own, and names[i]
    // switches to it.
    if (!input.is_constant()) continue;
    const bool scalar = IsScalarTensor(input);
    if (scalar) ++scalar_constants;
    // A scalar constant is laid out in the other operand's shape: against {1, 4, 4, 8} it becomes
    // a 4 x 4 x 8 layer.
    const auto [y, x, z] =
        InnermostThree(scalar ? inputs[1 - i]->dims : input.dims);
    names[i] = t.AddConstantLayer(input, y, x, z);
  }
  // A scalar constant already has its partner's extents, but its dims still describe a scalar, so
  // broadcasting from them would tile it a second time.
  if (scalar_constants == 0) {
    BroadcastBinaryOperands(LayerAdder(t), PaddedToRank4(in0.dims),
                            PaddedToRank4(in1.dims), names);
  }
  t.AddLayer(model::MakeVectorLayerForActivationKind(output.name, output_type,
                                                     op, activation, names));
}

// |x| is a slope of -1 on the negative side: -3 becomes 3, while 3 passes through.
void TranslateAbs(PartitionTranslator& t, const tflite::Node& node, int version,
                  int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 1);
  const int32_t channels = ExtentFromInnermost(t.Input(node, 0), 0);
  AddNegativeSlopeRescaling(
      t, node, std::vector<float>(static_cast<size_t>(channels), -1.0f));
}

void TranslatePrelu(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 1);
  const tflite::Tensor& alpha = t.Input(node, 1);
  KORVEX_CHECK(alpha.is_constant());
  // Alpha may vary along its innermost dimension only: {1, 1, 8} passes, {4, 1, 8} is fatal.
  for (int i = 0; i + 1 < alpha.rank(); ++i) KORVEX_CHECK(alpha.dims[i] <= 1);
  const int32_t channels = ExtentFromInnermost(alpha, 0);
  std::vector<float> slopes;
  for (int32_t i = 0; i < channels; ++i) {
    slopes.push_back(
        static_cast<float>(RealValueOfByte(alpha, static_cast<size_t>(i))));
  }
  AddNegativeSlopeRescaling(t, node, slopes);
}

// The activation is the whole operation: the rescaling layer carries no multipliers, just the
// function kind and the output type.
void TranslateActivation(PartitionTranslator& t, const tflite::Node& node,
                         int version, int32_t builtin_code) {
  KORVEX_CHECK(version <= 2);
  const model::LayerActivationFunction kind =
      LayerActivationFromFused(FusedActivationOfActivationOp(builtin_code));
  const std::string data = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeRescalingLayerForActivationKind(
      t.Output(node, 0).name, {},
      MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)), kind, data));
}

// Equal input and output types give a rescaling without multipliers, where the output type carries
// the new quantization. Differing types give a one-input concatenation, which hands the data on
// under the output's name.
void TranslateQuantize(PartitionTranslator& t, const tflite::Node& node,
                       int version, int32_t /*builtin_code*/) {
  const bool fresh = t.IsPartitionInput(node.inputs.at(0));
  KORVEX_CHECK(CheckQuantizeSupport(t.state(), node, version, fresh,
                                    /*any_selected=*/true) ==
               support_code::kSupported);
  const std::string data = t.AddConstantInputLayer(node, 0);
  const tflite::Tensor& output = t.Output(node, 0);
  if (t.Input(node, 0).type == output.type) {
    t.AddLayer(model::MakeRescalingLayerForActivationKind(
        output.name, {}, MakeTensorTypeFromTfLiteTensor(output), model::NONE,
        data));
    return;
  }
  // int8 and uint8 data look alike in the layer model.
  t.AddLayer(model::MakeSingleInputConcatenationLayer(output.name, data));
}

void TranslateReduction(PartitionTranslator& t, const tflite::Node& node,
                        int version, int32_t builtin_code) {
  KORVEX_CHECK(version <= 2);
  const tflite::Tensor& data = t.Input(node, 0);
  const tflite::Tensor& axes_tensor = t.Input(node, 1);
  KORVEX_CHECK(axes_tensor.rank() <= 1);
  // A rank 0 axes tensor holds a single axis.
  const int32_t count = axes_tensor.rank() == 0 ? 1 : axes_tensor.dims[0];
  const std::vector<int32_t> values = TensorDataToIntVector(axes_tensor);
  KORVEX_CHECK(static_cast<int32_t>(values.size()) >= count);
  const int32_t rank = data.rank();
  std::set<int32_t> axes;
  for (int32_t i = 0; i < count; ++i) {
    int32_t a = values[i];
    if (a < 0) {
      // The test is strict because a sum of zero would name the batch: at rank 4, -1 becomes 3,
      // while -4 is fatal.
      KORVEX_CHECK(a + rank > 0);
      a += rank;
    }
    // Keeps to the three innermost dimensions: at rank 4, axis 1 gives 2 and passes, axis 0 gives
    // 3 and fails. An axis at or past the rank gets through here but is stopped by the range check
    // in ReduceOverDimensions.
    KORVEX_CHECK(rank - 1 - a <= 2);
    // The set merges duplicates, such as -1 and 3 at rank 4.
    axes.insert(a);
  }
  const std::string input = t.AddConstantInputLayer(node, 0);
  const tflite::Tensor& output = t.Output(node, 0);
  ReduceOverDimensions(LayerAdder(t), output.name,
                       MakeTensorTypeFromTfLiteTensor(data),
                       MakeTensorTypeFromTfLiteTensor(output),
                       ReductionKindOfBuiltin(builtin_code), data.dims, axes,
                       model::NONE, input);
}

// Adds one reduction layer, or three for MIN; the last one added carries output_name. The axes
// must be non-negative already, as TranslateReduction makes them.
void ReduceOverDimensions(const AddLayerCallback& add,
                          const std::string& output_name,
                          const model::TensorTypeProto& input_type,
                          const model::TensorTypeProto& output_type, int kind,
                          absl::Span<const int32_t> extents,
                          const std::set<int32_t>& axes,
                          model::LayerActivationFunction activation,
                          const std::string& input_name) {
  const int32_t rank = static_cast<int32_t>(extents.size());
  std::set<Reduction::ReductionDimension> dimensions;
  for (int32_t a : axes) {
    // Dimensions count from 1 at the innermost: at rank 4, axis 3 gives 1 and axis 1 gives 3.
    const int32_t dimension = rank - 1 - a + 1;
    KORVEX_CHECK(dimension >= 1 && dimension <= 3);
    dimensions.insert(static_cast<Reduction::ReductionDimension>(dimension));
  }
  switch (kind) {
    case Reduction::MAX:
    case Reduction::SUM:
    case Reduction::MEAN:
    case Reduction::LOGICAL_AND:
    case Reduction::LOGICAL_OR:
      add(model::MakeReductionLayer(
          output_name, output_type,
          static_cast<Reduction::ReductionOperation>(kind), activation,
          dimensions, input_name));
      return;
    case Reduction::MIN: {
      // min(x) = -max(-x).
      model::TensorTypeProto negated = input_type;
      // Negation mirrors the real range. With scale 0.5, zero point 128 and 256 levels, the input
      // spans [-64, 63.5] and the negated type [-63.5, 64]. An unquantized input keeps its type.
      if (input_type.quantization_size() > 0) {
        const model::QuantizationProto& q = input_type.quantization(0);
        const double s = q.scale();
        const double z = q.zero_point();
        const double levels = static_cast<double>(q.num_fxp_values());
        negated = model::MakeTensorTypeForRange(input_type.data_type(),
                                                -(levels - 1 - z) * s, z * s);
      }
      const std::string negated_name =
          add(model::MakeRescalingLayerForActivationKind(
              absl::StrCat(output_name, "_neg"), {-1.0f}, negated, model::NONE,
              input_name));
      // The maximum of the negated values lies within their range, so the same type serves. For 2
      // and 5 the steps give -2 and -5, then -2, then 2.
      const std::string reduced_name = add(model::MakeReductionLayer(
          absl::StrCat(output_name, "_reduced"), negated, Reduction::MAX,
          model::NONE, dimensions, negated_name));
      // The activation waits for this last layer, since before it the values still have the wrong
      // sign.
      add(model::MakeRescalingLayerForActivationKind(
          output_name, {-1.0f}, output_type, activation, reduced_name));
      return;
    }
    default:
      Fatal("Unknown reduction kind.");
  }
}

}  // namespace korvex::frontend
