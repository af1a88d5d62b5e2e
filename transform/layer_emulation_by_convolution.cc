// The handlers of layer emulation that rebuild a layer from convolutions,
// reshapes, poolings and interleaves.

#include <algorithm>
#include <array>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/build/parameter_arrays.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/numeric/integer_helpers.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/error_context.h"
#include "transform/layer_emulation.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::DenseRegion;
using model::LayerProto;
using model::RangeSize;
using model::VectorLayerParameters;

// The longest step a single convolution takes. The step serves at once as its kernel height, its y
// stride and its output depth.
constexpr int32_t kMaxYToDepthFactor = 32;

int32_t Size(const model::IndexRange& range) {
  return static_cast<int32_t>(RangeSize(range));
}

// Whether a y-to-depth step of `factor` can be built from steps of at most
// kMaxYToDepthFactor.
bool CanSplitYToDepth(int32_t factor) {
  // Peels off divisors exactly as InsertYToDepth does, so a yes here means that method finds a
  // divisor at each level. 96 splits into 32 and 3; 74 splits into 2 and 37, and 37 has no divisor
  // but 1 within the limit, so it fails.
  if (factor <= kMaxYToDepthFactor) return true;
  const int64_t part = model::LargestDivisorAtMost(factor, kMaxYToDepthFactor);
  return part != 1 && CanSplitYToDepth(static_cast<int32_t>(factor / part));
}

model::TensorTypeProto UnitType(int data_type) {
  return model::MakeTensorTypeForDataType(data_type, 0, 1.0);
}

}  // namespace

// A fully-connected layer applies the same weights at each spatial position, which is what a 1 x 1
// convolution with stride 1 does. An input with y or x of 1 is first folded into a more even
// rectangle, and the result is folded back to the original output region.
void LayerEmulation::EmulateFullyConnectedAsConvolution(
    const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const model::Region input = OutputRegion(inputs[0]);
  const model::Region output = OutputRegion(name);
  const int32_t y = Size(input.y), x = Size(input.x);
  std::string source = inputs[0];
  const bool reshaped = y == 1 || x == 1;
  if (reshaped) {
    // The prime factors of y x x dealt alternately to the two extents.
    int32_t y2 = 1, x2 = 1;
    // For 1 x 8 the factors 2, 2, 2 go to y, x and y, giving 4 x 2. A prime extent cannot be
    // balanced: 1 x 7 becomes 7 x 1.
    bool to_y = true;
    for (const model::PrimeFactor& factor : model::PrimeFactorize(y * x)) {
      for (int32_t i = 0; i < factor.count; ++i) {
        (to_y ? y2 : x2) *= factor.prime;
        to_y = !to_y;
      }
    }
    KORVEX_CHECK(y2 * x2 == y * x);
    source = MakeUniqueNameJoined(name, "input_reshape");
    InsertLayerAfter(model::MakeReshapeLayer(source, Size(input.batch), y2, x2,
                                             Size(input.z), inputs[0]),
                     inputs[0]);
  }
  const std::string conv = MakeUniqueNameJoined(name, "conv");
  // Reuses the old layer's weights, so this has to happen before ReplaceBy removes that layer
  // together with its parameters.
  InsertLayerSharingParameters(
      model::MakeConvolutionLayerDefault(conv, layer.parameter_type(),
                                         layer.output_type(),
                                         layer.actv_function(), model::VALID,
                                         Size(output.z), {1, 1, 1, 1}, source),
      name);
  std::string last = conv;
  if (reshaped) {
    last = MakeUniqueNameJoined(name, "output_reshape");
    InsertLayerAfter(model::MakeReshapeLayerToRegion(last, output, conv), conv);
  }
  ReplaceBy(name, last);
  OutputRegion(last);
}

