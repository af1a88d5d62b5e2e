// The scratch buffers every layer needs in narrow memory beside its output
// buffer, declared per tile in planning order: relay and one-hot buffers of
// data movement, host staging buffers of sources, vector, pooling,
// normalization and reduction scratch, ring buffers and the staging of
// spills and output layers.

#include <algorithm>
#include <numeric>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "memory/data_movement_range.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/movement_queries.h"
#include "model/graph/source_buffer_queries.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/pooling_layer.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// A box of the given z and x intervals, everything else [0:0].
TensorBox ZxBox(const Interval& z, const Interval& x) {
  TensorBox box = ZeroBox();
  box.z = z;
  box.x = x;
  return box;
}

// The element kind of per-position multipliers over a source type: 16-bit
// integers for integer sources, the source's own type for float ones.
int32_t FilterMultiplierKind(int32_t source_type) {
  // Types 0, 1 and 2 give 1, and a type such as 5 is returned as it is.
  return source_type <= 2 ? 1 : source_type;
}

// The hull of the regions of the non-empty boxes; an invalid region when
// there is none.
model::Region BoxUnion(const std::vector<TensorBox>& boxes) {
  // The hull starts from the first non-empty box rather than from the default region, which is
  // invalid and must not be merged in. With empty boxes alone, the caller gets that invalid region
  // back and can test for it.
  model::Region hull;
  bool any = false;
  for (const TensorBox& box : boxes) {
    if (AnyIntervalEmpty(box)) continue;
    const model::Region region = model::TensorBoxToRegion(box);
    if (!any) {
      hull = region;
      any = true;
    } else {
      model::RegionHull(&hull, region);
    }
  }
  return hull;
}

// Drops the strides but keeps the extent, so that hulls are taken over plain regions. An invalid
// region passes through unchanged, and callers can still recognise an empty row by it.
model::Region Dense(const model::Region& region) {
  if (!model::RegionIsValid(region)) return region;
  model::Region dense = model::DenseRegion(region);
  dense.box = model::StridedBox();
  return dense;
}

}  // namespace

// Registers the name and its alignment and hands back the id. No tile has a box yet, so the caller
// follows up with SetAllTiles or one SetTileBuffer per tile.
std::string MemoryPlanner::Declare(const Layer& layer,
                                   NarrowMemoryBufferKind kind,
                                   int32_t alignment) {
  const std::string id = LayerBufferId(layer.name(), kind);
  narrow_memory_buffer_pool_->DeclareBuffer(id, alignment);
  return id;
}

void MemoryPlanner::SetAllTiles(const std::string& id, const TensorBox& box,
                                int32_t element_kind) {
  if (rows_ <= 0 || columns_ <= 0) return;
  // The entry is looked up once and reused for the whole grid. Nothing in the loop may declare
  // another buffer while this reference is held.
  NarrowMemoryBufferEntry& entry = narrow_memory_buffer_pool_->MutableEntry(id);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      narrow_memory_buffer_pool_->SetTileBuffer(entry, r, c, box, element_kind);
    }
  }
}

// Buffers are declared in the order of layers_, after the one buffer that belongs to no layer.
// Without the padding option the range stays unset, which NeedsOneHotBuffer reads as "no table is
// shared".
void MemoryPlanner::PlanTileMemory(const FitterPolicies& fitter_policies) {
  std::optional<LayerRange> range;
  if (options_->zero_padding().pad_movement_layers()) {
    range = ProcessLayerList(*config_, layers_);
  }
  if (options_->tile_context_buffer()) PlanTileContextBuffer();
  for (const Layer* layer : layers_) {
    PlanLayerScratch(*layer, fitter_policies, range);
  }
}

// The id is the bare kind name with no layer in it, so there is one such buffer per tile for the
// whole plan. It has a row for every RowWidth() bytes of the tile's wide memory: with 8192 bytes
// in total and rows of 64, the box is z [0:63], x [0:127].
void MemoryPlanner::PlanTileContextBuffer() {
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t rw = RowWidth();
  const int32_t rows = ExactDivide(
      tiles.wide_memory_bytes() + tiles.extra_wide_memory_bytes(), rw);
  const std::string id =
      NarrowMemoryBufferKindName(NarrowMemoryBufferKind::kTileContextBuffer);
  narrow_memory_buffer_pool_->DeclareBuffer(id, 1);
  SetAllTiles(id, ZxBox(Whole(rw), Whole(rows)), 0);
}

