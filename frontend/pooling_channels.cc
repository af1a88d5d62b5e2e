/*
 * Decides from a tile's cell count whether the depth of a pooling's input can be copied, and words
 * the same limit as a support condition.
 */
#include "frontend/pooling_channels.h"

#include "absl/strings/str_cat.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"

namespace korvex::frontend {

SupportCondition PoolingChannelsCondition(const TileArrayConfig& tiles) {
  const int32_t too_large = support_code::kTooLarge;
  if (tiles.tensor_op_option_112() || tiles.cells_per_tile() <= 0) {
    return {"any depth", too_large};
  }
  return {absl::StrCat("a depth of at most ", tiles.cells_per_tile(),
                       " (a tile's cells) or a multiple of it"),
          too_large};
}

bool PoolingChannelsCopy(const ConverterState& state,
                         const tflite::Tensor& input) {
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  if (tiles.tensor_op_option_112() || input.dims.empty()) return true;
  const int64_t cells = tiles.cells_per_tile();
  const int64_t channels = input.dims.back();
  // With 64 cells, depths 5, 64 and 128 pass, while 100 fails because 100 % 64 leaves 36. Testing
  // `cells <= 0` first keeps the remainder from dividing by zero.
  return cells <= 0 || channels <= cells || channels % cells == 0;
}

}  // namespace korvex::frontend