// Pads the channels with a 1 x 1 convolution whose weights are an identity matrix with zero rows
// added. With 3 channels, pre 1 and post 2, there are 6 outputs: 1 to 3 copy inputs 0 to 2, while
// 0, 4 and 5 have zero weights and give zero.
absl::Status LayerEmulation::EmulateZeroPaddingZ(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const int32_t channels = Size(OutputRegion(inputs[0]).z);
  const int32_t pre = static_cast<int32_t>(layer.zero_padding().pre_padding());
  const int32_t post =
      static_cast<int32_t>(layer.zero_padding().post_padding());
  const int32_t padded = pre + channels + post;
  KORVEX_CHECK(padded > 0);
  // The weights pair every input channel with every output channel: past
  // the bound a long vector would cost a compile and an output quadratic
  // in its length, for weights no tile could hold.
  const int64_t element_size = DataTypeByteWidth(
      IdentityWeightDataType(layer.output_type().data_type()));
  // Dividing the limit avoids forming the full three-way product, which could overflow. The clamp
  // to 1 keeps the divisor nonzero for a type whose byte width is reported as 0. A refusal here
  // comes before any insertion.
  if (channels > identity_convolution_byte_limit /
                     (int64_t{padded} * std::max<int64_t>(element_size, 1))) {
    return AsLayerRefusal(
        absl::ResourceExhaustedError(absl::StrFormat(
            "\"%s\" would need an identity convolution of %d x %d channels",
            name, channels, padded)),
        name);
  }
  auto [conv, identity] =
      MakeIdentityConvolution(MakeUniqueNameJoined(inputs[0], "identity_conv"),
                              inputs[0], layer.output_type(), channels);
  // The convolution is built square, channels to channels; its output depth has to grow together
  // with the weights padded below.
  conv.mutable_convolution()->set_z_out_dim(padded);
  // Output channel pre + i copies input channel i; the others are zero.
  model::Region destination = DenseRegion(1, 1, 1, channels);
  // The batch extent stands for the output channels of the weights. It is rebuilt as three runs,
  // with true marking padding; in the example above they are 1, 3 and 2, adding up to 6.
  destination.batch = model::IndexRange();
  model::RangeAppend(&destination.batch, true, pre);
  model::RangeAppend(&destination.batch, false, channels);
  model::RangeAppend(&destination.batch, true, post);
  TypedArray weights =
      PadParameterArray(conv.parameter_type(), identity, destination);
  const std::string conv_name = conv.name();
  InsertLayerWithParameters(conv, std::move(weights),
                            std::vector<int32_t>(padded, 0), layer);
  ReplaceBy(name, conv_name);
  return absl::OkStatus();
}

std::string LayerEmulation::InsertReshape(const std::string& input,
                                          const model::Region& region) {
  const std::string name = MakeUniqueNameJoined(input, "reshape");
  InsertLayerAfter(model::MakeReshapeLayerToRegion(name, region, input), input);
  return name;
}

// Turns (batch, factor * rows, width, 1) into (batch, rows, width, factor), where depth d of
// output row r holds input row r * factor + d. The input must be a reshape with depth 1 and a y
// extent divisible by the factor; its sizes are copied out before the graph is edited.
absl::StatusOr<std::string> LayerEmulation::InsertYToDepth(
    const std::string& name, int32_t factor, const model::TensorTypeProto& type,
    const std::string& input) {
  const LayerProto& reshape = LayerProtoOf(input);
  KORVEX_CHECK(KindOf(reshape) == k::kReshape);
  const model::ReshapeLayerParameters& target = reshape.reshape();
  KORVEX_CHECK(target.z_out_dim() == 1 && target.y_out_dim() % factor == 0);
  const int32_t batch = target.batch_out_dim();
  const int32_t rows = target.y_out_dim() / factor;
  const int32_t width = target.x_out_dim();
  std::string current = input;
  int32_t step = factor;
  if (factor > kMaxYToDepthFactor) {
    const int32_t part = static_cast<int32_t>(
        model::LargestDivisorAtMost(factor, kMaxYToDepthFactor));
    if (part == 1) {
      return absl::UnimplementedError(absl::StrFormat(
          "Layer %s needs a y-to-depth step of %d, which has no divisor of "
          "at most %d",
          name, factor, kMaxYToDepthFactor));
    }
    // Does the step in two parts, for instance 64 as 2 and then 32. The first fold moves the inner
    // 32 into x, so the recursive call gathers the outer 2 into depth; the second fold moves that
    // 2 into x and brings the 32 back into y for the convolution below.
    const int32_t rest = factor / part;
    const std::string folded = InsertReshape(
        current, DenseRegion(batch, rest * rows, part * width, 1));
    absl::StatusOr<std::string> inner =
        InsertYToDepth(name, rest, type, folded);
    if (!inner.ok()) return inner.status();
    current =
        InsertReshape(*inner, DenseRegion(batch, part * rows, rest * width, 1));
    step = part;
  }
  const model::TensorTypeProto parameter_type =
      MakeUnitScaleTensorType(IdentityWeightDataType(type.data_type()));
  const std::string conv = MakeUniqueNameJoined(current, "conv2d");
  const TypedArray identity = MakeIdentityWeightArray(type, step);
  // Takes the identity values over in flat order, now as output channel by kernel row with a
  // single column and input channel. With a step of 3, output channel 1 has the weights 0, 1, 0
  // and so picks the middle row of each group of three.
  TypedArray weights(identity.type(), {step, step, 1, 1});
  for (int32_t n = 0; n < identity.size(); ++n) {
    weights.SetBits(n, identity.GetBits(n));
  }
  const LayerProto layer = model::MakeConvolutionLayerDefault(
      conv, parameter_type, type, model::NONE, model::VALID, step,
      {step, 1, step, 1}, current);
  InsertLayerWithParameters(layer, std::move(weights),
                            std::vector<int32_t>(step, 0),
                            LayerProtoOf(current));
  // An unsplit step already has the wanted shape. After a split, the outer part still sits in x
  // next to the inner part in depth, and this reshape joins them into one depth of `factor`.
  if (step == factor) return conv;
  return InsertReshape(conv, DenseRegion(batch, rows, width, factor));
}

