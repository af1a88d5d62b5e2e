// Concatenations, paddings, reshapes, slices, packing and resizes.

#include <algorithm>
#include <vector>

#include "absl/strings/str_cat.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/resize_support.h"
#include "frontend/translate/node_translators.h"
#include "frontend/translate/tensor_types.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace schema = tflite::schema;
using Op = schema::BuiltinOperator;
using Padding = model::ZeroPaddingLayerParameters;
using Concatenation = model::ConcatenationLayerParameters;

// Ends translation on a code other than kSupported. The translators that call it do so first, so
// the code after it can rely on whatever the matching support check accepted.
void CheckSupported(int32_t code) {
  KORVEX_CHECK(code == support_code::kSupported);
}

}  // namespace

// Lowers the node to a padding layer when its second and last input is constant, and otherwise
// hands names and quantization entries to ConcatenateWithRescaling. The rank is read from input 1,
// and Input is fatal when a node lacks it, so at least two inputs are required.
void TranslateConcatenation(PartitionTranslator& t, const tflite::Node& node,
                            int version, int32_t /*builtin_code*/) {
  CheckSupported(CheckConcatenationSupport(t.state(), node, version));
  const int32_t r = t.Input(node, 1).rank();
  std::vector<std::string> names;
  std::vector<model::QuantizationProto> entries;
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const tflite::Tensor& input = t.Input(node, static_cast<int>(i));
    names.push_back(input.name);
    // Entry i must describe names[i]: ConcatenateWithRescaling pairs the two lists by index and
    // checks only that their lengths agree.
    entries.push_back(model::MakeQuantizationEntry(
        InputLayerDataType(input.type),
        static_cast<int32_t>(input.params.zero_point), input.params.scale));
  }
  int32_t axis =
      node.BuiltinOptionsOrDefault<schema::ConcatenationOptions>().axis();
  if (axis < 0) axis += r;
  // After the negative axis is wrapped, only the three innermost axes pass. For rank 4 that is
  // axes 1 to 3, which r - axis turns into dimensions 3 to 1, counted from the innermost outward.
  KORVEX_CHECK(axis >= 0 && axis < r && r - axis - 1 <= 2);
  const tflite::Tensor& output = t.Output(node, 0);
  // The layer takes only the constant's extent along the axis; its data is not read here. For
  // example, a 1x8x8x16 input with a 1x8x8x4 constant on axis 3 becomes padding of 0 before and 4
  // after along dimension 1.
  if (node.inputs.size() == 2 && t.Input(node, 1).is_constant()) {
    // Appending zeros pads the first input.
    t.AddLayer(model::MakeZeroPaddingLayer(
        output.name, static_cast<Padding::PaddingDimension>(r - axis), 0,
        static_cast<uint32_t>(t.Input(node, 1).dims[axis]), names[0]));
    return;
  }
  ConcatenateWithRescaling(LayerAdder(t), entries, names,
                           MakeTensorTypeFromTfLiteTensor(output), output.name,
                           r - axis);
}

// Brings the inputs to the output's quantization before joining them, since a concatenation result
// has one scale and zero point for all its parts. `names` is taken by value because rescaled
// inputs are replaced in it. `dimension` counts from the innermost axis starting at 1 and is cast
// straight to the enum, so it must match the enum's numbering.
void ConcatenateWithRescaling(
    const AddLayerCallback& add,
    const std::vector<model::QuantizationProto>& entries,
    std::vector<std::string> names, const model::TensorTypeProto& output_type,
    const std::string& output_name, int dimension) {
  KORVEX_CHECK(entries.size() == names.size());
  // Rescaling needs one complete target. With no quantization entry, several entries, or one
  // lacking scale or zero point, the inputs are joined as they are.
  if (output_type.quantization_size() == 1 &&
      output_type.quantization(0).has_scale() &&
      output_type.quantization(0).has_zero_point()) {
    const model::QuantizationProto& out = output_type.quantization(0);
    for (size_t i = 0; i < names.size(); ++i) {
      const model::QuantizationProto& in = entries[i];
      if (!in.has_scale() || !in.has_zero_point()) continue;
      // An unordered comparison (NaN) counts as different.
      const bool same_scale = in.scale() == out.scale();
      // Both values must agree to skip the extra layer. An input of scale 0.5 and zero point 128
      // is rescaled for an output of scale 0.5 and zero point 0.
      if (same_scale && in.zero_point() == out.zero_point()) continue;
      // The concatenation has to read the name that `add` returns, which can differ from the one
      // requested here.
      names[i] = add(model::MakeRescalingLayerForActivationKind(
          absl::StrCat(names[i], "_rescaled_for_", output_name), {},
          output_type, model::NONE, names[i]));
    }
  }
  add(model::MakeConcatenationLayer(
      output_name, static_cast<Concatenation::ConcatenationMode>(dimension),
      names));
}