// The rules are mostly independent tests, so one layer may collect several buffers. Their order
// here is the order in which they are declared in the pool. Rules that read output slices need
// those slices to be final, and the ranking rule itself changes them.
void MemoryPlanner::PlanLayerScratch(
    const Layer& layer, const FitterPolicies& policies,
    const std::optional<std::pair<int32_t, int32_t>>& range) {
  const TileArrayConfig& tiles = config_->tile_config();
  const bool mesh = config_->interconnect().mesh_enabled();
  const int32_t rw = RowWidth();
  const LayerType kind = layer.kind();
  const model::LayerProto& proto = layer.layer_proto();

  // Relay.
  if (kind == k::kConcatenation || kind == k::kReshape || kind == k::kSlice ||
      (kind == k::kTensorMovement && !tiles.tile_mesh()) ||
      narrow_memory_slice_pool_->HasSlice(LayerSliceName(
          layer.name(), NarrowMemorySliceKind::kZConcatenatedInput))) {
    // A layer of another kind also gets the relay when it has a z-concatenated input slice, so
    // that slice must be in the slice pool before this runs. The buffer is eight rows deep.
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kRelayTemporary, 1),
                ZxBox(Whole(rw), Interval{0, 7}), 0);
  }
  if (kind == k::kRanking) PlanRankingBuffer(layer);
  if (MaxOverNegativeBound(layer, *config_)) {
    SetAllTiles(
        Declare(layer, NarrowMemoryBufferKind::kMaxPoolPartialSumErrata, 1),
        ZxBox(Whole(rw), Interval{0, 3}), 0);
  }
  if (kind == k::kRescaling && tiles.tensor_op_option_112()) {
    PlanHighBandwidthIdentity(layer);
  }
  if (NeedsOneHotBuffer(range, layer)) {
    // The table is square, one row per position in a row: with a row width of 64 it is z [0:63] by
    // x [0:63].
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kOneHot, 1),
                ZxBox(Whole(rw), Whole(rw)), 0);
  }
  if (IsBatchBroadcast(layer, *config_)) {
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kZBroadcast, 1),
                ZxBox(Whole(rw), Whole(rw)), 0);
  }
  if (kind == k::kPooling && tiles.tensor_op_option_112() &&
      (proto.pooling().mode() == 2 || proto.pooling().mode() == 3)) {
    PlanPoolingScratch(layer);
  }
  if (layer.IsSourceKind() && SourceZBytesUnaligned(layer, *config_) && !mesh) {
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kZeroPadParameter, 1),
                ZxBox(Whole(rw), Whole(tiles.cells_per_tile() + rw)), 0);
  }
  // At most one of the two host buffers is planned. Both paths can use the kHostInputDoubleBuffer
  // id of this layer, so running both would declare the same id twice.
  if (IsOutputRowMisaligned(proto, *config_)) {
    PlanMisalignedInputBuffer(layer);
  } else if (layer.IsSourceKind()) {
    PlanHostInputBuffer(layer);
  }
  if (kind == k::kNormalization) {
    const std::string id =
        Declare(layer, NarrowMemoryBufferKind::kNormalizationScalingValues, 1);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const TensorBox& own = OwnBufferBox(layer, r, c);
        // A full row of values per x and y position of the tile's own output buffer; batch stays
        // [0:0], unlike in the reduction case below.
        TensorBox box = ZxBox(Whole(rw), own.x);
        box.y = own.y;
        narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box, 1);
      }
    }
  }
  if (kind == k::kReduction && IsLongZReduction(layer, *config_)) {
    const std::string id =
        Declare(layer, NarrowMemoryBufferKind::kReductionMaxZBuffer, 1);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const TensorBox& own = OwnBufferBox(layer, r, c);
        // Follows the tile's own buffer in x, y and batch but replaces its depth by one row's
        // width. The elements are those of the source, since the reduction works on its input's
        // type.
        TensorBox box = ZxBox(Whole(rw), own.x);
        box.y = own.y;
        box.batch = own.batch;
        narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box,
                                                  DataTypeOf(SourceOf(layer)));
      }
    }
  }
  if (kind == k::kReshape) PlanReshapeBuffer(layer);
  if (kind == k::kVector &&
      (proto.vector().op() == 1 || proto.vector().op() == 3)) {
    PlanVectorBuffers(layer);
  }
  if (kind == k::kInternalPadding) {
    const int32_t bytes = DataTypeByteWidth(DataTypeOf(layer));
    SetAllTiles(
        Declare(layer, NarrowMemoryBufferKind::kInternalPaddingScratch, 1),
        ZxBox(Whole(ExactDivide(rw, bytes)), Interval{0, 0}),
        DataTypeOf(layer));
  }
  if (kind == k::kTensorMovement && !options_->use_flexible_partitioner()) {
    PlanTensorMovementScratch(layer);
  }
  if (kind == k::kVector && proto.vector().op() == 2 &&
      !tiles.tensor_op_narrow_operand()) {
    const std::string id =
        Declare(layer, NarrowMemoryBufferKind::kVectorMultiplyUnpacked, 1);
    // Elements per memory row. Each product below is given a whole row of this size, on top of a
    // fixed RowWidth() elements: with rows of 64 bytes, two-byte elements and 10 products the
    // depth is 64 + 32 x 10 = 384.
    const int32_t per_row = rw / DataTypeByteWidth(DataTypeOf(layer));
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        // One product per element the tile computes. Its result buffer may
        // span more depth than that: the whole depth of a vector split
        // between tiles, or the whole joined depth of a z-concatenation.
        TensorBox products = OwnBufferBox(layer, r, c);
        const Interval& own = OutputSlice(r, c, layer).z;
        // A tile with an empty output slice keeps its buffer's depth, since narrowing to the slice
        // would leave it without products. The depth is also never widened here.
        if (Extent(own) > 0 && Extent(products.z) > Extent(own)) {
          products.z = own;
        }
        const int64_t elements = BoxElementCount(products);
        narrow_memory_buffer_pool_->SetTileBuffer(
            id, r, c,
            ZxBox(Whole(rw + per_row * static_cast<int32_t>(elements)),
                  Interval{0, 0}),
            DataTypeOf(layer));
      }
    }
  }
  // This model keeps no full-window switch on its pooling layers, so every
  // average pooling gets its per-position multipliers.
  if (kind == k::kPooling && proto.pooling().mode() == 2) {
    const std::string id =
        Declare(layer, NarrowMemoryBufferKind::kFilterMultiplier, 1);
    // The multipliers take their type from the input being averaged, not from the layer's output.
    const int32_t element_kind =
        FilterMultiplierKind(DataTypeOf(SourceOf(layer)));
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const TensorBox& out = OutputSlice(r, c, layer);
        // One multiplier per x, y output position of the tile: extents 4 and 3 give x [0:11]. A
        // tile without output gets the explicitly empty interval [0:-1].
        const int32_t positions = Extent(out.x) * Extent(out.y);
        narrow_memory_buffer_pool_->SetTileBuffer(
            id, r, c,
            ZxBox(Interval{0, 0},
                  positions == 0 ? Interval{0, -1} : Whole(positions)),
            element_kind);
      }
    }
  }

  // Ring buffers: one buffer, of the largest multiplier any rule asks for.
  int32_t ring = 0;
  // The scalar rule is tried first and the tensor rule only if it fails; both ask for the same
  // multiplier of 1. The fetch rule further down can raise it, which is why the result is
  // collected in one variable before anything is declared.
  if ((HasScalarConsumer(layer) && !NeedsTensorOutput(layer)) ||
      kind == k::kInterDieInput) {
    ring = 1;
  } else if (HasTensorConsumer(layer) &&
             config_->scalar_core().unified_memory() &&
             config_->scalar_core().scalar_memory_row_bits() <
                 config_->scalar_memory().primary_access_bits()) {
    ring = 1;
  }
  // Ring and transfer staging buffers exist only with the mesh.
  const bool transfer_staging = mesh;
  if (kind == k::kFetch && proto.fetch().spill_location() == 2 &&
      transfer_staging) {
    int32_t multiplier = 1;
    // The multiplier is the number of interconnect transfers that make up one wide-memory row: a
    // row of 256 bytes over 512 data bits, or 64 bytes, gives 4. Otherwise a single transfer's
    // worth is enough.
    if (tiles.narrow_planner_limit() < tiles.narrow_transfer_bytes()) {
      multiplier = ExactDivide(wide_memory_row_bytes_,
                               config_->interconnect().data_width_bits() / 8);
    }
    // Taking the maximum keeps one buffer per layer; declaring one per rule would reuse the same
    // id.
    ring = std::max(ring, multiplier);
  }
  if (ring > 0) PlanRingBuffer(layer, ring);
  if (kind == k::kFetch && proto.fetch().spill_location() == 2 &&
      transfer_staging) {
    // One transfer of rows, held twice along y.
    TensorBox box = ZxBox(Whole(rw), Whole(transfer_rows_));
    box.y = Interval{0, 1};
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kSpillFetchIntermediate,
                        transfer_rows_),
                box, 0);
  }
  if (kind == k::kSpill && proto.spill().spill_location() == 2 &&
      transfer_staging) {
    TensorBox box = ZxBox(Whole(rw), Whole(transfer_rows_));
    // Every tile gets room for the whole array: y has one position per tile of the array and batch
    // doubles it. An array of 4 by 4 tiles gives y [0:15].
    box.y = Whole(tiles.tile_columns() * tiles.tile_rows());
    box.batch = Interval{0, 1};
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kSpillFetchIntermediate,
                        transfer_rows_),
                box, 0);
  }
  if (kind == k::kDynamicUpdateSlice && mesh) {
    const model::Region& input = layer.InputShape(0);
    // Starts as the full extent of input 0 and then shrinks the updated axis to a single position.
    // An input of z 16, x 8, y 4 updated along axis 2 leaves z [0:15], x [0:0], y [0:3]. Axes
    // other than 1, 2 and 3 keep the full box.
    TensorBox box{Whole(ZSize(input)), Whole(XSize(input)), Whole(YSize(input)),
                  Whole(BatchSize(input)), Interval{0, 0}};
    switch (AxisOf(layer)) {
      case 1:
        box.z = Interval{0, 0};
        break;
      case 2:
        box.x = Interval{0, 0};
        break;
      case 3:
        box.y = Interval{0, 0};
        break;
      default:
        break;
    }
    SetAllTiles(
        Declare(layer, NarrowMemoryBufferKind::kDynamicUpdateSliceTemporary,
                transfer_rows_),
        box, DataTypeOf(layer));
  }
  if (kind == k::kOutput || kind == k::kOutputShard) {
    PlanOutputLayerBuffers(layer, policies);
  }
}