// Builds the permutation from reshapes, which keep the element order, and y-to-depth steps, which
// change it. Refusals are decided before the first insertion, so a refused transpose leaves the
// graph as it was. The traces below follow an input of y, x, z = 2, 3, 4.
absl::Status LayerEmulation::EmulateTranspose(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const std::array<int, 4> p =
      model::PermutationFromDimensions(layer.transpose().permutation());
  if (p[0] != 0) {
    return absl::UnimplementedError(absl::StrFormat(
        "Layer %s transposes the batch dimension, which cannot be emulated",
        name));
  }
  const model::Region region = OutputRegion(inputs[0]);
  const int32_t b = Size(region.batch), y = Size(region.y), x = Size(region.x),
                z = Size(region.z);
  const model::TensorTypeProto type = layer.output_type();
  const std::string& input = inputs[0];
  // Output (y, x, z) taking input positions (p[1], p[2], p[3]).
  const std::array<int, 3> taken = {p[1], p[2], p[3]};
  // Must list the same steps as the matching branch below, because the helper there relies on them
  // having been checked. An identity permutation leaves the list empty and so passes even for
  // 32-bit floats.
  std::vector<int32_t> factors;
  if (taken == std::array<int, 3>{2, 1, 3}) factors = {y, z};
  if (taken == std::array<int, 3>{1, 3, 2}) factors = {x};
  if (taken == std::array<int, 3>{3, 2, 1}) factors = {x, y};
  if (taken == std::array<int, 3>{2, 3, 1}) factors = {y};
  if (taken == std::array<int, 3>{3, 1, 2}) factors = {y, x};
  if (!factors.empty()) {
    if (type.data_type() == model::FLOAT32) {
      return absl::UnimplementedError(absl::StrFormat(
          "Layer %s transposes 32-bit floats, for which no weight type exists",
          name));
    }
    for (int32_t factor : factors) {
      if (!CanSplitYToDepth(factor)) {
        return absl::UnimplementedError(absl::StrFormat(
            "Layer %s needs a y-to-depth step of %d, which has no divisor of "
            "at most %d",
            name, factor, kMaxYToDepthFactor));
      }
    }
  }
  std::string last;
  // Dereferences the result without a test, which holds because CanSplitYToDepth has accepted the
  // factors.
  auto ytd = [&](int32_t factor, const std::string& from) {
    return *InsertYToDepth(name, factor, type, from);
  };
  if (taken == std::array<int, 3>{1, 2, 3}) {
    last = MakeUniqueNameJoined(input, "noop");
    InsertLayerAfter(model::MakeSingleInputConcatenationLayer(last, input),
                     input);
  } else if (taken == std::array<int, 3>{2, 1, 3}) {
    // 2 x 12 x 1 steps by 2 to 1 x 12 x 2, is viewed as 12 x 2 x 1, and steps by 4 to 3 x 2 x 4,
    // the x, y, z order.
    std::string s = InsertReshape(input, DenseRegion(b, y, x * z, 1));
    s = ytd(y, s);
    s = InsertReshape(s, DenseRegion(b, x * z, y, 1));
    last = ytd(z, s);
  } else if (taken == std::array<int, 3>{1, 3, 2}) {
    // 6 x 4 x 1 steps by 3 to 2 x 4 x 3, already the output shape.
    const std::string s = InsertReshape(input, DenseRegion(b, y * x, z, 1));
    last = ytd(x, s);
  } else if (taken == std::array<int, 3>{3, 2, 1}) {
    // 6 x 4 x 1 becomes 2 x 4 x 3, then 2 x 12 x 1, then 1 x 12 x 2; the last reshape splits the
    // 12 into z and x, giving 4 x 3 x 2.
    std::string s = InsertReshape(input, DenseRegion(b, y * x, z, 1));
    s = ytd(x, s);
    s = InsertReshape(s, DenseRegion(b, y, z * x, 1));
    s = ytd(y, s);
    last = InsertReshape(s, DenseRegion(b, z, x, y));
  } else if (taken == std::array<int, 3>{2, 3, 1}) {
    std::string s = InsertReshape(input, DenseRegion(b, y, x * z, 1));
    s = ytd(y, s);
    last = InsertReshape(s, DenseRegion(b, x, z, y));
  } else {
    KORVEX_CHECK((taken == std::array<int, 3>{3, 1, 2}));
    // 2 x 12 x 1 becomes 1 x 12 x 2, then 3 x 8 x 1, then 1 x 8 x 3, and ends as 4 x 2 x 3.
    std::string s = InsertReshape(input, DenseRegion(b, y, x * z, 1));
    s = ytd(y, s);
    s = InsertReshape(s, DenseRegion(b, x, z * y, 1));
    s = ytd(x, s);
    last = InsertReshape(s, DenseRegion(b, z, y, x));
  }
  ReplaceBy(name, last);
  return absl::OkStatus();
}