// Splits the padding into a chain of one-dimensional layers, Y then X then Z, each reading the
// name the previous one was added under. The last layer of the chain takes the output tensor's
// name, since that is what consumers read.
void TranslatePad(PartitionTranslator& t, const tflite::Node& node, int version,
                  int32_t /*builtin_code*/) {
  CheckSupported(CheckPadSupport(t.state(), node, version));
  const tflite::Tensor& data = t.Input(node, 0);
  const std::vector<int32_t> pairs = TensorDataToIntVector(t.Input(node, 1));
  const int r = data.rank();
  // The paddings are a flat list of (before, after) pairs, one per axis. With {0,0, 1,1, 2,2, 0,0}
  // at rank 4, pair(1) reads elements 2 and 3 and gives y = (1, 1), and x becomes (2, 2). A list
  // that is too short makes at() throw.
  auto pair = [&](int axis) {
    return std::pair<int32_t, int32_t>(pairs.at(2 * axis),
                                       pairs.at(2 * axis + 1));
  };
  std::pair<int32_t, int32_t> y = {0, 0}, x = {0, 0}, z = {0, 0};
  // Axes are matched from the innermost end, so at rank 4 the pair of axis 0 is not looked at.
  // Dimensions the tensor lacks keep zero padding.
  if (r >= 3) {
    y = pair(r - 3);
    x = pair(r - 2);
    z = pair(r - 1);
  } else if (r == 2) {
    x = pair(0);
    z = pair(1);
  } else if (r == 1) {
    z = pair(0);
  }
  const std::string input = t.AddConstantInputLayer(node, 0);
  const std::string& name = t.Output(node, 0).name;
  // Decides which layer ends the chain. Y and X layers are requested even for zero padding, but Z
  // only when it pads, so without it the X layer must carry the output name.
  const bool pads_z = z != std::pair<int32_t, int32_t>(0, 0);
  const std::string y_name = t.AddLayer(model::MakeZeroPaddingLayer(
      absl::StrCat(name, "/paddingY"), Padding::Y, y.first, y.second, input));
  const std::string x_name = t.AddLayer(model::MakeZeroPaddingLayer(
      pads_z ? absl::StrCat(name, "/paddingX") : name, Padding::X, x.first,
      x.second, y_name));
  if (pads_z) {
    t.AddLayer(model::MakeZeroPaddingLayer(name, Padding::Z, z.first, z.second,
                                           x_name));
  }
}

void TranslateReshape(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t /*builtin_code*/) {
  CheckSupported(CheckReshapeSupport(t.state(), node, version));
  const std::string input = t.AddConstantInputLayer(node, 0);
  const tflite::Tensor& output = t.Output(node, 0);
  // The target shape comes from the output tensor's own extents, not from a shape input or the
  // node's options.
  const auto [y, x, z] = InnermostThree(output.dims);
  t.AddLayer(model::MakeReshapeLayer(output.name, 1, y, x, z, input));
}

