#ifndef KORVEX_TILES_COMPUTE_GRAPH_INPUT_WINDOWS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_INPUT_WINDOWS_H_

#include <cstdint>
#include <vector>

#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "tiles/compute_graph/config_ref.h"

// The thread records of layers whose output element reads a window of
// input elements. Each thread's input is the window under its output part,
// taken relative to the tile's own input slice and clipped at its end; no
// padding or dilation enters it.

namespace korvex::tiles {

// One record per thread: output part t of `parts` (at least one per
// thread), input 0 the window of `input` under it and the part's region
// at the origin. A thread without output reads nothing.
std::vector<TileInputRegion> WindowThreadWork(
    const ConfigRef& config, const std::vector<model::MemoryBuffer>& parts,
    const Layer& layer, const model::MemoryBuffer& input,
    const model::MemoryBuffer& output);

// CONVOLUTION and DEPTHWISE_CONVOLUTION: the output (grown by the slice's
// extras for z-in tilings 2 and 3) in equal, overlapping parts that never
// split z, nor x for tilings 2 and 3; every thread's region is one block
// at the origin, so that all threads run the same loops.
std::vector<TileInputRegion> ConvolutionThreadWork(
    const ConfigRef& config, const Layer& layer,
    const model::MemoryBuffer& input, const model::MemoryBuffer& output,
    int32_t z_in_tiling);

// POOLING: the output cut among the threads in all but batch.
std::vector<TileInputRegion> PoolingThreadWork(const ConfigRef& config,
                                               const Layer& layer,
                                               const TileInfo& tile);

// IMAGE_INTERPOLATION: the output cut in all but z; each thread reads the
// source rows and columns its output samples, one more where the last
// sample falls between two.
std::vector<TileInputRegion> InterpolationThreadWork(const ConfigRef& config,
                                                     const Layer& layer,
                                                     const TileInfo& tile);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_INPUT_WINDOWS_H_
