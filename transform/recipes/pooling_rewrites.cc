/*
 * Decides whether a pooling layer can be broken into two layers and builds the graph that results.
 * For large windows the work is paired: SeparablePoolingSplitDimension picks the dimension that
 * SplitPoolingSeparable takes first, and NeedsFirstPassPooling tests the factors by which
 * SplitPoolingFirstPass tiles the input. SplitMaxPoolingActivation stands alone and checks its own
 * conditions. Each rewrite hands RebuildGraph a callback that puts two layers in place of the
 * matching one, the second reading the first and carrying the old name. The source graph is const
 * throughout.
 */
#include "transform/recipes/pooling_rewrites.h"

#include <string>
#include <vector>

#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/kind_support.h"
#include "model/shapes/index_range.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

using model::LayerProto;
using model::PoolingLayerParameters;
using model::RangeSize;

PoolingLayerParameters::PoolingMode ModeOf(const Layer& pooling) {
  return pooling.layer_proto().pooling().mode();
}

model::PaddingType PaddingTypeOf(const Layer& pooling) {
  return pooling.layer_proto().pooling().window().padding();
}

model::KernelAndStrides Window(int32_t ky, int32_t kx, int32_t sy, int32_t sx) {
  return model::KernelAndStrides{ky, kx, sy, sx};
}

// Rounds up for a non-negative a and a positive b: CeilDiv(10, 4) is 13 / 4 = 3 and CeilDiv(8, 4)
// is 11 / 4 = 2.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The first pass's data type for average and sum pooling: 16 bits, with the
// input's zero point and scale taken `extent` times.
model::TensorTypeProto SeparableIntermediateType(const Layer& pooling,
                                                 int32_t extent) {
  if (ModeOf(pooling) == PoolingLayerParameters::MAX) {
    return pooling.layer_proto().output_type();
  }
  const model::TensorTypeProto& input_type =
      pooling.inputs().front()->layer_proto().output_type();
  KORVEX_CHECK(input_type.quantization_size() > 0);
  const model::QuantizationProto& entry = input_type.quantization(0);
  // Lets the first pass hold the plain sum of its window: n values q with zero point z and scale s
  // average to (sum of q - n * z) * s / n. With n = 100, z = 3 and s = 0.5 that is zero point 300
  // and scale 0.005. For 8-bit input the sum is at most 127 * 255 = 32385, which fits 16 bits.
  return model::MakeTensorTypeForDataType(
      model::UFIXED_INT16, extent * entry.zero_point(), entry.scale() / extent);
}

}  // namespace

int SeparablePoolingSplitDimension(int32_t ky, int32_t kx, int mode,
                                   bool eight_bit_input, bool valid) {
  if (ky * kx < 150) return 0;
  // A window one row or one column wide is one pass already: splitting it
  // would leave a pass as large as itself to split again, without end.
  if (ky == 1 || kx == 1) return 0;
  if (mode == PoolingLayerParameters::POOL_MODE_3) return 0;
  // The 16-bit intermediate has room for sums of 8-bit values but not of 16-bit ones, and its
  // scale counts on a window covering its full extent of input elements, which SAME padding does
  // not ensure at the edges.
  if (mode == PoolingLayerParameters::AVERAGE && (!eight_bit_input || !valid)) {
    return 0;
  }
  // x wins when both extents fit. 3 x 100 gives 1, 2 x 200 gives 2 because 200 is over the limit,
  // and 128 x 128 gives 0. The second pass has no such limit: a maximum over 200 x 100 gives 1 and
  // leaves a 200 x 1 pass.
  if (kx <= kMaxSeparablePassExtent) return 1;
  if (ky <= kMaxSeparablePassExtent) return 2;
  return 0;
}

int SeparablePoolingSplitDimension(const Layer& pooling) {
  const LayerProto& layer = pooling.layer_proto();
  return SeparablePoolingSplitDimension(
      layer.kernel_y_dim(), layer.kernel_x_dim(), ModeOf(pooling),
      InputDataType(pooling) == model::UFIXED_INT8,
      PaddingTypeOf(pooling) == model::VALID);
}

std::string SplitDimensionName(int dimension) {
  switch (dimension) {
    case 1:
      return "X";
    case 2:
      return "Y";
    default:
      return "None";
  }
}

bool NeedsFirstPassPooling(const Layer& pooling, int32_t fx, int32_t fy) {
  const LayerProto& layer = pooling.layer_proto();
  if (pooling.inputs().empty()) return false;
  const model::Region& input = pooling.inputs().front()->output_region();
  const int64_t kx = layer.kernel_x_dim();
  const int64_t ky = layer.kernel_y_dim();
  if (kx != RangeSize(input.x) || ky != RangeSize(input.y)) return false;
  // A single tile would be the whole window again, leaving the second pass nothing to combine.
  if (fx == 1 && fy == 1) return false;
  if (layer.output_type().data_type() <= 2 || InputDataType(pooling) <= 2) {
    return false;
  }
  // Depth counts towards the size, which must exceed 1024: 16 x 16 x 4 is exactly 1024 and is
  // refused, while 32 x 32 x 4 is large enough.
  if (fy >= ky || fx >= kx || ky * kx * RangeSize(input.z) <= 1024) {
    return false;
  }
  // The sign tests come first, so a zero factor does not reach the remainder. Exact division makes
  // all tiles equal in size; with unequal tiles the average of tile averages would differ from the
  // average over the whole window.
  return fx > 0 && fy > 0 && kx % fx == 0 && ky % fy == 0;
}

