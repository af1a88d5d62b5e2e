#ifndef KORVEX_MODEL_SHAPES_TENSOR_LAYOUT_H_
#define KORVEX_MODEL_SHAPES_TENSOR_LAYOUT_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

// The piece of a tensor one tile, thread or memory buffer holds, as five
// closed intervals, and the row layout of parameter buffers.

namespace korvex::model {

struct TensorBox {
  Interval z = kEmptyInterval;
  Interval x = kEmptyInterval;
  Interval y = kEmptyInterval;
  Interval batch = kEmptyInterval;
  Interval thread = kEmptyInterval;
  // Five words copied with the box and never interpreted by its operations;
  // the memory planner keeps a convolution tile's x and y shortfall against
  // the largest tile in words 1 and 2.
  std::array<int32_t, 5> tail = {};

  // Any of the five intervals empty.
  bool empty() const;
};

struct ParameterRowLayout {
  Interval z_in_per_cell{0, 0};
  Interval z_out{0, 0};
  int32_t cells_per_z_out = 0;
};

struct TensorLayout {
  TensorBox box;
  ParameterRowLayout row;
};

struct ParameterMemoryLayout {
  Interval z_in = kEmptyInterval;
  Interval x = kEmptyInterval;
  Interval y = kEmptyInterval;
  Interval z_out = kEmptyInterval;
  Interval batch = kEmptyInterval;
  Interval buffer = kEmptyInterval;
};

// In a parameter layout the box slots mean z = z_in, batch = z_out and
// thread = batch.
struct ParameterTensorLayout {
  TensorLayout tensor;
  ParameterMemoryLayout memory;
};

// The smallest layout covering two pieces of one thread and batch;
// INTERNAL when both are non-empty and differ in batch or thread.
absl::StatusOr<TensorLayout> MergeTensorLayouts(const TensorLayout& a,
                                                const TensorLayout& b);
absl::StatusOr<TensorLayout> MergeTensorBoxList(
    const std::vector<TensorLayout>& layouts);
// Per-interval intersection; the canonical empty layout when z, x, y or
// batch do not overlap (thread is not tested first).
TensorLayout TensorBoxIntersect(const TensorLayout& a, const TensorLayout& b);
// Grows `self` by a neighbouring piece; pieces that are neither equal nor
// adjacent where required are a fatal check.
void TensorBoxMergeAdjacent(TensorLayout& self, const TensorLayout& other);
// Whether TensorBoxMergeAdjacent(self, other) would succeed.
bool CanMergeAdjacent(const TensorLayout& self, const TensorLayout& other);
void TensorBoxHull(TensorBox& self, const TensorBox& other);
// Whether the non-empty boxes follow each other along z from 0 (and there
// are at least two).
bool AreTensorBoxesContiguous(
    const std::vector<std::vector<TensorLayout>>& lists);
// A layout cut to what a layer reads: FULLY_CONNECTED clamps z to the z
// size of its first input; SLICE shifts y, x and z by its start offsets
// (in_start along the sliced dimension); other kinds are unchanged. The
// layer's first input shape is passed as `input0` (the Layer wrapper reads
// it from the layer).
TensorLayout ClampBoxToLayer(const LayerProto& layer, const Region& input0,
                             const TensorLayout& layout);
// When z reaches the end of the output's z, it grows by the difference of
// the input's and the output's z sizes.
TensorLayout ExtendBoxZToInput(const Region& input0, const Region& output,
                               const TensorLayout& layout);

// batch, y, x, z as one valid run each (thread dropped); the default
// DenseRegion for an empty box.
DenseRegion TensorBoxToRegion(const TensorBox& box);
// The box of a region's hulls with thread [0:0]; every interval empty for
// an invalid region.
TensorBox RegionBoundingBox(const Region& region);
// "z", "x", "y", "b", "t" for 0 .. 4.
std::string TensorBoxDimensionName(int dimension);
void CopyMemoryBoxToTensorBox(ParameterTensorLayout& layout);

std::string TensorBoxToString(const TensorBox& box);
std::string ParameterRowLayoutToString(const ParameterRowLayout& row);
std::string ParameterMemoryLayoutToString(const ParameterMemoryLayout& memory);
std::string ParameterTensorLayoutToString(const ParameterTensorLayout& layout);

// The Region of a memory buffer's current slice within its allocation, with
// the dense box of the allocation; empty when the slice is.
DenseRegion MakeRegionInLayout(const TensorLayout& slice,
                               const TensorLayout& allocated);
StridedBox MakeLayoutStridedBox(const TensorLayout& allocated);
// The same, shifted to the origin.
DenseRegion MakeRegionInLayoutAtOrigin(const TensorLayout& slice,
                                       const TensorLayout& allocated);

struct PoolingWindow {
  int32_t kernel_y_dim = 0;
  int32_t y_stride = 0;
  int64_t rows = 0;
};
PoolingWindow PoolingWindowRows(const LayerProto& layer,
                                const TensorLayout& layout);

// The partial-sum mode (1 or 2) the memory planner chose for POOLING
// layers, by layer identity.
using PoolingPartialSumModes = absl::flat_hash_map<const LayerProto*, int32_t>;
void SetPoolingPartialSumMode(PoolingPartialSumModes& modes,
                              const LayerProto& layer, int32_t mode);
int32_t PoolingPartialSumMode(const PoolingPartialSumModes& modes,
                              const LayerProto& layer);
bool IsPoolingPartialSumMode1(const PoolingPartialSumModes& modes,
                              const LayerProto& layer);
bool HasPoolingPartialSumMode(const PoolingPartialSumModes& modes,
                              const LayerProto& layer);

// (wide_memory_bytes_per_cell * cells_per_tile) / wide_row_segments of the
// tile configuration, at least 12.
int32_t RowsPerUnitAtLeast12(const ChipConfig& config);

struct PrimeFactor {
  int32_t prime = 0;
  int32_t count = 0;
};
using PrimeFactors = std::vector<PrimeFactor>;

bool operator==(const PrimeFactor& a, const PrimeFactor& b);

// Deterministic Miller-Rabin.
bool IsPrime(uint64_t n);
// n >= 2 (fatal check).
PrimeFactors PrimeFactorize(int32_t n);
void AddPrimeFactor(PrimeFactors& factors, const PrimeFactor& factor);
// n divided by its prime factors, smallest first, until the quotient is not
// above `bound`.
int32_t ReduceByPrimeFactors(int32_t n, int32_t bound);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_TENSOR_LAYOUT_H_
