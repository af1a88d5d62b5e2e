#ifndef KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_LAYER_RECORDS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_LAYER_RECORDS_H_

// The executable's record of one model output: its name, sizes, data type
// and quantisation, and where each element lies in what the tiles write
// back. The tile map names, per output row and column, the tile that holds
// it and the offsets inside that tile's data, and per tile the offset of
// its data in the gathered output; slices (output_slice_layouts.h) are
// added when the runtime has to reassemble pieces.
//
// The layout kinds of an OUTPUT or OUTPUT_SHARD layer are the fitter's
// answers for it; (2, 2, 2) marks an output the tiles write as one piece
// (its decision then says whether it is a single slice).

#include <cstdint>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "loops/sync/parallelism.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::codegen {

using OutputLayoutKinds = tiles::OutputLayerFit;

// The record without a layout: sizes, data type, the count the caller
// gives, and with `sliced` the output's intervals. An OUTPUT fed by TOP_K
// holds its z elements, rounded up to the record alignment.
executable::ExecutableLayerRecord MakeOutputLayerRecord(
    const ChipConfig& config, const Layer& layer, int32_t count, bool sliced);

// The shard's output with y over the whole output's rows.
model::Region OutputShardFullRegion(const Layer& shard);

// Per output row, the first tile of the tile row that holds it (its id
// from `base`) and the row inside that tile.
void AddTileRowsToMap(const Layer& layer, const LayerTileInfo& tiles,
                      const Parallelism& parallelism, int32_t base,
                      executable::TileMapsRecord& map);
// Per tile in row-major order, where its data starts in the gathered
// output (in elements, from the shard's start), each tile's data rounded
// up to `alignment_bytes`.
void AddTileOffsetsToMap(const Layer& layer, const LayerTileInfo& tiles,
                         const OutputLayoutKinds& kinds,
                         int32_t alignment_bytes,
                         executable::TileMapsRecord& map);
// The rows, the columns (tile column, offset in the tile's row and the
// size of that row) and the tile offsets.
executable::TileMapsRecord BuildOutputTileMap(const Layer& layer,
                                              const LayerTileInfo& tiles,
                                              const Parallelism& parallelism,
                                              const OutputLayoutKinds& kinds,
                                              int32_t alignment_bytes);

// The record of an output the tiles write. `kinds` must be given for
// OUTPUT and OUTPUT_SHARD layers (fatal otherwise).
executable::ExecutableLayerRecord ComputeOutputSliceLayout(
    const ChipConfig& config, const Layer& layer, const LayerTileInfo& tiles,
    const Parallelism& parallelism, int32_t count,
    const CompilerOptions& options,
    const std::optional<OutputLayoutKinds>& kinds, int32_t alignment_bytes);

// The record of an output that a control or scalar layer produces in
// scalar memory (fatal for another layer): one tile holds it all.
executable::ExecutableLayerRecord ComputeScalarOutputSliceLayout(
    const ChipConfig& config, const Layer& layer, int32_t count,
    const CompilerOptions& options);

struct OutputShard {
  const Layer* layer = nullptr;
  const LayerTileInfo* tiles = nullptr;
  OutputLayoutKinds kinds;
};

// The one record of an output written in shards of rows, given in shard
// order: the first starts at row 0, each next one where the rows before
// it end (fatal otherwise, as is an empty list).
executable::ExecutableLayerRecord ComputeShardSliceLayouts(
    const ChipConfig& config, const std::vector<OutputShard>& shards,
    const Parallelism& parallelism, int32_t count,
    const CompilerOptions& options, int32_t alignment_bytes);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_LAYER_RECORDS_H_
