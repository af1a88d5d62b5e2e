// Steps 3 to 5 of shape optimization: single-layer rewrites for the
// accelerator's layout.

#include <algorithm>
#include <numeric>
#include <vector>

#include "model/build/parameter_arrays.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/shape_optimization.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::RangeSize;
using model::Region;

}  // namespace

// Replaces a misaligned, depth-reducing reshape by three layers: a reshape to a depth that is a
// multiple of both the alignment and the old output depth, an identity convolution at that depth,
// and a reshape to the old output region. With 192 input channels, 48 output channels and an
// alignment of 32, lcm(32, 48) is 96 and the factor is 2, so y doubles and z halves to 96.
void ShapeOptimization::AlignReshapes() {
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    if (KindOf(LayerProtoOf(name)) != k::kReshape) return;
    const int32_t alignment =
        static_cast<int32_t>(ChannelAlignmentOf(name, config_->tile_config()));
    const Region output = OutputRegion(name);
    if (model::RangeIsAlignedTo(output.z, alignment)) return;
    const std::vector<std::string> inputs = name_graph().Predecessors(name);
    KORVEX_CHECK(inputs.size() == 1);
    const std::string input = inputs[0];
    const Region in = OutputRegion(input);
    const int32_t zi = static_cast<int32_t>(RangeSize(in.z));
    const int32_t zo = static_cast<int32_t>(RangeSize(output.z));
    if (zi <= zo || zi < 65) return;
    const int32_t channels = std::lcm(alignment, zo);
    // The input depth must divide into whole groups of `channels`, or dividing z by the factor
    // would lose elements: 120 channels against lcm(32, 40) = 160 leave a remainder of 120, so
    // that reshape stays.
    if (zi % channels != 0) return;
    const int32_t factor = zi / channels;
    Region aligned = in;
    // Moving the factor from z to y keeps the element count, which a reshape must preserve.
    model::RangeScale(&aligned.y, factor);
    model::RangeDivide(&aligned.z, factor);
    const std::string aligned_name = MakeUniqueNameJoined(name, "aligned");
    InsertLayerAfter(
        model::MakeReshapeLayerToRegion(aligned_name, aligned, input), input);
    // The identity weights are stored with one zero bias per channel, so the layer passes its
    // values on at the aligned depth.
    auto [conv, weights] = MakeIdentityConvolution(
        MakeUniqueNameJoined(aligned_name, "identity_conv"), aligned_name,
        OutputTypeOf(input), channels);
    const std::string conv_name = conv.name();
    InsertLayerWithParameters(conv, std::move(weights),
                              std::vector<int32_t>(channels, 0),
                              LayerProtoOf(aligned_name));
    const std::string unaligned = MakeUniqueNameJoined(name, "unaligned");
    InsertLayerAfter(
        model::MakeReshapeLayerToRegion(unaligned, output, conv_name),
        conv_name);
    // The last reshape has the old one's region, so consumers see the same shape. They move before
    // the removal, or they would read a name that is gone.
    RedirectAllConsumers(name, unaligned);
    RemoveLayer(name);
  });
}

// Each convolution is rewritten in place under its own name, so no consumer has to be redirected.
void ShapeOptimization::ShrinkSinglePixelConvolutions() {
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    const LayerType kind = KindOf(LayerProtoOf(name));
    if (kind == k::kConvolution || kind == k::kDepthwiseConvolution) {
      ShrinkConvolutionKernel(name);
    }
  });
}

// Over a single input pixel with SAME padding one kernel tap meets the pixel and the rest meet
// padding, so that tap alone is kept as a 1x1 kernel. Layers without stored parameters are left
// alone, because there are no weights to slice.
void ShapeOptimization::ShrinkConvolutionKernel(const std::string& name) {
  if (!HasParameterKey(name)) return;
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  KORVEX_CHECK(inputs.size() == 1);
  const Region in = OutputRegion(inputs[0]);
  if (RangeSize(in.y) > 1 || RangeSize(in.x) > 1) return;
  const LayerProto layer = LayerProtoOf(name);
  const int32_t ky = layer.kernel_y_dim(), kx = layer.kernel_x_dim();
  if (ky == 1 && kx == 1) return;
  const int padding = model::IsConvolution3d(layer)
                          ? model::Window3dOf(layer).padding()
                          : model::WindowOf(layer).padding();
  if (padding != model::SAME) return;
  const TypedArray& weights = ParameterArrayOf(layer);
  // The slices below take dimension 1 as kernel y and dimension 2 as kernel x, so a disagreement
  // with the layer's kernel sizes is fatal.
  KORVEX_CHECK(weights.dims().size() == 4 && weights.dims()[1] == ky &&
               weights.dims()[2] == kx);
  // The padding before the pixel equals the index of the tap that lies on it. A kernel of 4 over
  // one pixel needs 3 padding cells, 1 before and 2 after, so tap 1 is kept.
  const absl::StatusOr<model::WindowPadding> same = model::ComputeSamePadding2d(
      model::SAME, static_cast<int32_t>(RangeSize(in.x)),
      static_cast<int32_t>(RangeSize(in.y)), kx, ky, layer.x_stride(),
      layer.y_stride());
  KORVEX_CHECK(same.ok());
  // The one tap that lies over the input pixel; per-channel entries follow
  // the output channels, which stay as they are.
  TypedArray tap =
      SliceTypedArray(SliceTypedArray(weights, 1, same->pad_before_y, 1), 2,
                      same->pad_before_x, 1);
  KORVEX_VLOG(3) << "Keeping tap (" << same->pad_before_y << ", "
                 << same->pad_before_x << ") of " << name;
  // Kernel sizes and stored weights have to change together, since the check above compares them.
  LayerProto& shrunk = MutableLayerProtoOf(name);
  shrunk.set_kernel_y_dim(1);
  shrunk.set_kernel_x_dim(1);
  StoreParameters(shrunk, std::move(tap));
}

