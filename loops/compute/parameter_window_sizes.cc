#include "loops/compute/parameter_window_sizes.h"

#include <algorithm>
#include <optional>

#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex::tiles {

DepthwiseRows DepthwiseRowCount(const Layer& layer, const ChipConfig& config,
                                const CompilerOptions& /*options*/) {
  KORVEX_CHECK(layer.kind() == layer_kind::kDepthwiseConvolution);
  DepthwiseRows rows;
  rows.high_bandwidth =
      std::max(layer.layer_proto().depthwise_convolution().depth_multiplier(),
               1) == 1 &&
      config.tile_config().tensor_op_option_112();
  return rows;
}

bool UsesParameterCaching(const Layer& layer, const ChipConfig& config) {
  return DepthwiseRowCount(layer, config, CompilerOptions()).high_bandwidth;
}

int32_t ParameterRowCount(const Layer& layer, const ChipConfig& config,
                          int32_t z_in, bool cell_group) {
  const model::LayerProto& proto = layer.layer_proto();
  const model::Region window =
      model::DenseRegion(model::RangeSize(layer.output_region().z),
                         proto.kernel_y_dim(), proto.kernel_x_dim(), z_in);
  const int32_t element_bytes = ParameterElementSizeBytes(layer);
  const model::StridedBox box =
      BuildWindowRegion(window, element_bytes, cell_group, config);
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t row_bytes = (tiles.element_group_bits() / 8) *
                            (cell_group ? tiles.cells_per_group() : 1);
  KORVEX_CHECK(row_bytes % element_bytes == 0);
  const int32_t per_row = row_bytes / element_bytes;
  const int32_t per_channel = box.strides[0];
  KORVEX_CHECK(per_channel % per_row == 0);
  return per_channel / per_row + ParameterOperandCount(layer);
}

int32_t WindowParameterBytes(const Layer& layer, const ChipConfig& config,
                             int32_t n) {
  if (layer.kind() != layer_kind::kDepthwiseConvolution) {
    return KernelParameterBytes(layer, n);
  }
  const TensorTraversalLoops loops = BuildBlockedWindowLoops(
      layer, layer.InputShape(0), layer.output_region(),
      UsesParameterCaching(layer, config), std::nullopt, config);
  const model::Region parameters =
      PerDimensionLoops(FoldOutputZLoop(loops), kParamSlot);
  return static_cast<int32_t>(model::RegionSize(parameters)) *
         ParameterElementSizeBytes(layer);
}

}  // namespace korvex::tiles
