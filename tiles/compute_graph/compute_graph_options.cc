#include "tiles/compute_graph/compute_graph_options.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "model/graph/domain_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

int32_t RoundUpToMultiple(int64_t value, int32_t multiple) {
  KORVEX_CHECK(multiple > 0);
  const int64_t rest = value % multiple;
  return static_cast<int32_t>(rest == 0 ? value : value + multiple - rest);
}

// Bytes of one cell word, times the cells of a group in cell-group mode.
int32_t WordBytes(const ChipConfig& config, bool use_cell_group_mode) {
  return CellsPerGroup(config, use_cell_group_mode) *
         (config.tile_config().element_group_bits() / 8);
}

int32_t FullyConnectedZInBlockDim(const Layer& layer, const ChipConfig& config,
                                  bool use_cell_group_mode) {
  const int32_t word_bytes = WordBytes(config, use_cell_group_mode);
  const int32_t input_bytes = LayerInputElementBytes(layer, 0);
  const int32_t parameter_bytes = ParameterElementSizeBytes(layer);
  KORVEX_CHECK(word_bytes % input_bytes == 0);
  KORVEX_CHECK(word_bytes % parameter_bytes == 0);
  const int64_t depth = model::RangeSize(layer.InputShape(0).z);
  const int64_t unit_rows = int64_t{model::RowsPerUnitAtLeast12(config)} *
                            (word_bytes / parameter_bytes);
  return RoundUpToMultiple(std::min(depth, unit_rows),
                           word_bytes / input_bytes);
}

}  // namespace

int32_t ZInTilingKind(const Layer& layer, const ModelCompileState& state) {
  const ZInTilingInfo* info = state.ZInTiling(layer);
  return info == nullptr ? 1 : info->kind;
}

int32_t CellsPerGroup(const ChipConfig& config, bool use_cell_group_mode) {
  return use_cell_group_mode ? config.tile_config().cells_per_group() : 1;
}

int32_t ZInBlockDim(const Layer& layer, const ModelCompileState& state,
                    bool use_cell_group_mode) {
  // Checks the element size against the word even where the fully
  // connected rule replaces the value.
  const int32_t value = state.ValueForLayer(layer);
  if (layer.kind() != k::kFullyConnected) return value;
  return FullyConnectedZInBlockDim(layer, state.config(), use_cell_group_mode);
}

ComputeGraphOptions ReadComputeGraphOptions(const Layer& layer,
                                            const ModelCompileState& state) {
  ComputeGraphOptions options;
  options.z_in_tiling = ZInTilingKind(layer, state);
  options.use_cell_group_mode = state.IsFitterSelectedLayer(layer);
  if (layer.kind() == k::kDepthwiseConvolution) {
    options.use_high_bandwidth =
        DepthwiseRowCount(layer, state.config(), state.options())
            .high_bandwidth;
  }
  options.z_in_block_dim =
      ZInBlockDim(layer, state, options.use_cell_group_mode);
  options.output_in_nm = NeedsTensorOutput(layer);
  return options;
}

std::string ComputeGraphOptionsToString(const ComputeGraphOptions& options) {
  return absl::StrFormat(
      "  use cell group mode %d, use high bandwidth %d, z in block dim %d, z "
      "in tiling %d, output in NM %d",
      options.use_cell_group_mode, options.use_high_bandwidth,
      options.z_in_block_dim, options.z_in_tiling, options.output_in_nm);
}

}  // namespace korvex::tiles
