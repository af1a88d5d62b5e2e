/*
 * Cuts each tile's output piece into the parts its threads compute. SplitDistributionForThreads
 * visits the tile positions and hands each tile's single piece to ThreadParts, which picks a
 * partition rule by layer kind; the region arithmetic sits in the helpers of thread_partition.h.
 * Kinds without a rule keep their piece whole.
 */
#include "tiles/compute_graph/thread_pieces.h"

#include <vector>

#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "tiles/compute_graph/thread_partition.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Region;

// Dimension indices for the set given to ThreadSplitFactors, which names the dimensions that must
// not be cut.
constexpr int kZ = 0;
constexpr int kBatch = 3;

// VectorParts in thread_work.cc makes the same choice of operations, so a change here belongs
// there too.
bool SplitsVectorAmongThreads(const Layer& layer, int32_t input_type) {
  switch (layer.layer_proto().vector().op()) {
    case model::VectorLayerParameters::ADD:
    case model::VectorLayerParameters::SUBTRACT:
      return true;
    case model::VectorLayerParameters::MULTIPLY:
      // The chip flag that would split a single-pixel batch duplicate too
      // is absent from the tile configuration and reads false.
      return input_type != 5 && !HasSinglePixelBatchDuplicateInput(layer);
    default:
      return false;
  }
}

std::vector<Region> ThreadParts(const ConfigRef& config, const Layer& layer,
                                const Region& piece, int32_t z_in_tiling,
                                bool use_cell_group_mode) {
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
      return PartitionRegionByFactors(
          config, piece,
          ConvolutionThreadSplitFactors(config, piece, z_in_tiling),
          /*ceil_parts=*/true);
    case k::kFullyConnected:
    case k::kSfc: {
      const TileArrayConfig& tiles = config.tiles();
      // With 64 cells and groups of 4 the block is 64, or 16 in cell group mode. The division
      // truncates: 2 cells in groups of 4 give 0, which is fatal.
      const int32_t block =
          use_cell_group_mode ? tiles.cells_per_tile() / tiles.cells_per_group()
                              : tiles.cells_per_tile();
      return SplitRegionIntoZOutBlocks(config, piece, layer, block);
    }
    case k::kImageInterpolation:
    case k::kReduction:
      return PartitionRegionByFactors(
          config, piece, ThreadSplitFactors(config, piece, {kZ}), false);
    // Batch stays whole, so for 2 batches of 4 rows and four threads, y is cut into four single
    // rows instead of 2 x 2.
    case k::kPooling:
      return PartitionRegionByFactors(
          config, piece, ThreadSplitFactors(config, piece, {kBatch}), false);
    case k::kVector: {
      const int32_t input_type = InputDataType(layer, 0);
      if (!SplitsVectorAmongThreads(layer, input_type)) return {piece};
      return SplitTileRegionForThreads(
          config, input_type, piece,
          /*include_batch=*/!MovementInputIndex(layer).has_value());
    }
    case k::kMatrixMultiply:
      return SplitRegionAlongXOrZ(config, piece);
    // Nothing is excluded, so a single pixel of 64 channels is cut into four parts of 16, where a
    // reduction keeps it whole.
    case k::kRescaling:
      return PartitionRegionByFactors(
          config, piece, ThreadSplitFactors(config, piece, {}), false);
    case k::kRanking:
      return SplitRegionAlongZEvenly(config, piece);
    default:
      return {piece};
  }
}

}  // namespace

model::TensorDistribution SplitDistributionForThreads(
    const ConfigRef& config, const Layer& layer,
    const model::TensorDistribution& distribution, int32_t z_in_tiling,
    bool use_cell_group_mode) {
  model::TensorDistribution result(distribution.pieces.region());
  for (const model::TilePosition& tile : distribution.pieces.Positions()) {
    const std::vector<Region>& pieces = distribution.pieces.At(tile);
    // The tile's entry in the result stays empty.
    if (pieces.empty()) continue;
    KORVEX_CHECK(pieces.size() == 1);
    result.pieces.At(tile) =
        ThreadParts(config, layer, pieces[0], z_in_tiling, use_cell_group_mode);
  }
  return result;
}

}  // namespace korvex::tiles