// Has a side effect beyond the buffer: the layer's output slices themselves are widened to one
// thread position per hardware thread, and stay so for whatever reads them later. The slice has to
// be widened before it is copied into the buffer, or the counters would not have a place for each
// thread.
void MemoryPlanner::PlanRankingBuffer(const Layer& layer) {
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kRankingLocalCounterValues, 1);
  const int32_t threads = config_->tile_config().threads_per_tile();
  TileBoxGrid& slices = MutableOutputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      slices[r][c].thread = Whole(threads);
      narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, slices[r][c],
                                                DataTypeOf(layer));
    }
  }
}

// With a range, one table serves the range: the first layer in it that moves data owns the table
// and the others get none. If layers 3 and 5 move data in the range 2 to 5, layer 3 gets the
// buffer and layer 5 does not. Without a range, every data-moving layer has its own.
bool MemoryPlanner::NeedsOneHotBuffer(
    const std::optional<std::pair<int32_t, int32_t>>& range,
    const Layer& layer) const {
  // A source that slices its activations has a table of its own, which it
  // writes itself.
  if (SlicesSourceActivations(layer, *config_)) return true;
  const TileArrayConfig& tiles = config_->tile_config();
  if (!MovesData(layer, tiles)) return false;
  if (!range.has_value()) return true;
  for (int32_t i = range->first; i <= range->second; ++i) {
    // Both ends of the range are included and index into layers_. The comparison is by address, so
    // the argument must be the very object held in that list and not a copy.
    if (MovesData(*layers_[i], tiles)) return layers_[i] == &layer;
  }
  return false;
}

