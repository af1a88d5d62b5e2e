#ifndef KORVEX_MODEL_GRAPH_SOURCE_BUFFER_QUERIES_H_
#define KORVEX_MODEL_GRAPH_SOURCE_BUFFER_QUERIES_H_

// The staging buffer of a source layer (INPUT, CONSTANT, INPUT_SHARD,
// INTER_DIE_INPUT, an immediate SCALAR_OP): whether its rows can be packed
// several to a memory word and how many bytes or lines it takes. The tile
// memory planner picks among the sizes.
//
// Sizes x, y, z and batch are the element counts of the layer's own output
// region; "input 0" is the region the layer reads (a source's own source
// region). Chip-configuration fields are those of the tile configuration.

#include <cstdint>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "model/shapes/index_range.h"

namespace korvex {

// How the memory planner splits a source's rows.
struct SourceRowSplit {
  int32_t count = 0;
  int32_t mode = 0;
  int32_t row_count = 0;
};

// A source layer whose output is more than one pixel or batch above 1.
bool IsSpatialSource(const Layer& layer);

// For a spatial source: whether a row of input 0's z elements is no
// multiple of the narrow-memory row size. False otherwise.
bool SourceZBytesUnaligned(const Layer& layer, const ChipConfig& config);

// An INPUT whose source region differs from its trimmed output region.
bool InputRegionsDiffer(const Layer& layer);

// q halved once per low-order zero bit of m, at most floor(log2 q) times:
// q / gcd(q, m) for a power-of-two q; m = 0 halves the most; q = 0 gives 0.
int64_t BoxPackingFactor(int64_t q, int64_t m);
// The same with m the product of the interval lengths (an empty interval
// counting 0).
int64_t BoxPackingFactor(int64_t q, absl::Span<const model::Interval> box);

// How many rows of the source share a word of `bytes` bytes: 1 for a
// single pixel; fatal unless `bytes` is a multiple of the output element
// size.
int32_t PowerOfTwoPackingFactor(const Layer& layer, int32_t bytes);

bool UsesPackedSourceBuffer(const Layer& layer, const ChipConfig& config,
                            const SourceRowSplit& split);

// Double-buffered bytes of packed rows, at least `minimum` per buffer.
int32_t PackedSourceBufferBytes(const Layer& layer, int32_t bytes,
                                int32_t minimum);

// The double-buffered zero padding of a source of unaligned depth whose
// rows are packed reads its whole region, each loop of that read stepping a
// byte address of narrow memory. The read's span along dimension
// box position `position` (0 batch, 1 y, 2 x, 3 z): (extent - 1) x stride x
// element bytes of the layer's region.
int64_t PackedSourceReadSpan(const Layer& layer, int position);

// The largest byte address a narrow-memory field holds on tiles of
// `narrow_bytes` bytes (its bits are those of the memory's size rounded up
// to a power of two); -1 when `narrow_bytes` is not positive.
int64_t NarrowAddressReach(int64_t narrow_bytes);

int32_t UnpackedSourceBufferBytes(const Layer& layer, const ChipConfig& config,
                                  const SourceRowSplit& split);

// Two alignment units plus the rows of `row_count` output rows, rounded up
// to `alignment` (a power of two).
int32_t TiledSourceBufferBytes(const Layer& layer, int32_t row_count,
                               int32_t alignment);

// The buffer's lines of one wide-memory line each.
int32_t SourceBufferLines(const Layer& layer, const ChipConfig& config,
                          const SourceRowSplit& split);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_SOURCE_BUFFER_QUERIES_H_
