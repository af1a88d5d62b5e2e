#include "frontend/pooling_channels.h"

namespace korvex::frontend {

bool PoolingChannelsCopy(const ConverterState& state,
                         const tflite::Tensor& input) {
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  if (tiles.tensor_op_option_112() || input.dims.empty()) return true;
  const int64_t cells = tiles.cells_per_tile();
  const int64_t channels = input.dims.back();
  return cells <= 0 || channels <= cells || channels % cells == 0;
}

}  // namespace korvex::frontend