// The size is worked out from the slices of tile (0, 0) and then applied to the whole grid.
void MemoryPlanner::PlanHighBandwidthIdentity(const Layer& layer) {
  // One identity row per block of output channels the tensor operation
  // takes at a time, in the element kind of the data it rescales.
  const model::DenseRegion input =
      model::TensorBoxToRegion(InputSlice(0, 0, layer, 0));
  const model::DenseRegion output =
      model::TensorBoxToRegion(OutputSlice(0, 0, layer));
  const int32_t blocks = tiles::ZOutBlockSize(tiles::BuildBlockedComputeLoops(
      layer, input, output, std::nullopt, *config_));
  const int32_t source = DataTypeOf(SourceOf(layer));
  // Integer sources use element kind 0 here, not the kind 1 that FilterMultiplierKind picks for
  // them, so the two helpers are not interchangeable. The row length below depends on this choice.
  const int32_t element_kind = source <= 2 ? 0 : source;
  const int32_t per_row =
      ExactDivide(RowWidth(), DataTypeByteWidth(element_kind));
  SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kHighBwIdentity, 1),
              ZxBox(Whole(per_row), Whole(blocks)), element_kind);
}

void MemoryPlanner::PlanPoolingScratch(const Layer& layer) {
  // The cast relies on the caller having checked that the layer is a pooling layer.
  const auto& pooling = static_cast<const PoolingLayer&>(layer);
  const int32_t kind = pooling.MultiplierDataType();
  const int32_t rw = RowWidth();
  const int32_t per_row = ExactDivide(rw, DataTypeByteWidth(kind));
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kPoolingScratch, 1);
  // Every output position dividing by 1 (a sum keeps no table at all).
  const std::vector<uint16_t>& table = pooling.position_table();
  // An empty table also satisfies this test. When no position needs its own divisor, the scratch
  // shrinks to the size of one wide-memory row: 256 bytes over narrow rows of 64 makes x [0:3].
  if (std::all_of(table.begin(), table.end(),
                  [](uint16_t entry) { return entry == 1; })) {
    SetAllTiles(
        id,
        ZxBox(Whole(per_row), Whole(ExactDivide(wide_memory_row_bytes_, rw))),
        kind);
    return;
  }
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& out = OutputSlice(r, c, layer);
      // Otherwise every x, y output position of the tile gets its own row of multipliers.
      TensorBox box = ZxBox(Whole(per_row), out.x);
      box.y = out.y;
      narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box, kind);
    }
  }
}