// Accepts an unpool whose indices come straight from an ARGMAX pooling that nothing else reads,
// since the rewrite deletes that pooling. Kernel and stride must agree so that windows do not
// overlap. The 255 limit lets 1-based window positions fit in 8 bits: 15 x 17 passes, 16 x 16 does
// not.
bool LayerEmulation::IsEmulatableIndexUnpool(const std::string& name) {
  const std::vector<std::string>& inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() >= 2);
  const LayerProto& pooling = LayerProtoOf(inputs[1]);
  if (KindOf(pooling) != k::kPooling ||
      pooling.pooling().mode() != model::PoolingLayerParameters::ARGMAX ||
      name_graph().Successors(inputs[1]).size() != 1 ||
      pooling.kernel_x_dim() != pooling.x_stride() ||
      pooling.kernel_y_dim() != pooling.y_stride() ||
      pooling.kernel_y_dim() * pooling.kernel_x_dim() > 255) {
    return false;
  }
  const std::vector<std::string>& pooled = name_graph().Predecessors(inputs[1]);
  KORVEX_CHECK(pooled.size() == 1);
  return OutputRegion(pooled[0]) == OutputRegion(name);
}

// Does not read the indices: it finds the maximum of each window again from the pooling's input,
// as a 0 or 1 mask, and multiplies the mask by the values repeated over their windows. Each value
// thus lands on the marked position and the rest become zero.
void LayerEmulation::EmulateIndexUnpool(const std::string& name) {
  const LayerProto layer = LayerProtoOf(name);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  const std::string values = inputs[0];
  const std::string pooling = inputs[1];
  const LayerProto pool = LayerProtoOf(pooling);
  const std::string pooled = name_graph().Predecessors(pooling).front();
  const int32_t sy = pool.y_stride(), sx = pool.x_stride();
  std::string mask = InsertUniqueMaxMask(pooled, sy, sx, name);
  const model::TensorTypeProto& values_type = OutputTypeOf(values);
  // The mask is made as 8-bit integers; for other value types it is converted first, so that both
  // factors of the product share a type. RELU leaves 0 and 1 as they are.
  if (values_type.data_type() != model::UFIXED_INT8) {
    const std::string rescaled =
        MakeUniqueNameJoined(mask, "rescaled_for_datatype");
    InsertLayerAfter(model::MakeRescalingLayerForActivationKind(
                         rescaled, {}, values_type, model::RELU, mask),
                     mask);
    mask = rescaled;
  }
  const std::string upsampled = InsertUpsample(values, sy, sx, mask);
  const std::string product =
      MakeUniqueNameJoined(absl::StrCat(pooling, "#", name), "emulation");
  InsertLayerAfter(
      model::MakeVectorLayerForActivationKind(product, layer.output_type(),
                                              VectorLayerParameters::MULTIPLY,
                                              model::NONE, {upsampled, mask}),
      upsampled);
  ReplaceBy(name, product);
  // Comes after ReplaceBy, which has removed the pooling's one consumer.
  RemoveLayer(pooling);
}