// Expressed as a reshape to the extents that remain. For data of {1, 7, 1, 5}, squeeze_dims {-2}
// marks axis 2 and keeps {1, 7, 5}, while an empty list drops every axis of extent 1 and keeps {7,
// 5}.
void TranslateSqueeze(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t /*builtin_code*/) {
  CheckSupported(CheckSqueezeSupport(t.state(), node, version));
  const tflite::Tensor& data = t.Input(node, 0);
  const int r = data.rank();
  std::vector<bool> removed(static_cast<size_t>(r), false);
  const auto* dims =
      node.BuiltinOptionsOrDefault<schema::SqueezeOptions>().squeeze_dims();
  if (dims != nullptr && dims->size() > 0) {
    // Marking flags instead of erasing extents keeps the indices valid for later entries and makes
    // a repeated axis harmless. An axis outside the rank makes at() throw.
    for (int32_t d : *dims) removed.at(d < 0 ? d + r : d) = true;
  } else {
    for (int i = 0; i < r; ++i) removed[i] = data.dims[i] == 1;
  }
  std::vector<int32_t> kept;
  for (int i = 0; i < r; ++i) {
    if (!removed[i]) kept.push_back(data.dims[i]);
  }
  const std::string input = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeReshapeLayerToRegion(t.Output(node, 0).name,
                                             RightAlignedRegion(kept), input));
}

void TranslateExpandDims(PartitionTranslator& t, const tflite::Node& node,
                         int /*version*/, int32_t /*builtin_code*/) {
  KORVEX_CHECK(node.inputs.size() == 2);
  const tflite::Tensor& data = t.Input(node, 0);
  const tflite::Tensor& axis_tensor = t.Input(node, 1);
  KORVEX_CHECK(axis_tensor.type == TfLiteType::INT32 ||
               axis_tensor.type == TfLiteType::INT64);
  const std::vector<int32_t> values = TensorDataToIntVector(axis_tensor);
  // The axis must already be non-negative; it is not wrapped here as in TranslateSplit. A value
  // equal to the rank is valid and appends the new axis at the end: {5, 7} with axis 2 becomes {5,
  // 7, 1}.
  KORVEX_CHECK(!values.empty() && values[0] >= 0 && values[0] <= data.rank());
  // A copy, so that the insertion leaves the tensor's own extents alone.
  std::vector<int32_t> extents = data.dims;
  extents.insert(extents.begin() + values[0], 1);
  const std::string input = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeReshapeLayerToRegion(
      t.Output(node, 0).name, RightAlignedRegion(extents), input));
}

// Makes one slice layer per output, all reading the same input. In this operator input 0 is the
// axis and input 1 the data, the reverse of the other translators here that take an axis tensor.
void TranslateSplit(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 3);
  const tflite::Tensor& data = t.Input(node, 1);
  const int32_t r = data.rank();
  const std::vector<int32_t> axis_values =
      TensorDataToIntVector(t.Input(node, 0));
  KORVEX_CHECK(!axis_values.empty());
  int32_t axis = axis_values[0];
  if (axis < 0) axis += r;
  const int32_t splits =
      node.BuiltinOptionsOrDefault<schema::SplitOptions>().num_splits();
  // The outermost axis is accepted only when nothing is really split, in which case the identity
  // layer below is enough.
  KORVEX_CHECK(axis >= 0 && (axis != 0 || splits == 1));
  const std::string input = t.AddConstantInputLayer(node, 1);
  if (splits == 1) {
    t.AddLayer(model::MakeIdentityLayer(t.Output(node, 0).name, input));
    return;
  }
  // At rank 4, axes 1, 2 and 3 select Y, X and Z.
  const model::DimensionMode mode = r == axis + 1   ? model::DIMENSION_MODE_Z
                                    : r == axis + 2 ? model::DIMENSION_MODE_X
                                                    : model::DIMENSION_MODE_Y;
  const int32_t n = data.dims.at(axis);
  // The test for a positive count comes first so that the remainder is never taken by zero. An
  // extent of 12 in 3 splits gives parts of 4 starting at 0, 4 and 8.
  KORVEX_CHECK(splits > 0 && n % splits == 0);
  const int32_t part = n / splits;
  for (int32_t i = 0; i < splits; ++i) {
    t.AddLayer(model::MakeSliceLayer(t.Output(node, i).name, mode, i * part,
                                     part, input));
  }
}