// Chooses a length that ends both on a whole transfer and on a whole input depth, so neither is
// split where the buffer wraps. With a transfer of 128 one-byte elements and a depth of 48 the
// length becomes lcm(128, 48) = 384.
void MemoryPlanner::PlanMisalignedInputBuffer(const Layer& layer) {
  const int32_t bytes = DataTypeByteWidth(DataTypeOf(layer));
  const int32_t transfer = transfer_rows_ * RowWidth();
  int32_t length = ExactDivide(transfer, bytes);
  const int32_t depth = ZSize(layer.InputShape(0));
  // The test for a positive depth matters because the least common multiple with zero is zero,
  // which would leave no buffer at all.
  if (depth != length && depth > 0) length = std::lcm(length, depth);
  SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kHostInputDoubleBuffer,
                      transfer_rows_),
              ZxBox(Whole(length), Interval{0, 1}), DataTypeOf(layer));
}

// Works out the total element count first and then halves it over x [0:1]. With a mesh the size
// comes from rows of the input and from what tiles keep of them; without one it comes from the
// source buffer queries.
void MemoryPlanner::PlanHostInputBuffer(const Layer& layer) {
  const int32_t rw = RowWidth();
  const int32_t bytes = DataTypeByteWidth(DataTypeOf(layer));
  int32_t elements = 0;
  NarrowMemoryBufferKind kind = NarrowMemoryBufferKind::kHostInputDoubleBuffer;
  int32_t alignment = 1;
  if (config_->interconnect().mesh_enabled()) {
    const int32_t unit = rw * transfer_rows_;
    KORVEX_CHECK(model::IsPowerOfTwo(unit));
    model::Region input = layer.InputShape(0);
    int32_t x = layer.InputWidth();
    // When the input regions differ, depth, width and height are all taken from the shape in the
    // layer's proto, so that the row size below is built from one consistent region.
    if (InputRegionsDiffer(layer)) {
      input = model::RegionFromProto(layer.layer_proto().input().shape());
      x = XSize(input);
    }
    const int32_t y = YSize(input);
    const int32_t row_bytes = x * bytes * ZSize(input);
    int32_t largest = 0;
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const TensorBox& out = OutputSlice(r, c, layer);
        if (AnyIntervalEmpty(out)) continue;
        // The largest number of bytes any tile keeps of one input row. Tiles with an empty slice
        // are skipped.
        largest = std::max(largest, static_cast<int32_t>(bytes * Extent(out.x) *
                                                         Extent(out.z)));
      }
    }
    const int32_t packing = PowerOfTwoPackingFactor(layer, unit);
    // A single buffer is chosen when cutting rows per tile would save less than one transfer unit,
    // or when the packing already covers the full height. With a unit of 128, rows of 300 bytes
    // and a largest share of 200, the difference of 100 is below the unit.
    if (row_bytes - largest < unit || packing >= y) {
      // Holds one tile row's share of the input rows plus one extra unit. For 10 input rows over 4
      // tile rows, 3 rows of 300 bytes round up from 900 to 1024, and the unit of 128 makes 1152
      // bytes.
      const int32_t staged =
          unit + RoundUp(CeilDivide(y, rows_) * row_bytes, unit);
      elements = ExactDivide(staged, bytes);
      kind = NarrowMemoryBufferKind::kHostInputSingleBuffer;
    } else {
      // With a packing of 1 just the largest tile share is staged, otherwise full rows are. The
      // size is that of one copy and is doubled below, so after the final halving each x position
      // holds one complete copy: a share of 200 with a unit of 128 gives 128 + 256 = 384 bytes per
      // copy.
      const int32_t staged =
          unit + RoundUp(packing * (packing == 1 ? largest : row_bytes), unit);
      elements = 2 * ExactDivide(staged, bytes);
    }
    alignment = transfer_rows_;
  } else {
    int32_t staged = 0;
    const SourceRowSplit split{parallelism_->group_count(), 1, rows_};
    // The order of the tests decides the layout: tiled staging needs both aligned depth and a
    // non-spatial source, and the packed form is asked about only when that fails.
    if (!SourceZBytesUnaligned(layer, *config_) && !IsSpatialSource(layer)) {
      staged = TiledSourceBufferBytes(layer, rows_, wide_memory_row_bytes_);
    } else if (UsesPackedSourceBuffer(layer, *config_, split)) {
      staged = PackedSourceBufferBytes(layer, rw, wide_memory_row_bytes_);
    } else {
      staged = UnpackedSourceBufferBytes(layer, *config_, split);
    }
    KORVEX_CHECK(model::IsPowerOfTwo(rw));
    // Rounding up to whole rows comes before the division into elements, so the division is made
    // on a multiple of the row width.
    elements = ExactDivide(RoundUp(staged, rw), bytes);
  }
  // The box below splits the elements over two x positions, and an odd count would silently lose
  // one.
  KORVEX_CHECK(elements % 2 == 0);
  SetAllTiles(Declare(layer, kind, alignment),
              ZxBox(Whole(elements / 2), Interval{0, 1}), DataTypeOf(layer));
}

