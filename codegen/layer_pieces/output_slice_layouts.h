#ifndef KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_SLICE_LAYOUTS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_SLICE_LAYOUTS_H_

// The slices by which the runtime puts a model output together from what
// the tiles write back: each tile's piece of the output (or one piece for
// tiles whose pieces already form one stretch of it), with its shape, its
// layout in the gathered data and its byte offset there.

#include <array>
#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex::codegen {

// Bytes per element of an output data type.
int32_t OutputElementBytes(const Layer& layer);

// The byte alignment of each slice of the layer's output: the host row of
// the chip when the output is read from the tiles and has several batches
// (or the flexible partitioner asks for aligned outputs), else 1. Shards
// always take 1.
int32_t OutputAlignment(const ChipConfig& config, const Layer& layer,
                        const CompilerOptions& options);

// The alignment of a whole output in host memory: the wider of the scalar
// memory's row and the streamed transfer, in bytes.
int32_t OutputRecordAlignment(const ChipConfig& config);

// The executable's ranges of four intervals.
std::vector<executable::format::Range> RangesOf(
    const std::array<model::Interval, 4>& intervals);

// A slice of the dense layout of `intervals`, narrowed to `shape`.
executable::TensorLayoutRecord SliceLayout(
    const std::array<model::Interval, 4>& intervals,
    const std::array<model::Interval, 4>& shape);

// Appends the slices of the layer's tiles, in row-major tile order, each
// tile's piece moved by `offset` (batch, y, x, z), the first at byte
// `start`, each next one after the last rounded up to the alignment.
void AddSliceLayouts(const Layer& layer, const LayerTileInfo& tiles,
                     const ChipConfig& config, const CompilerOptions& options,
                     const std::array<int32_t, 4>& offset, int32_t start,
                     executable::SliceLayoutsRecord& slices);

// The bytes the slices span, each rounded up to `alignment` and the whole
// to the record alignment. Offsets that are not those running sums are a
// broken contract.
int32_t SliceLayoutsTotalBytes(const executable::SliceLayoutsRecord& slices,
                               const ChipConfig& config, int32_t element_bytes,
                               int32_t alignment);

// ceil(value / alignment) x alignment for a power-of-two alignment (fatal
// otherwise).
int64_t RoundUpToPowerOfTwo(int64_t value, int64_t alignment);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_OUTPUT_SLICE_LAYOUTS_H_