// Interleaving a layer with itself repeats its rows or columns in place. With ry = rx = 2, the row
// a b becomes two rows a b, and then two rows a a b b.
std::string LayerEmulation::InsertUpsample(const std::string& input, int32_t ry,
                                           int32_t rx,
                                           const std::string& anchor) {
  const std::string rows = MakeUniqueNameJoined(input, "upsample_y");
  InsertLayerAfter(
      model::MakeInterleaveLayer(rows, model::InterleaveLayerParameters::Y,
                                 std::vector<std::string>(ry, input)),
      anchor);
  const std::string columns = MakeUniqueNameJoined(rows, "upsample_x");
  InsertLayerAfter(
      model::MakeInterleaveLayer(columns, model::InterleaveLayerParameters::X,
                                 std::vector<std::string>(rx, rows)),
      rows);
  return columns;
}

// Marks with 1 the elements equal to the maximum of their window, so tied maxima are all marked.
// The y and x extents must be multiples of sy and sx for the stretched maxima to line up with the
// input.
std::string LayerEmulation::InsertMaxEqualsMask(const std::string& input,
                                                int32_t sy, int32_t sx) {
  const std::string pool = MakeUniqueNameJoined(input, "maxpool");
  InsertLayerAfter(
      model::MakePoolingLayerForMode(pool, OutputTypeOf(input),
                                     model::PoolingLayerParameters::MAX,
                                     model::VALID, {sy, sx, sy, sx}, input),
      input);
  const std::string upsampled = InsertUpsample(pool, sy, sx, pool);
  return InsertComparisonAsSubtract(VectorLayerParameters::EQUAL, input,
                                    upsampled, UnitType(model::UFIXED_INT8), 1,
                                    0, upsampled);
}

// Breaks ties by position. In a 2 x 2 window 1, 7, 7, 3 the first mask is 0, 1, 1, 0; times the
// positions 1, 2, 3, 4 it becomes 0, 2, 3, 0, and the second mask keeps just the 3. The last of
// several tied maxima, row by row, therefore wins.
std::string LayerEmulation::InsertUniqueMaxMask(const std::string& input,
                                                int32_t sy, int32_t sx,
                                                const std::string& anchor) {
  const model::Region region = OutputRegion(input);
  const int32_t rows = Size(region.y), columns = Size(region.x);
  const std::string equal = InsertMaxEqualsMask(input, sy, sx);
  // Each element's 1-based position within its window, row by row.
  TypedArray positions(model::UFIXED_INT8, {1, rows, columns, 1});
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      // Counting from 1 keeps a maximum at the first position distinct from the zeros of unmarked
      // elements. For 2 x 2 windows, r = 3 and c = 1 give 1 * 2 + 1 + 1 = 4.
      positions.SetBits(r * columns + c, (r % sy) * sx + (c % sx) + 1);
    }
  }
  const std::string constant =
      MakeUniqueNameJoined(input, "unique_max_mask_constant");
  InsertLayerWithParameters(
      model::MakeConstantLayer(constant, UnitType(model::UFIXED_INT8),
                               DenseRegion(1, rows, columns, 1)),
      std::move(positions), {}, LayerProtoOf(anchor));
  const std::string product = MakeUniqueNameFromParts({equal, constant});
  InsertLayerAfter(
      model::MakeVectorLayerForActivationKind(
          product, UnitType(model::UFIXED_INT8),
          VectorLayerParameters::MULTIPLY, model::NONE, {equal, constant}),
      constant);
  return InsertMaxEqualsMask(product, sy, sx);
}

}  // namespace korvex