// SliceSpecOfSlice works out the bounds and SliceAlongDimensions emits the layers, a path shared
// with TranslateStridedSlice.
void TranslateSlice(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  const SliceSpec bounds = SliceSpecOfSlice(t.state(), node);
  const std::string input = t.AddConstantInputLayer(node, 0);
  SliceAlongDimensions(LayerAdder(t), t.Output(node, 0).name, bounds, input);
}

void TranslateStridedSlice(PartitionTranslator& t, const tflite::Node& node,
                           int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  const tflite::Tensor& strides = t.Input(node, 3);
  KORVEX_CHECK(strides.rank() == 1);
  // The slice layers take only a start and a size, so a stride other than 1 has no counterpart and
  // is fatal.
  for (int32_t stride : TensorDataToIntVector(strides)) {
    KORVEX_CHECK(stride == 1);
  }
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::StridedSliceOptions>();
  // Either mask would break the one-to-one match between entries of the bounds and axes of the
  // input.
  KORVEX_CHECK(options.ellipsis_mask() == 0 && options.new_axis_mask() == 0);
  const SliceSpec bounds = SliceSpecOfStridedSlice(t.state(), node);
  const std::string input = t.AddConstantInputLayer(node, 0);
  SliceAlongDimensions(LayerAdder(t), t.Output(node, 0).name, bounds, input);
}

// Cuts one axis per layer, each layer reading the one before. With extents {1, 8, 8, 16} cut on
// axes 1 and 3, "out_dim1" slices dimension 3 and then "out" slices dimension 1.
void SliceAlongDimensions(const AddLayerCallback& add,
                          const std::string& output_name,
                          const SliceSpec& bounds,
                          const std::string& input_name) {
  const std::vector<SliceRange> sliced = SlicedAxes(bounds);
  // Even when nothing is cut, a layer must exist under the output's name for consumers to read.
  // This return precedes the rank check, so an uncut tensor of higher rank passes.
  if (sliced.empty()) {
    add(model::MakeIdentityLayer(output_name, input_name));
    return;
  }
  const int32_t rank = static_cast<int32_t>(bounds.extents.size());
  KORVEX_CHECK(rank <= 4);
  std::string current = input_name;
  for (const SliceRange& range : sliced) {
    const int32_t dimension = rank - range.axis;
    KORVEX_CHECK(dimension >= 1 && dimension <= 3);
    // Compares addresses, which works only because the loop variable is a reference into `sliced`;
    // with a copy no layer would get the output's name.
    const bool last = &range == &sliced.back();
    current = add(model::MakeSliceLayer(
        last ? output_name : absl::StrCat(output_name, "_dim", range.axis),
        static_cast<model::DimensionMode>(dimension), range.start, range.size,
        current));
  }
}

void TranslatePack(PartitionTranslator& t, const tflite::Node& node,
                   int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  const int32_t r = t.Input(node, 0).rank();
  const int32_t axis =
      PackAxis(r, node.BuiltinOptionsOrDefault<schema::PackOptions>().axis());
  // The packed result has rank r + 1. An axis of r - 3 would be the fourth from the innermost, for
  // which PackInputs has no concatenation mode.
  KORVEX_CHECK(r <= 3 && r != axis + 3);
  std::vector<std::vector<int32_t>> extents;
  std::vector<std::string> names;
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    extents.push_back(t.Input(node, static_cast<int>(i)).dims);
    names.push_back(t.AddConstantInputLayer(node, static_cast<int>(i)));
  }
  PackInputs(LayerAdder(t), t.Output(node, 0).name, axis, extents, names);
}