std::unique_ptr<LayerGraph> SplitPoolingSeparable(const LayerGraph& graph,
                                                  const Layer& pooling,
                                                  int dimension) {
  KORVEX_CHECK(ModeOf(pooling) != PoolingLayerParameters::POOL_MODE_3);
  KORVEX_CHECK(!pooling.inputs().empty());
  KORVEX_CHECK(dimension == 1 || dimension == 2);
  const LayerProto& layer = pooling.layer_proto();
  const int32_t ky = layer.kernel_y_dim(), kx = layer.kernel_x_dim();
  const int32_t sy = layer.y_stride(), sx = layer.x_stride();
  const bool x_first = dimension == 1;
  const int32_t first_extent = x_first ? kx : ky;
  KORVEX_CHECK(first_extent <= kMaxSeparablePassExtent);
  const model::TensorTypeProto intermediate =
      SeparableIntermediateType(pooling, first_extent);
  const auto activation = layer.actv_function();

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& current) {
        // Matches by address, so the pooling passed in must be the graph's own layer; an equal
        // copy would match nothing and no pass would be added.
        if (&current != &pooling) return false;
        const std::string first =
            UniqueNameInRebuild(builder, graph, layer.name(),
                                x_first ? "first_pass_x" : "first_pass_y");
        // Each pass has the stride of its own dimension and 1 in the other. 3 x 100 with strides 2
        // and 50, x first, becomes 1 x 100 with strides 1 and 50, then 3 x 1 with strides 2 and 1.
        builder.AddNewLayer(model::MakePoolingLayer(
            first, intermediate, ModeOf(pooling), activation,
            PaddingTypeOf(pooling),
            x_first ? Window(1, kx, 1, sx) : Window(ky, 1, sy, 1),
            pooling.inputs().front()->name()));
        builder.AddNewLayer(model::MakePoolingLayer(
            layer.name(), layer.output_type(), ModeOf(pooling), activation,
            PaddingTypeOf(pooling),
            x_first ? Window(ky, 1, sy, 1) : Window(1, kx, 1, sx), first));
        return true;
      });
}

std::unique_ptr<LayerGraph> SplitPoolingFirstPass(const LayerGraph& graph,
                                                  const Layer& pooling,
                                                  int32_t fx, int32_t fy) {
  KORVEX_CHECK(!pooling.inputs().empty() && fx > 0 && fy > 0);
  const LayerProto& layer = pooling.layer_proto();
  const model::Region& input = pooling.inputs().front()->output_region();
  // Tile size from the input extent, not the kernel, which relies on the window covering the whole
  // input as NeedsFirstPassPooling requires. Width 32 with fx = 4 gives tiles of 8.
  const int64_t ex = CeilDiv(RangeSize(input.x), fx);
  const int64_t ey = CeilDiv(RangeSize(input.y), fy);
  const int mode = ModeOf(pooling);
  // Averages and sums stay in FLOAT32 between the passes, so conversion to the output type waits
  // for the second one.
  const model::TensorTypeProto first_type =
      mode == PoolingLayerParameters::AVERAGE ||
              mode == PoolingLayerParameters::POOL_MODE_3
          ? model::MakeDefaultTensorType(model::FLOAT32)
          : layer.output_type();
  // The grid is counted back from the rounded-up tile size and can be smaller than the factor: 9
  // columns with fx = 6 give tiles of 2 and a grid of 5.
  const int32_t gy = static_cast<int32_t>(CeilDiv(RangeSize(input.y), ey));
  const int32_t gx = static_cast<int32_t>(CeilDiv(RangeSize(input.x), ex));

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& current) {
        if (&current != &pooling) return false;
        const std::string first =
            UniqueNameInRebuild(builder, graph, layer.name(), "first_pass");
        // With the stride equal to the window, SAME padding yields the extent divided by the
        // stride, rounded up, which is the grid size computed above; VALID would drop a partial
        // last tile.
        builder.AddNewLayer(model::MakePoolingLayer(
            first, first_type, ModeOf(pooling), layer.actv_function(),
            model::SAME,
            Window(static_cast<int32_t>(ey), static_cast<int32_t>(ex),
                   static_cast<int32_t>(ey), static_cast<int32_t>(ex)),
            pooling.inputs().front()->name()));
        builder.AddNewLayer(model::MakePoolingLayer(
            layer.name(), layer.output_type(), ModeOf(pooling),
            layer.actv_function(), PaddingTypeOf(pooling),
            Window(gy, gx, gy, gx), first));
        return true;
      });
}

std::unique_ptr<LayerGraph> SplitMaxPoolingActivation(const LayerGraph& graph,
                                                      const Layer& pooling) {
  const LayerProto& layer = pooling.layer_proto();
  KORVEX_CHECK(pooling.kind() == layer_kind::kPooling);
  KORVEX_CHECK(ModeOf(pooling) == PoolingLayerParameters::MAX);
  // Without an activation there is nothing to move, and the rewrite would just add a layer.
  KORVEX_CHECK(layer.actv_function() != model::NONE);
  const int data_type = layer.output_type().data_type();
  KORVEX_CHECK(data_type == 3 || data_type == 4);
  KORVEX_CHECK(!pooling.inputs().empty());

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& current) {
        if (&current != &pooling) return false;
        const std::string plain =
            UniqueNameInRebuild(builder, graph, layer.name(), "no_activation");
        builder.AddNewLayer(model::MakePoolingLayerForMode(
            plain, layer.output_type(), PoolingLayerParameters::MAX,
            PaddingTypeOf(pooling),
            Window(layer.kernel_y_dim(), layer.kernel_x_dim(), layer.y_stride(),
                   layer.x_stride()),
            pooling.inputs().front()->name()));
        builder.AddNewLayer(model::MakeRescalingLayerForActivationKind(
            layer.name(), {}, layer.output_type(), layer.actv_function(),
            plain));
        return true;
      });
}

}  // namespace korvex