// Plans the rescaling buffer for the layer itself and, if one of its inputs comes from data
// movement, a broadcast scratch shaped after that input.
void MemoryPlanner::PlanVectorBuffers(const Layer& layer) {
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t rw = RowWidth();
  const int32_t source_type = DataTypeOf(SourceOf(layer));
  const int32_t input_bytes = LayerInputElementBytes(layer, 0);
  int32_t rows = 0;
  if (tiles.tensor_op_option_112()) {
    rows = ExactDivide(tiles.narrow_transfer_bytes(), input_bytes);
  } else {
    // Lanes per cell at four bytes for type 5 and two bytes otherwise. With 32 bytes per cell that
    // is 16 lanes, and a row width of 64 gives 4 positions per lane.
    const int32_t lanes = ExactDivide(tiles.wide_memory_bytes_per_cell(),
                                      source_type == 5 ? 4 : 2);
    const int32_t per_lane = ExactDivide(rw, lanes);
    // The condition covers both tests joined by the "or", so either one gives factor 1. With
    // factor 2, one-byte inputs, 4 per lane and a row width of 64 the buffer has 2 x 1 x 4 x 64 =
    // 512 rows.
    const int32_t factor =
        HasSinglePixelBatchDuplicateInput(layer) || source_type == 1 ? 1 : 2;
    rows = factor * input_bytes * per_lane * rw;
  }
  SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kVectorRescaling,
                      vector_alignment_rows_),
              ZxBox(Whole(rw), Whole(rows)), 0);
  const std::optional<int32_t> index = MovementInputIndex(layer);
  if (!index.has_value()) return;
  const Layer& movement = *layer.inputs().at(*index);
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kVectorBroadcastScratch,
              vector_alignment_rows_);
  const int32_t element_kind =
      layer.IsSourceKind() ? DataTypeOf(layer) : DataTypeOf(movement);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      // Batch is what remains of the output slice once the lines below have replaced the other
      // intervals. It is also the interval that TileInfo::NarrowToBatch later narrows in this
      // buffer.
      TensorBox box = OutputSlice(r, c, movement);
      const TensorBox& own = OwnBufferBox(movement, r, c);
      box.thread = Whole(tiles.threads_per_tile());
      box.z = own.z;
      // Two positions from the start of the movement's own buffer: an own x of [4:9] gives [4:5].
      // The start is kept instead of being moved to 0.
      box.x = Interval{own.x.first, own.x.first + 1};
      box.y = Interval{0, 0};
      narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box, element_kind);
    }
  }
}