// Reshapes each input to have extent 1 at the new axis, then concatenates along it. `axis` must
// already be non-negative and refers to the result, so it can equal the inputs' rank.
void PackInputs(const AddLayerCallback& add, const std::string& output_name,
                int32_t axis,
                const std::vector<std::vector<int32_t>>& input_extents,
                const std::vector<std::string>& names) {
  KORVEX_CHECK(!input_extents.empty() && names.size() == input_extents.size());
  const int32_t r = static_cast<int32_t>(input_extents.front().size());
  KORVEX_CHECK(r < 4);
  std::vector<std::string> reshaped;
  std::vector<model::DenseRegion> regions;
  for (size_t i = 0; i < input_extents.size(); ++i) {
    model::DenseRegion region(1, 1, 1, 1);
    const std::vector<int32_t>& extents = input_extents[i];
    for (int32_t j = 0; j < static_cast<int32_t>(extents.size()); ++j) {
      // Index 0 is the innermost dimension of the result. Input axes at or after the new one move
      // one place inward, leaving index r - axis at its initial 1. For {5, 7} and axis 1, 5 goes
      // to index 2, 7 to index 0, and index 1 stays free for the concatenation along X.
      region.SetDimensionRange(r - j - (j >= axis ? 1 : 0), extents[j]);
    }
    reshaped.push_back(add(model::MakeReshapeLayerToRegion(
        absl::StrCat(names[i], "/reshape"), region, names[i])));
    regions.push_back(region);
  }
  for (const model::DenseRegion& region : regions) {
    if (region != regions.front()) {
      Fatal(model::RegionCheckMessage(
          "The packed inputs differ in shape:", regions.front(), region));
    }
  }
  Concatenation::ConcatenationMode mode;
  if (axis == r) {
    mode = Concatenation::Z;
  } else if (axis == r - 1) {
    mode = Concatenation::X;
  } else if (axis == r - 2) {
    mode = Concatenation::Y;
  } else {
    Fatal("PACK along an axis before the three innermost.");
  }
  add(model::MakeConcatenationLayer(output_name, mode, reshaped));
}

// The layer is given the block size but no output extents. A block size of 2 turns 8x8x3 into
// 4x4x12.
void TranslateSpaceToDepth(PartitionTranslator& t, const tflite::Node& node,
                           int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  const std::string input = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeSpaceToDepthLayer(
      t.Output(node, 0).name,
      static_cast<uint32_t>(
          node.BuiltinOptionsOrDefault<schema::SpaceToDepthOptions>()
              .block_size()),
      input));
}

// Serves both resize operators. The builtin code selects which options table is read as well as
// the interpolation mode, so the two choices must stay in step.
void TranslateResize(PartitionTranslator& t, const tflite::Node& node,
                     int version, int32_t builtin_code) {
  const bool bilinear = static_cast<Op>(builtin_code) == Op::RESIZE_BILINEAR;
  const bool align_corners =
      bilinear
          ? node.BuiltinOptionsOrDefault<schema::ResizeBilinearOptions>()
                .align_corners()
          : node.BuiltinOptionsOrDefault<schema::ResizeNearestNeighborOptions>()
                .align_corners();
  CheckSupported(CheckResizeSupport(t.state(), node, version, align_corners));
  const tflite::Tensor& input = t.Input(node, 0);
  const tflite::Tensor& output = t.Output(node, 0);
  const std::string data = t.AddConstantInputLayer(node, 0);
  // With height and width unchanged there is nothing to interpolate, and a concatenation of one
  // input passes the data on under the output's name. The extents are indexed without a bounds
  // check, so both tensors need a rank of at least 3.
  if (output.dims[1] == input.dims[1] && output.dims[2] == input.dims[2]) {
    t.AddLayer(model::MakeSingleInputConcatenationLayer(output.name, data));
    return;
  }
  t.AddLayer(model::MakeImageInterpolationLayerWithStrideMode(
      output.name, MakeTensorTypeFromTfLiteTensor(output),
      bilinear ? model::ImageInterpolationLayerParameters::BILINEAR
               : model::ImageInterpolationLayerParameters::NEAREST_NEIGHBOR,
      align_corners
          ? model::ImageInterpolationLayerParameters::TENSORFLOW_ALIGN_CORNERS
          : model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT,
      output.dims[1], output.dims[2], data));
}

}  // namespace korvex::frontend