bool ShapeOptimization::FeedsVectorWithBroadcastOperand(const std::string& name,
                                                        const Region& output) {
  // A VECTOR takes one broadcast operand at most: one whose other operand
  // is a broadcast already, or of another shape that will become one, or
  // this concatenation itself (a sum of it with itself), keeps the
  // concatenation.
  for (const std::string& consumer : name_graph().Successors(name)) {
    if (KindOf(LayerProtoOf(consumer)) != k::kVector) continue;
    const std::vector<std::string>& operands =
        name_graph().Predecessors(consumer);
    if (std::count(operands.begin(), operands.end(), name) > 1) return true;
    for (const std::string& other : operands) {
      if (other == name) continue;
      // Concatenations converted earlier in the sweep show up here as broadcasts. When two of them
      // feed one VECTOR, the first is converted and the second stays.
      if (KindOf(LayerProtoOf(other)) == k::kBroadcast) return true;
      const Region& shape = OutputRegion(other);
      for (int d = 0; d < 4; ++d) {
        // A difference in any dimension counts: an output of (1, 2, 1, 2) beside an operand of (1,
        // 1, 1, 2) differs in y.
        if (RangeSize(shape.range(d)) != RangeSize(output.range(d))) {
          return true;
        }
      }
    }
  }
  return false;
}

bool ShapeOptimization::RepeatsChannelForMovement(const std::string& name,
                                                  const std::string& input) {
  // A broadcast that a VECTOR reads is the vector's own operand; any other
  // reader makes it a tensor movement, whose narrow-memory walks cannot
  // repeat one element narrower than a narrow-memory word. The
  // concatenation copies it instead.
  const int32_t bytes = DataTypeByteWidth(OutputTypeOf(input).data_type());
  if (bytes >= config_->tile_config().narrow_memory_row_bytes()) return false;
  for (const std::string& consumer : name_graph().Successors(name)) {
    if (KindOf(LayerProtoOf(consumer)) != k::kVector) return true;
  }
  return false;
}

void ShapeOptimization::ConcatenationsToBroadcasts() {
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    const LayerProto& layer = LayerProtoOf(name);
    if (KindOf(layer) != k::kConcatenation) return;
    const std::vector<std::string> inputs = name_graph().Predecessors(name);
    for (const std::string& input : inputs) {
      // Inputs are compared by name, so two different layers of equal shape do not qualify.
      if (input != inputs.front()) return;
    }
    // The index counts from z, so a z concatenation has axis 0 and broadcasts dimension kind 4 - 0
    // = 4.
    const int axis = model::ModeToDimensionIndex(layer);
    const Region in = OutputRegion(inputs.front());
    // Only a unit extent can be broadcast: repeating a two-element input gives a, b, a, b, which
    // stretching single elements cannot produce.
    if (RangeSize(in.range(axis)) != 1) return;
    if (axis != 0 && !broadcast_on_all_axes_) return;
    const Region output = OutputRegion(name);
    if (FeedsVectorWithBroadcastOperand(name, output)) return;
    if (axis == 0 && RepeatsChannelForMovement(name, inputs.front())) return;
    const std::string broadcast = MakeUniqueNameJoined(name, "bcast");
    InsertLayerAfter(
        model::MakeBroadcastLayer(
            broadcast, {static_cast<model::DimensionKind>(4 - axis)},
            static_cast<int32_t>(RangeSize(output.batch)),
            static_cast<int32_t>(RangeSize(output.y)),
            static_cast<int32_t>(RangeSize(output.x)),
            static_cast<int32_t>(RangeSize(output.z)), inputs.front()),
        name);
    RedirectAllConsumers(name, broadcast);
    SetRegion(broadcast, output);
    RemoveLayer(name);
  });
}

}  // namespace korvex