// Has two modes. Mode 1 gives all tiles a flat temporary whose byte size comes from an option and
// stops there. Otherwise each tile row collects its input into one linear copy, which is placed on
// the row's first tile.
void MemoryPlanner::PlanReshapeBuffer(const Layer& layer) {
  const int32_t element_kind = DataTypeOf(layer);
  if (options_->reshape_movement_mode() == 1) {
    const int32_t z =
        options_->reshape_movement_setting() / DataTypeByteWidth(element_kind);
    SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kReshapeTemporary, 1),
                model::RegionBoundingBox(model::DenseRegion(1, 1, 1, z)),
                element_kind);
    return;
  }
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kReshapeLinearized, 1);
  const model::Region& whole_input = layer.InputShape(0);
  const model::Region& output = layer.output_region();
  for (int32_t r = 0; r < rows_; ++r) {
    std::vector<TensorBox> inputs;
    std::vector<TensorBox> outputs;
    for (int32_t c = 0; c < columns_; ++c) {
      // Slices are gathered over the whole row first, because the copy must cover what the row as
      // a whole holds and produces, not one tile's part.
      inputs.push_back(InputSlice(r, c, layer, 0));
      outputs.push_back(OutputSlice(r, c, layer));
    }
    // An empty row keeps an empty union.
    model::Region held = Dense(BoxUnion(inputs));
    const model::Region out = Dense(BoxUnion(outputs));
    // Without output in this row nothing more is needed, and the copy covers just the input held
    // there.
    if (model::RegionIsValid(out)) {
      const std::vector<model::Region> needs = model::PaddingRegionsForInputs(
          layer.layer_proto(), {whole_input}, output, out);
      const model::Region& need = needs.at(0);
      // Both checks need the region to be one unbroken run of its layout. The cut described below
      // is a plain offset and length, which a region with holes cannot be expressed as.
      KORVEX_CHECK(model::StridedBoxCoversContiguously(
          model::MakeStridedBox(whole_input), need));
      KORVEX_CHECK(model::StridedBoxCoversContiguously(
          model::MakeStridedBox(output), out));
      const model::Region dense_need = Dense(need);
      // A row may produce output without holding any input. Its copy is then exactly the needed
      // region, since an invalid region cannot take part in a hull.
      if (model::RegionIsValid(held)) {
        model::RegionHull(&held, dense_need);
      } else {
        held = dense_need;
      }
      // The row's output is cut from this copy at an offset of the input's
      // layout, so the copy must be one run of it: a hull of pieces that
      // start inside a row of the input is not.
      held = model::ContiguousHull(whole_input, held);
    }
    for (int32_t c = 0; c < columns_; ++c) {
      // Columns after the first get an explicitly empty box, so each tile has an entry even though
      // one tile per row stores the data.
      narrow_memory_buffer_pool_->SetTileBuffer(
          id, r, c, c == 0 ? model::RegionBoundingBox(held) : EmptyBox(),
          element_kind);
    }
  }
}

// The multiplier scales the rows per transfer, and y [0:1] holds the two halves of the double
// buffer: multiplier 4 with 2 transfer rows gives x [0:7].
void MemoryPlanner::PlanRingBuffer(const Layer& layer, int32_t multiplier) {
  // The consumer rules in PlanLayerScratch can ask for a ring without looking at the mesh, so this
  // return is what keeps such a layer from declaring one.
  if (!config_->interconnect().mesh_enabled()) return;
  TensorBox box = ZxBox(Whole(RowWidth()), Whole(multiplier * transfer_rows_));
  box.y = Interval{0, 1};
  SetAllTiles(Declare(layer, NarrowMemoryBufferKind::kRingDoubleBuffered,
                      transfer_rows_),
              box, 0);
}

}  // namespace korvex
