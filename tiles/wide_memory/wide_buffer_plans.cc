// The main pass of the wide-memory planner: the buffers each layer kind
// needs, in the order the pass asks for them.

#include <algorithm>
#include <optional>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/nests/traversal_regions.h"
#include "memory/data_movement_range.h"
#include "memory/planner_support.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/movement_queries.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/pooling_layer.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/error_context.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/compute_graph/thread_partition.h"
#include "tiles/tensor_graph/object_queries.h"
#include "tiles/wide_memory/pooling_input_rows.h"
#include "tiles/wide_memory/wide_memory_planner.h"
#include "tiles/wide_memory/z_in_tiling.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using Kind = WideMemoryBufferKind;
using model::Interval;
using model::ParameterTensorLayout;

// Intervals are inclusive at both ends, so [0, 3] has length 4. The empty case is answered
// separately with 0, which lets callers multiply and compare lengths of tiles that hold no part of
// a tensor.
int32_t Length(const Interval& interval) {
  return interval.empty() ? 0 : interval.last - interval.first + 1;
}

// Division that must leave no remainder; the process stops on a nonpositive divisor or an uneven
// split. Planning code uses it both to compute a quotient and to assert that two hardware sizes
// fit each other.
int32_t Exact(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0 && a % b == 0);
  return static_cast<int32_t>(a / b);
}

// Rounds up for a nonnegative `a` and positive `b`: 17 over 16 gives 2. The 64-bit arguments let
// callers pass products that would overflow 32 bits; the quotient itself must still fit in 32.
int32_t CeilDiv(int64_t a, int64_t b) {
  return static_cast<int32_t>((a + b - 1) / b);
}

// Searches downward from the limit, so the first hit is the largest: 100 with a limit of 64 gives
// 50. A prime above the limit falls through to 1.
int32_t LargestDivisorAtMost(int32_t n, int32_t limit) {
  for (int32_t d = std::min(n, limit); d > 1; --d) {
    if (n % d == 0) return d;
  }
  return 1;
}

int32_t OutputTypeOf(const Layer& layer) {
  return layer.layer_proto().output_type().data_type();
}

// The layer itself for a source layer, else its input `index`.
const Layer& DataSource(const Layer& layer, int index = 0) {
  if (layer.IsSourceKind()) return layer;
  // An index past the last input stops the process here instead of reading beyond the vector.
  KORVEX_CHECK(static_cast<int>(layer.inputs().size()) > index);
  return *layer.inputs()[index];
}

int32_t InputElementBytes(const Layer& layer, int index = 0) {
  return TypedArrayElementSize(OutputTypeOf(DataSource(layer, index)));
}

int32_t OwnZ(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().z));
}

int32_t ZOf(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.z));
}

// The end is inclusive, so `Upto(4)` is [0, 3].
Interval Upto(int32_t n) { return {0, n - 1}; }

// A layout whose slice is set explicitly: every slice interval [0, 0] but
// the ones given.
ParameterTensorLayout WithSlice(ParameterTensorLayout layout,
                                std::optional<Interval> z_in,
                                std::optional<Interval> z_out) {
  // In these layouts the slice's z interval carries the input z and its batch interval the output
  // z, which is why `z_out` lands in `batch`. The layout was taken by value, so the caller's own
  // copy keeps its slice.
  model::TensorBox& slice = layout.tensor.box;
  slice.z = z_in.value_or(Interval{0, 0});
  slice.x = Interval{0, 0};
  slice.y = Interval{0, 0};
  slice.batch = z_out.value_or(Interval{0, 0});
  slice.thread = Interval{0, 0};
  return layout;
}

// Plans the buffers of one layer, the one at position `t` in the list. `Run` decides from the
// layer's kind, the chip's options and the layer's consumers which requests apply, and each Plan
// method sizes one family of buffers and hands it to the shared planner. The object keeps
// references to everything it is given except the position, so it must not outlive them;
// `PlanWideMemory` makes a fresh one for each layer.
class LayerPlans {
 public:
  // Members are initialized in the order they are declared, not in the order written here. `g_`
  // reads `cell_groups_` and `tiles_`, so both must stay declared ahead of it.
  LayerPlans(WideMemoryPlanner& planner, const std::vector<Layer*>& layers,
             const NarrowMemoryPlan& narrow,
             const NarrowMemoryBufferPool& narrow_pool,
             const ModelCompileState& state,
             model::PoolingPartialSumModes& pooling_modes, const Layer& layer,
             int32_t t)
      : planner_(planner),
        layers_(layers),
        narrow_(narrow),
        narrow_pool_(narrow_pool),
        state_(state),
        pooling_modes_(pooling_modes),
        layer_(layer),
        t_(t),
        config_(planner.config()),
        tiles_(planner.config().tile_config()),
        cells_(planner.cells()),
        cell_groups_(state.IsFitterSelectedLayer(layer)),
        g_(cell_groups_ ? tiles_.cells_per_group() : 1),
        float_kind_(SourceTypeIn3To5(layer) ? 5 : 2) {}

  absl::Status Run();

 private:
  // For buffers whose layout is the same on every tile. The interval {t_, t_} ties the buffer to
  // this layer's own step.
  void Uniform(Kind kind, const ParameterTensorLayout& layout,
               int32_t element_kind) {
    planner_.AddUniformBuffer(layer_, kind, layout, element_kind, {t_, t_});
  }
  void TwoRow(Kind kind) { planner_.AddTwoRowBuffer(layer_, kind, {t_, t_}); }
  // Registers the buffer; `layout_of` gives each tile's layout.
  template <typename LayoutOf>
  std::string Register(Kind kind, LayoutOf layout_of, int32_t element_kind) {
    // The name is added once, before the loop attaches a layout to it for each tile. Rows are not
    // reserved here: callers follow up with `AddBlock`, often using the returned name to look up
    // the largest row count over the tiles.
    const std::string name = WideBufferName(layer_, kind);
    AddBufferName(planner_.pool(), name, 1);
    for (int32_t r = 0; r < planner_.pool().tile_rows; ++r) {
      for (int32_t c = 0; c < planner_.pool().tile_columns; ++c) {
        planner_.pool().AddBuffer(name, r, c, layout_of(r, c), element_kind, 0);
      }
    }
    return name;
  }
  // Tile (0, 0) stands for all tiles when a single output z width has to be chosen for the whole
  // layer.
  int32_t OutputZAtFirstTile() const {
    return ZOf(narrow_.ComputeOutputDistribution(layer_).TileRegion(0, 0));
  }
  // `a` is the number of output channels held side by side, `r` the rows of one half or of the
  // only copy. `cell_groups` is a parameter rather than the member because depthwise layers pass
  // false whatever the member says.
  ParameterTensorLayout MakeParameterLayout(Interval z, int32_t a, int32_t r,
                                            bool double_buffer,
                                            bool cell_groups) const;

  void PlanRescaling();
  void PlanFullyConnected();
  void PlanRanking();
  void PlanConvolution();
  void PlanDepthwise();
  void PlanScalarBias();
  void PlanVector();
  void PlanFlattenedSecondInput();
  void PlanVectorBroadcastBuffer();
  absl::Status PlanPoolingInput();
  absl::Status PlanMatrixMultiply();
  void PlanRelayBuffer();
  void PlanPoolingScratch();
  void PlanNonzeroMap(int32_t rows, int32_t width, int32_t fixed);

  WideMemoryPlanner& planner_;
  const std::vector<Layer*>& layers_;
  const NarrowMemoryPlan& narrow_;
  const NarrowMemoryBufferPool& narrow_pool_;
  const ModelCompileState& state_;
  model::PoolingPartialSumModes& pooling_modes_;
  const Layer& layer_;
  const int32_t t_;
  const ChipConfig& config_;
  const TileArrayConfig& tiles_;
  const int32_t cells_;
  // Set when the state reports this as a fitter-selected layer; it makes `g_` the number of cells
  // per group, and otherwise `g_` is 1.
  const bool cell_groups_;
  const int32_t g_;
  // Element kind for partial sums and most scale and bias buffers: 5 when the source type lies in
  // 3 to 5, else 2.
  const int32_t float_kind_;
};

ParameterTensorLayout LayerPlans::MakeParameterLayout(Interval z, int32_t a,
                                                      int32_t r,
                                                      bool double_buffer,
                                                      bool cell_groups) const {
  // Parameter elements that fit in one cell word. The z-in extent below is `r * e * h`: 8 rows, no
  // grouping and 4 elements per word give 32.
  const int32_t h =
      Exact(planner_.cell_word_bytes(), ParameterElementSizeBytes(layer_));
  const int32_t e = cell_groups ? tiles_.cells_per_group() : 1;
  ParameterTensorLayout layout =
      WideLayout(h, a, e, r * e * h, 1, 1, a, 1, double_buffer ? 2 : 1);
  model::TensorBox& slice = layout.tensor.box;
  // A convolution's slice covers just the z-in that the buffer holds at once, while other kinds
  // describe the full input z of the layer.
  slice.z = layer_.kind() == k::kConvolution ? Upto(r * e * h)
                                             : Upto(ZOf(layer_.InputShape(0)));
  slice.x = slice.y = slice.thread = Interval{0, 0};
  slice.batch = z;
  return layout;
}

// The tests are mostly independent, so one layer can collect several buffers, and their order is
// the order of requests to the planner. Pooling input and matrix multiply are the two steps that
// can return an error, and either one ends the layer's planning at that point.
absl::Status LayerPlans::Run() {
  const LayerType kind = layer_.kind();
  // With the mesh enabled the ring buffers below are skipped, apart from the one requested for
  // tensor consumers, which does not look at this flag.
  const bool ring_disabled = config_.interconnect().mesh_enabled();
  const int32_t granule = tiles_.narrow_memory_row_bytes();
  const bool high_bandwidth = tiles_.tensor_op_option_112();
  const model::LayerProto& proto = layer_.layer_proto();
  const int32_t vector_mode = proto.vector().op();
  const bool fetch_mode_2 =
      kind == k::kFetch && proto.fetch().spill_location() == model::DRAM;

  if (kind == k::kRescaling) PlanRescaling();
  if (kind == k::kSfc || kind == k::kFullyConnected) PlanFullyConnected();
  if (kind == k::kRanking) PlanRanking();
  if (kind == k::kConvolution) PlanConvolution();
  if (kind == k::kDepthwiseConvolution) PlanDepthwise();
  // Two separate reasons lead to the one-hot buffer: a data-moving layer when padding of movement
  // layers is off, or a layer that slices source activations, whatever the padding option says.
  if ((!planner_.options().zero_padding().pad_movement_layers() &&
       MovesData(layer_, tiles_)) ||
      SlicesSourceActivations(layer_, config_)) {
    const std::string name = Register(
        Kind::kOneHot,
        [&](int32_t, int32_t) {
          return WideLayout(4, granule, 1, 4, 1, 1, granule, 1, 1);
        },
        0);
    planner_.AddBlock(layer_, Kind::kOneHot, {t_, t_}, 1);
  }
  if (IsBatchBroadcast(layer_, config_)) {
    Uniform(Kind::kZBroadcast,
            WideLayout(4, granule, 1, 4, 1, 1, granule, 1, 1), 0);
  }
  // Fully connected layers are left out because `PlanFullyConnected` requests the same buffer
  // itself under the same mesh condition.
  if (!ring_disabled && kind != k::kFullyConnected &&
      ((NeedsTensorOutput(layer_) && HasScalarConsumer(layer_)) ||
       fetch_mode_2)) {
    TwoRow(Kind::kRingDoubleBuffered);
  }
  // With the mesh on, a fetch that spills to DRAM needs a relay when the narrow planner limit is
  // smaller than one narrow transfer.
  if (ring_disabled && fetch_mode_2 &&
      tiles_.narrow_planner_limit() < tiles_.narrow_transfer_bytes()) {
    TwoRow(Kind::kNmToNmRelay);
  }
  const bool dynamic_slice = kind == k::kDynamicSlice ||
                             kind == k::kDynamicUpdateSlice ||
                             kind == k::kIndexedSlice;
  if (!ring_disabled && dynamic_slice) TwoRow(Kind::kRingDoubleBuffered);
  // The first link with direction 1 decides, and the scan stops there. The comparison is by
  // address, so the link must point at this very layer object and not at an equal one.
  bool starts_own_loop = false;
  for (const LoopLink& link : layer_.loop_links()) {
    if (link.direction == 1) {
      starts_own_loop = link.first == &layer_;
      break;
    }
  }
  // Dynamic slicing layers that start their own loop are excluded, having just asked for a ring
  // buffer instead. Source layers qualify without regard to loops.
  if (!ring_disabled &&
      (layer_.IsSourceKind() || (starts_own_loop && !dynamic_slice))) {
    const int32_t rows = SourceBufferLines(
        layer_, config_,
        SourceRowSplit{planner_.parallelism().group_count(), 1,
                       planner_.parallelism().group_tile_rows()});
    planner_.AddRowBuffer(layer_, Kind::kInputStreamDoubleBuffered, rows,
                          {t_, t_});
  }
  if (HasTensorConsumer(layer_)) TwoRow(Kind::kRingDoubleBuffered);
  // Needed when the source's z bytes are unaligned and the parameters are not padded already; the
  // mesh case does without it.
  if (SourceZBytesUnaligned(layer_, config_) &&
      !planner_.options().zero_padding().pad_parameters() && !ring_disabled) {
    // Bytes are rounded up to whole rows. With a granule of 32, 64 cells and 256-byte rows, 32 *
    // 96 = 3072 bytes take 12 rows. The product is formed in 64 bits.
    const int32_t rows =
        CeilDiv(int64_t{granule} * (cells_ + granule), planner_.row_bytes());
    planner_.AddRowBuffer(layer_, Kind::kZeroPadParameter, rows, {t_, t_});
  }
  if (kind == k::kVector) {
    // Modes 1 and 3 share the elementwise buffer, 6 and 7 the flattened second operand, and 2 has
    // a buffer of its own. Other modes request nothing in this block.
    if (vector_mode == 1 || vector_mode == 3) PlanVector();
    if (vector_mode == 6 || vector_mode == 7) PlanFlattenedSecondInput();
    if (vector_mode == 2) PlanVectorBroadcastBuffer();
  }
  const int32_t pooling_mode = proto.pooling().mode();
  // On high-bandwidth chips pooling modes 1 to 3 keep no input copy in wide memory. Modes 2 and 3
  // get a scratch buffer further down instead, and mode 1 gets neither.
  if (kind == k::kPooling &&
      !(high_bandwidth && pooling_mode >= 1 && pooling_mode <= 3)) {
    if (absl::Status fit = PlanPoolingInput(); !fit.ok()) return fit;
  }
  if (kind == k::kMatrixMultiply) {
    if (absl::Status planned = PlanMatrixMultiply(); !planned.ok()) {
      return planned;
    }
  }
  if (kind == k::kTensorMovement) PlanRelayBuffer();
  if (kind == k::kReduction || kind == k::kNormalization) {
    // One row is enough for a reduction over dimension 1 that is not a long z reduction; other
    // reductions use 4. Normalization also ends up with 4, because the test requires the reduction
    // kind.
    const bool single = kind == k::kReduction && ReducesDimension(layer_, 1) &&
                        !IsLongZReduction(layer_, config_);
    const int32_t n = single ? 1 : 4;
    Uniform(
        Kind::kReduction,
        WithSlice(WideLayout(1, 1, 1, n, 1, 1, 1, 1, 2), Upto(n), std::nullopt),
        OutputTypeOf(DataSource(layer_)));
    if (kind == k::kNormalization) {
      Uniform(Kind::kNormalization,
              WithSlice(WideLayout(1, 1, 1, 1, 1, 1, 1, 1, 2), std::nullopt,
                        std::nullopt),
              0);
    }
  }
  // This comes on top of what `PlanVector` requested for the same modes, and applies when one of
  // the inputs is a movement input.
  if (kind == k::kVector && (vector_mode == 1 || vector_mode == 3) &&
      MovementInputIndex(layer_).has_value()) {
    Uniform(Kind::kVectorBroadcastScratch,
            WithSlice(WideLayout(1, cells_, 1, 1, 1, 1, cells_, 1, 2),
                      std::nullopt, Upto(cells_)),
            0);
  }
  if (kind == k::kPooling && (pooling_mode == 2 || pooling_mode == 3) &&
      high_bandwidth) {
    PlanPoolingScratch();
  }
  if (MaxOverNegativeBound(layer_, config_)) {
    // Elements in one narrow transfer: 64 bytes of 2-byte elements would give 32. A transfer that
    // does not divide evenly stops the process.
    const int32_t n =
        Exact(tiles_.narrow_transfer_bytes(), InputElementBytes(layer_));
    Uniform(
        Kind::kPartialSum,
        WithSlice(WideLayout(1, n, 1, 1, 1, 1, n, 1, 2), std::nullopt, Upto(n)),
        5);
  }
  return absl::OkStatus();
}

// Requests up to three buffers: partial sums, scale and bias operands, and parameters. Whether the
// last two are kept in two halves or in a single copy is one decision taken from the z-in tiling
// and must be the same for both, since the row count of the parameters is derived from it.
void LayerPlans::PlanConvolution() {
  const int32_t partial = ZInTilingPartialSumRows(state_, layer_);
  const int32_t o = Exact(cells_, g_);
  // Output channels computed side by side, limited by what the cells can host. With 64 cells in
  // groups of 4, `o` is 16, so a tile with 40 output channels gets 16 and one with 10 gets 10.
  const int32_t a = std::min(OutputZAtFirstTile(), o);
  if (partial > 0) {
    Uniform(Kind::kPartialSum, WideLayout(1, a, 1, partial, 1, 1, a, 1, 1),
            float_kind_);
  }
  const ZInTilingInfo* info = state_.ZInTiling(layer_);
  // A layer without z-in tiling is double buffered; with tiling, the tiling record decides.
  const bool double_buffer = info == nullptr || info->double_buffer;
  const int32_t q = ParameterOperandCount(layer_);
  if (q > 0) {
    if (double_buffer) {
      Uniform(Kind::kScaleBiasZeroPoint,
              WideLayout(1, cells_, 1, q, 1, 1, cells_, 1, 2), float_kind_);
    } else {
      // The single copy is registered tile by tile and then given its block explicitly, sized by
      // the largest tile.
      const std::string name = Register(
          Kind::kScaleBiasZeroPoint,
          [&](int32_t, int32_t) {
            return WideLayout(1, cells_, 1, q, 1, 1, cells_, 1, 1);
          },
          float_kind_);
      planner_.AddBlock(layer_, Kind::kScaleBiasZeroPoint, {t_, t_},
                        MaxRows(planner_.pool(), name));
    }
  }
  // The parameter row count covers the operand buffer as well, so its rows are taken off: 2q for
  // two halves, q for one copy. From 20 rows with q = 2, double buffering leaves 16 and a single
  // copy 18.
  const int32_t m =
      ParameterBufferRows(layer_, state_) - (double_buffer ? 2 * q : q);
  const int32_t parameter_type =
      layer_.layer_proto().parameter_type().data_type();
  if (double_buffer) {
    // An odd count could not be split into equal halves, and `m / 2` below would lose a row.
    KORVEX_CHECK(m % 2 == 0);
    // Each tile's layout carries its own output z slice, so this cannot go through `Uniform`. The
    // layout is given the rows of one half, while the block after it reserves all `m` rows.
    Register(
        Kind::kParameter,
        [&](int32_t r, int32_t c) {
          return MakeParameterLayout(narrow_.OutputSlice(r, c, layer_).z, a,
                                     m / 2, true, cell_groups_);
        },
        parameter_type);
    planner_.AddBlock(layer_, Kind::kParameter, {t_, t_}, m);
  } else {
    const int32_t n =
        Exact(planner_.cell_word_bytes(), ParameterElementSizeBytes(layer_));
    ParameterTensorLayout layout =
        WideLayout(n, a, g_, m * n * g_, 1, 1, a, 1, 1);
    Uniform(Kind::kParameter, WithSlice(layout, Upto(m * n), Upto(a)),
            parameter_type);
  }
}

// Serves both dense and sparse layers. Sparse ones use a fixed 16 rows, keep a single copy of the
// parameters and scale operands, and add a nonzero map; dense ones take their row count from the
// chip configuration and are double buffered.
void LayerPlans::PlanFullyConnected() {
  const bool sparse = layer_.kind() == k::kSfc;
  const int32_t n =
      Exact(planner_.cell_word_bytes(), ParameterElementSizeBytes(layer_));
  const int32_t r = sparse ? 16 : model::RowsPerUnitAtLeast12(config_);
  // Cells fed by one stream unit, then the same count in cell groups as `l`. Widths below are
  // rounded to these so that a unit is not split between used and unused cells.
  const int32_t s =
      Exact(planner_.stream_unit_bytes(), planner_.cell_word_bytes());
  const int32_t l = Exact(s, g_);
  const int32_t o = Exact(cells_, g_);
  KORVEX_CHECK(model::IsPowerOfTwo(l));
  const int32_t y = OutputZAtFirstTile();
  // Rounds the tile's output z up to whole stream units, then caps it at the available width. With
  // `l` = 8 and `o` = 32, a z of 18 becomes 24, and a z of 40 is rounded to 40 and then cut to 32.
  const int32_t a = std::min(CeilDiv(y, l) * l, o);
  const int32_t parameter_type =
      layer_.layer_proto().parameter_type().data_type();
  const std::string name = Register(
      Kind::kParameter,
      [&](int32_t row, int32_t column) {
        return MakeParameterLayout(narrow_.OutputSlice(row, column, layer_).z,
                                   a, r, /*double_buffer=*/!sparse,
                                   cell_groups_);
      },
      parameter_type);
  const int32_t parameter_rows = MaxRows(planner_.pool(), name);
  // Sparse layers pass 0 as the last argument, and the nonzero map later passes `parameter_rows`
  // in the same position. The two values follow each other, so a change to one has to be carried
  // over to the other.
  planner_.AddBlock(layer_, Kind::kParameter, {t_, t_}, parameter_rows,
                    sparse ? std::optional<int32_t>(0) : std::nullopt);

  const int32_t q = ParameterOperandCount(layer_);
  KORVEX_CHECK(model::IsPowerOfTwo(s));
  // Here the whole layer's output z is rounded up to stream units, not the first tile's share, and
  // the cap is the full number of cells.
  const int32_t z = std::min(cells_, CeilDiv(OwnZ(layer_), s) * s);
  if (q > 0) {
    Uniform(Kind::kScaleBiasZeroPoint,
            WithSlice(WideLayout(1, z, 1, q, 1, 1, z, 1, sparse ? 1 : 2),
                      Upto(q), Upto(z)),
            float_kind_);
  }
  // Without ring channels the input vector is broadcast from the tile
  // holding it through this staging buffer, for SFC layers too.
  if (!config_.interconnect().mesh_enabled()) {
    TwoRow(Kind::kRingDoubleBuffered);
  }
  const bool wide = UseFullyConnectedDummyLoop(layer_, config_);
  const model::Region& output = layer_.output_region();
  const bool spatial = model::RangeSize(output.batch) > 1 ||
                       model::RangeSize(output.y) > 1 ||
                       model::RangeSize(output.x) > 1;
  // Partial sums are kept when the output already has the sum type, when the output has more than
  // one position in batch, y or x, or when the dummy loop is in use.
  if (OutputTypeOf(layer_) == float_kind_ || spatial || wide) {
    const std::string partial = Register(
        Kind::kPartialSum,
        [&](int32_t row, int32_t column) {
          const model::TensorBox& box =
              narrow_.OutputSlice(row, column, layer_);
          // No more channels than cells can sit side by side. With a spatial output this capped
          // value is also used as the z extent; otherwise the tile's full z length is.
          const int32_t mz = std::min(Length(box.z), cells_);
          return WideLayout(
              1, mz, 1, 1, 1, wide ? 2 : 1, spatial ? mz : Length(box.z),
              Length(box.x) * Length(box.y) * Length(box.batch), 1);
        },
        float_kind_);
    planner_.AddBlock(layer_, Kind::kPartialSum, {t_, t_},
                      MaxRows(planner_.pool(), partial));
  }
  if (sparse) {
    // 16 repeats the sparse row count chosen for `r`, so the two must change together. With 4
    // elements per word and groups of 8, 64 / 8 gives 8 rows.
    PlanNonzeroMap(CeilDiv(16 * n, tiles_.element_group_bits()), z,
                   parameter_rows);
  }
}

// `width` is the channel width already rounded for the scale operands, and `fixed` is handed on as
// the last argument of `AddBlock`; the caller gives the number of parameter rows.
void LayerPlans::PlanNonzeroMap(int32_t rows, int32_t width, int32_t fixed) {
  const std::string name = Register(
      Kind::kNonzeroMap,
      [&](int32_t, int32_t) {
        return WithSlice(WideLayout(1, width, 1, rows, 1, 1, width, 1, 1),
                         Upto(rows), Upto(width));
      },
      2);
  planner_.AddBlock(layer_, Kind::kNonzeroMap, {t_, t_},
                    MaxRows(planner_.pool(), name), fixed);
}

void LayerPlans::PlanDepthwise() {
  const bool high_bandwidth =
      DepthwiseRowCount(layer_, config_, planner_.options()).high_bandwidth;
  // The loops are built from the output share of tile (0, 0) and the input region needed to
  // produce it, and the resulting layout is then applied to all tiles.
  const model::Region output =
      narrow_.ComputeOutputDistribution(layer_).TileRegion(0, 0);
  const std::vector<model::Region> inputs =
      model::PaddingRegionsForInputs(layer_.layer_proto(), layer_.InputShapes(),
                                     layer_.output_region(), output);
  // The first input's region is read just below, so an empty result has to stop here.
  KORVEX_CHECK(!inputs.empty());
  const TensorTraversalLoops loops = BuildBlockedWindowLoops(
      layer_, inputs[0], output, high_bandwidth, std::nullopt, config_);
  // The parameters stream in one sync block (one z-out block) at a time,
  // alternating between the two halves of the buffer: each half holds one
  // block, however many output channels the layer has.
  const int64_t bytes =
      ParameterElementsPerSync(loops) * ParameterElementSizeBytes(layer_);
  // Cells used side by side, which is the z-out block of the loops. The rows follow from the bytes
  // of one sync block: 9 one-byte elements with 4-byte words round up to 3 rows.
  const int32_t w = ZOutBlockSize(loops);
  const int32_t rows = CeilDiv(bytes, planner_.cell_word_bytes());
  // In the high-bandwidth form the z-in slice counts buffer rows. The ordinary form goes through
  // `MakeParameterLayout` with the layer's full output z, two halves and no cell grouping.
  const ParameterTensorLayout layout =
      high_bandwidth
          ? WithSlice(WideLayout(1, w, 1, rows, 1, 1, w, 1, 2), Upto(rows),
                      Upto(w))
          : MakeParameterLayout(Upto(OwnZ(layer_)), w, rows, true, false);
  Uniform(Kind::kParameter, layout,
          layer_.layer_proto().parameter_type().data_type());
  const int32_t q = ParameterOperandCount(layer_);
  if (q > 0) {
    Uniform(Kind::kScaleBiasZeroPoint,
            WithSlice(WideLayout(1, cells_, 1, q, 1, 1, cells_, 1, 2), Upto(q),
                      Upto(cells_)),
            0);
  }
}

// Can request two unrelated buffers: the scale operands when the layer has any, and an identity
// buffer on chips with tensor op option 112.
void LayerPlans::PlanRescaling() {
  const int32_t q = ParameterOperandCount(layer_);
  const int32_t z = ZBlockCount(layer_, state_);
  const int32_t unit = planner_.stream_unit_bytes();
  const int32_t word = planner_.cell_word_bytes();
  if (q > 0) {
    KORVEX_CHECK(model::IsPowerOfTwo(unit));
    // Width in words, padded to whole stream units. For z = 10, 4-byte words and 16-byte units, 40
    // bytes round up to 48, giving 12. `Exact` also verifies that a unit is a whole number of
    // words.
    const int32_t e = Exact(CeilDiv(int64_t{z} * word, unit) * unit, word);
    Uniform(Kind::kScaleBiasZeroPoint,
            WithSlice(WideLayout(1, e, 1, q, 1, 1, e, 1, 2), Upto(q), Upto(e)),
            float_kind_);
  }
  if (tiles_.tensor_op_option_112()) {
    const int32_t d = OutputTypeOf(DataSource(layer_));
    // Types 3 to 5 keep their own element kind, at 4 bytes for type 5 and 2 for the others. The
    // remaining types are stored as kind 0 with one byte each, which fixes how many elements `f`
    // share a word.
    const bool floating = d >= 3 && d <= 5;
    const int32_t element_kind = floating ? d : 0;
    const int32_t bytes = floating ? (d == 5 ? 4 : 2) : 1;
    const int32_t f = Exact(word, bytes);
    Uniform(Kind::kHighBwIdentity, WideLayout(f, z, 1, f, 1, 1, z, 1, 1),
            element_kind);
  }
}

// Holds the values of the second input, one per z. The first input and the output must have the
// same type, and the channel width is limited to the cells of one group member.
void LayerPlans::PlanRanking() {
  KORVEX_CHECK(layer_.inputs().size() >= 2);
  const int32_t c = ZOf(layer_.InputShape(1));
  const int32_t e = cell_groups_ ? tiles_.cells_per_group() : 1;
  const int32_t d = Exact(cells_, e);
  const int32_t type = OutputTypeOf(DataSource(layer_));
  KORVEX_CHECK(type == OutputTypeOf(layer_));
  const int32_t k =
      Exact(planner_.cell_word_bytes(), TypedArrayElementSize(type));
  Uniform(Kind::kRankingCutOff,
          WithSlice(WideLayout(k, std::min(c, d), e, 1, 1, 1, c, 1, 1),
                    std::nullopt, Upto(c)),
          OutputTypeOf(DataSource(layer_, 1)));
}

// Called from `PlanVector` once it has found a movement input that duplicates its batch; the check
// below depends on that. The result is one layout for all tiles, sized by the tile that needs most
// rows.
void LayerPlans::PlanScalarBias() {
  const std::optional<int32_t> index = MovementInputIndex(layer_);
  KORVEX_CHECK(index.has_value());
  const Layer& movement = *layer_.inputs()[*index];
  // Each work item scales its own positions into rows of its own, one
  // item after the other: the tile's thread parts together size the
  // buffer (the tile's own box with one thread).
  const ConfigRef threads(&config_);
  int32_t rows = 0;
  for (int32_t r = 0; r < planner_.pool().tile_rows; ++r) {
    for (int32_t c = 0; c < planner_.pool().tile_columns; ++c) {
      const model::TensorBox& own = narrow_.OutputSlice(r, c, layer_);
      const model::TensorBox& other = narrow_.OutputSlice(r, c, movement);
      // A tile without output adds nothing to the maximum.
      if (own.empty()) continue;
      int32_t tile_rows = 0;
      for (const model::Region& part :
           ComputeTileRegions(threads, OutputTypeOf(layer_),
                              model::TensorBoxToRegion(own), true)) {
        // Splitting a small box among threads can leave some without work, and those parts must
        // not be measured.
        if (!model::RegionIsValid(part)) continue;
        auto size = [&part](int dimension) {
          return static_cast<int32_t>(model::RangeSize(part.range(dimension)));
        };
        // Each extent is clipped to that of the movement input, so a dimension of length 1 there
        // costs one position. A part of batch 8, y 4, x 4 against a movement box of 1, 4, 4 needs
        // 16 rows. Parts are summed because their rows lie one after another.
        tile_rows += std::min(size(3), Length(other.batch)) *
                     std::min(size(2), Length(other.y)) *
                     std::min(size(1), Length(other.x));
      }
      rows = std::max(rows, tile_rows);
    }
  }
  const int32_t j =
      tiles_.tensor_op_option_112()
          ? tiles_.narrow_transfer_bytes() / InputElementBytes(layer_)
          : tiles_.narrow_memory_row_bytes();
  Uniform(
      Kind::kScalarBias,
      WithSlice(WideLayout(1, j, 1, rows, 1, 1, j, 1, 1), Upto(rows), Upto(j)),
      float_kind_);
}

void LayerPlans::PlanVector() {
  const std::optional<int32_t> index = MovementInputIndex(layer_);
  bool broadcast = false;
  // When the movement input duplicates its batch, the scaled copy gets its own buffer first, and
  // the flag then lowers the size of the main one below.
  if (index.has_value() && DuplicatesBatch(*layer_.inputs()[*index])) {
    PlanScalarBias();
    broadcast = true;
  }
  const int32_t d = OutputTypeOf(DataSource(layer_));
  // Working width in bytes: 4 for type 5 and 2 for the other types, whatever the input's own
  // element size is.
  const int32_t w = d == 5 ? 4 : 2;
  const int32_t k = Exact(planner_.cell_word_bytes(), w);
  int32_t q = 0, z = 0;
  if (tiles_.tensor_op_option_112()) {
    q = tiles_.narrow_transfer_bytes() / InputElementBytes(layer_);
    z = k;
  } else {
    q = tiles_.narrow_memory_row_bytes();
    // Called for its check alone: a narrow row must hold a whole number of word-sized element
    // groups.
    Exact(q, k);
    // The factor is 1 for a broadcast or for type 1, and 2 otherwise. With a 32-byte row and
    // one-byte elements of type 0, that is 64 without a broadcast and 32 with one.
    z = (broadcast || d == 1 ? 1 : 2) * InputElementBytes(layer_) * q;
  }
  static constexpr int32_t kElementKinds[] = {1, 1, 1, 3, 4, 5};
  // Guards the table lookup below, which has one entry for each type from 0 to 5. Adding a type
  // means extending both.
  KORVEX_CHECK(d >= 0 && d <= 5);
  Uniform(Kind::kVector, WideLayout(k, q, 1, z, 1, 1, q, 1, 1),
          kElementKinds[d]);
}

// Lays the second operand out as a flat run of elements for each tile. Tiles of different sizes
// get different layouts, so the block is sized by the largest.
void LayerPlans::PlanFlattenedSecondInput() {
  const int32_t d = OutputTypeOf(DataSource(layer_, 1));
  const int32_t bytes = TypedArrayElementSize(d);
  const int32_t m = Exact(planner_.cell_word_bytes(), bytes);
  const int32_t o = Exact(tiles_.narrow_transfer_bytes(), bytes);
  const std::string name = Register(
      Kind::kFlattenedHighBandwidthSecondInput,
      [&](int32_t r, int32_t c) {
        const model::TensorBox& box = narrow_.OutputSlice(r, c, layer_);
        // Elements in the tile's output box. The z-in extent is this count rounded up to full rows
        // of `o * m` elements: with o = 32 and m = 4, 300 elements fill 3 rows, so the extent is
        // 12. An empty box gives 0.
        const int64_t a = int64_t{Length(box.z)} * Length(box.x) *
                          Length(box.y) * Length(box.batch) *
                          Length(box.thread);
        ParameterTensorLayout layout =
            WideLayout(m, o, 1, CeilDiv(a, int64_t{o} * m) * m, 1, 1, o, 1, 1);
        // The slice records the tile's own z, x and y. The batch interval is taken by the `o`
        // cells side by side, so the tile's batch moves to the thread interval to be kept.
        layout.tensor.box.z = box.z;
        layout.tensor.box.x = box.x;
        layout.tensor.box.y = box.y;
        layout.tensor.box.batch = Upto(o);
        layout.tensor.box.thread = box.batch;
        return layout;
      },
      d);
  planner_.AddBlock(layer_, Kind::kFlattenedHighBandwidthSecondInput, {t_, t_},
                    MaxRows(planner_.pool(), name));
}

void LayerPlans::PlanVectorBroadcastBuffer() {
  const int32_t d = OutputTypeOf(DataSource(layer_));
  const bool native = config_.tile_config().tensor_op_narrow_operand();
  // When the chip accepts narrow operands directly, just type 5 still needs this buffer.
  if (d != 5 && native) return;
  int32_t element_kind = d == 5 ? 5 : 0;
  const std::optional<int32_t> index = MovementInputIndex(layer_);
  const bool broadcast =
      index.has_value() && DuplicatesBatch(*layer_.inputs()[*index]);
  // The buffer then takes the type of the operand that is not the movement input. `1 - *index`
  // finds that one in a pair, hence the check for exactly two inputs.
  if (broadcast && !native) {
    KORVEX_CHECK(layer_.inputs().size() == 2);
    element_kind = OutputTypeOf(DataSource(layer_, 1 - *index));
  }
  const int32_t e = TypedArrayElementSize(element_kind);
  const int32_t k = Exact(planner_.cell_word_bytes(), e);
  // Without a broadcast, the word must hold a number of elements that divides 4, and `h` is what
  // remains. For k = 4 this gives h = 1 and m = 4, so the z-in extent is 16.
  const int32_t h = broadcast ? tiles_.narrow_memory_row_bytes() : Exact(4, k);
  const int32_t m = broadcast || element_kind == 5 ? 1 : 4;
  Uniform(Kind::kVector,
          WithSlice(WideLayout(k, h, 1, m * k, 1, 1, h, 1, 2), Upto(m * k),
                    Upto(h)),
          element_kind);
}

// Tries to keep the whole pooling input in wide memory from the layer that produces it up to this
// one. If the rows do not fit beside those already used there, it falls back to a smaller buffer
// that lives during this layer alone and records a partial-sum mode; if even that exceeds the
// limit, the model is refused.
absl::Status LayerPlans::PlanPoolingInput() {
  const int32_t m = PoolingInputRowLimit(tiles_);
  KORVEX_CHECK(!layer_.inputs().empty());
  const Layer& input = *layer_.inputs()[0];
  const int32_t element_bytes = InputElementBytes(layer_);
  int32_t zr = 0, xw = 0, y = 0, batch = 0;
  for (int32_t r = 0; r < planner_.pool().tile_rows; ++r) {
    for (int32_t c = 0; c < planner_.pool().tile_columns; ++c) {
      // Each extent is maximized over the tiles separately, so the product below covers every tile
      // even when the largest z and the largest y fall on different ones.
      const model::TensorBox& box = narrow_pool_.TileBox(input.name(), r, c);
      zr = std::max(zr, CeilDiv(Length(box.z), cells_));
      xw = std::max(xw, static_cast<int32_t>(PoolingRowWords(
                            element_bytes, Length(box.x), tiles_)));
      y = std::max(y, Length(box.y));
      batch = std::max(batch, Length(box.batch));
    }
  }
  KORVEX_CHECK(t_ >= 1);
  // Slices and concatenations are stepped over to reach the layer ahead of them, from which the
  // buffer has to be live. The pooling layer must therefore have at least one earlier layer of
  // another kind.
  int32_t s = t_ - 1;
  while (s >= 0 && (layers_[s]->kind() == k::kSlice ||
                    layers_[s]->kind() == k::kConcatenation)) {
    --s;
  }
  KORVEX_CHECK(s >= 0);
  const int32_t used = planner_.UsedRowsAt(s);
  // All positions at once: batch 1, two z blocks, y of 10 and 3 words per x row make 60 rows.
  int32_t rows = batch * zr * y * xw;
  if (m < rows + used) {
    const int64_t fallback =
        PoolingFallbackRows(layer_.layer_proto().kernel_y_dim(), y, xw, m);
    // Mode 2 is chosen when one full plane of `y * xw` rows stays under the limit, else mode 1.
    // The mode is stored before the size test, so it is set even when the error below is returned.
    model::SetPoolingPartialSumMode(pooling_modes_, layer_.layer_proto(),
                                    y * xw < m ? 2 : 1);
    if (fallback > m) {
      return absl::ResourceExhaustedError(
          absl::StrFormat("Failed to fit pooling input for %s (requires %d "
                          "rows)",
                          layer_.name(), fallback));
    }
    // The smaller buffer no longer has to exist since the producing layer, so its lifetime shrinks
    // to this step. The test above has bounded `fallback` by the 32-bit limit, which makes the
    // cast lossless.
    s = t_;
    rows = static_cast<int32_t>(fallback);
  }
  const std::string name = Register(
      Kind::kPoolingInput,
      [&](int32_t, int32_t) {
        return WideLayout(1, cells_, 1, rows, 1, 1, cells_, 1, 1);
      },
      OutputTypeOf(DataSource(layer_)));
  planner_.AddBlock(layer_, Kind::kPoolingInput, {s, t_},
                    MaxRows(planner_.pool(), name));
  return absl::OkStatus();
}

// Gives each tile a buffer for the right operand and one for partial sums, both sized from that
// tile's share of the inputs. Tiles may differ, so the blocks reserved at the end use the largest
// row counts.
absl::Status LayerPlans::PlanMatrixMultiply() {
  // The work items of a tile would share its one "matmul_temp" buffer,
  // each item's movement into it unordered against the other's and against
  // the other's product: such a layer stays on the CPU.
  if (tiles_.threads_per_tile() != 1) {
    return AsLayerRefusal(
        absl::UnimplementedError(absl::StrFormat(
            "Matrix multiply %s on tiles of %d threads is not planned.",
            layer_.name(), tiles_.threads_per_tile())),
        layer_.name());
  }
  const int32_t total = Exact(
      int64_t{tiles_.wide_memory_bytes()} + tiles_.extra_wide_memory_bytes(),
      planner_.row_bytes());
  const int32_t zg = Exact(cells_, g_);
  KORVEX_CHECK(layer_.inputs().size() == 2);
  const int32_t right_type = OutputTypeOf(DataSource(layer_, 1));
  const int32_t m =
      Exact(planner_.cell_word_bytes(), TypedArrayElementSize(right_type));
  // The right operand gets at most an eighth of the rows, and no more than 16, per half; `groups`
  // expresses that in cell groups. With 96 rows and groups of 4, 12 rows become 3.
  const int32_t l8 = std::min(total / 8, 16);
  const int32_t groups = CeilDiv(l8, g_);
  // Upper limit on the x positions whose sums are kept at once: half of the rows, but no more than
  // 64.
  const int32_t h = std::min(total / 2, 64);
  const int32_t zin = ZOf(layer_.InputShape(0));
  const bool transposed =
      layer_.layer_proto().matrix_multiply().transpose_rhs();
  for (Kind kind : {Kind::kMatmulTemp, Kind::kPartialSum}) {
    // Both names are added ahead of the tile loop, because the loop attaches a layout to each of
    // them on every pass.
    AddBufferName(planner_.pool(), WideBufferName(layer_, kind), 1);
  }
  for (int32_t r = 0; r < planner_.pool().tile_rows; ++r) {
    for (int32_t c = 0; c < planner_.pool().tile_columns; ++c) {
      const model::TensorBox& left =
          narrow_pool_.TileBox(layer_.inputs()[0]->name(), r, c);
      const model::TensorBox& right =
          narrow_pool_.TileBox(layer_.inputs()[1]->name(), r, c);
      model::Region region = model::TensorBoxToRegion(left);
      // The product has the left operand's region except in z, which comes from the right operand:
      // its z normally, its x when transposed.
      region.SetDimension(0, transposed ? right.x : right.z);
      // A tile with no part of the product gets neither buffer.
      if (!model::RegionIsValid(region)) continue;
      const int32_t zo = ZOf(region);
      const int32_t xs = static_cast<int32_t>(model::RangeSize(region.x));
      const int32_t a = std::min(zg, zo);
      // Rows needed for the whole right operand. With z-in 256, m = 4, no grouping, 100 output
      // channels and a = 64, that is 64 * 2 = 128. For 16 groups this exceeds 32, so two halves
      // are used and each holds a z-in of 64. With 20 blocks, a single copy of z-in 80 would do.
      const int32_t blocks = CeilDiv(zin, int64_t{m} * g_) * CeilDiv(zo, a);
      // A right operand of more blocks than two halves of the buffer hold
      // passes through the halves in turn.
      const bool two = 2 * groups < blocks;
      const int32_t zin_memory =
          two ? std::min(m * g_ * groups, zin) : blocks * m * g_;
      planner_.pool().AddBuffer(
          WideBufferName(layer_, Kind::kMatmulTemp), r, c,
          WithSlice(WideLayout(m, a, g_, zin_memory, 1, 1, a, 1, two ? 2 : 1),
                    Upto(zin), Upto(zo)),
          right_type, 0);
      // A long x is cut into equal pieces, so the piece must divide it: 100 with a limit of 64
      // gives 50, hence two passes. An x that already fits is kept whole.
      const int32_t x = xs > h ? LargestDivisorAtMost(xs, h) : xs;
      planner_.pool().AddBuffer(WideBufferName(layer_, Kind::kPartialSum), r, c,
                                WideLayout(1, a, 1, 1, x, 1, a, 1, 1),
                                float_kind_, 0);
    }
  }
  // A product whose sums keep to one row on every tile walks no row of
  // them: its sum stream alternates between that row and the next, which
  // the block keeps too.
  planner_.AddBlock(
      layer_, Kind::kMatmulTemp, {t_, t_},
      MaxRows(planner_.pool(), WideBufferName(layer_, Kind::kMatmulTemp)));
  planner_.AddBlock(layer_, Kind::kPartialSum, {t_, t_},
                    std::max(MaxRows(planner_.pool(),
                                     WideBufferName(layer_, Kind::kPartialSum)),
                             2));
  return absl::OkStatus();
}

// Looks through the graphs compiled for the layer and stops at the first with a relay object, so
// several such graphs still share one buffer. Without any, nothing is requested.
void LayerPlans::PlanRelayBuffer() {
  for (const auto& graph : state_.Record(layer_).graphs) {
    if (HasRelayObject(*graph)) {
      TwoRow(Kind::kRelayBuffer);
      return;
    }
  }
}

void LayerPlans::PlanPoolingScratch() {
  // The cast holds because `Run` calls this for pooling layers alone.
  const auto& pooling = static_cast<const PoolingLayer&>(layer_);
  const int32_t element_kind = OutputTypeOf(DataSource(layer_));
  const std::vector<uint16_t>& table = pooling.position_table();
  // An empty table also counts as unit, since `all_of` is true for an empty range.
  const bool unit = std::all_of(table.begin(), table.end(),
                                [](uint16_t entry) { return entry == 1; });
  if (unit) {
    const std::string name = Register(
        Kind::kPoolingScratch,
        [&](int32_t, int32_t) {
          return WideLayout(1, cells_, 1, 1, 1, 1, cells_, 1, 1);
        },
        element_kind);
    planner_.AddBlock(layer_, Kind::kPoolingScratch, {t_, t_}, 1);
    return;
  }
  // In the general case the buffer has two halves, and its width is the tile's output z limited to
  // the elements of one narrow transfer. With e = 32, a tile with z 20 gets 20 and one with z 50
  // gets 32.
  const int32_t e =
      Exact(tiles_.narrow_transfer_bytes(), InputElementBytes(layer_));
  const std::string name = Register(
      Kind::kPoolingScratch,
      [&](int32_t r, int32_t c) {
        const int32_t k =
            std::min(Length(narrow_.OutputSlice(r, c, layer_).z), e);
        return WideLayout(1, k, 1, 1, 1, 1, k, 1, 2);
      },
      element_kind);
  planner_.AddBlock(layer_, Kind::kPoolingScratch, {t_, t_},
                    MaxRows(planner_.pool(), name));
}

}  // namespace

// Walks the layers in list order, which the pooling step relies on when it looks back at positions
// before its own. The first error ends the pass and is returned as it is; buffers and pooling
// modes recorded up to then stay in place.
absl::Status WideMemoryPlanner::PlanWideMemory(
    const std::vector<Layer*>& layers, const NarrowMemoryPlan& planner,
    const NarrowMemoryBufferPool& narrow_pool, const ModelCompileState& state,
    model::PoolingPartialSumModes& pooling_modes) {
  for (int32_t t = 0; t < static_cast<int32_t>(layers.size()); ++t) {
    LayerPlans plans(*this, layers, planner, narrow_pool, state, pooling_modes,
                     *layers[t], t);
    if (absl::Status status = plans.Run(); !status.ok()) return status;
  }
  return absl::OkStatus();
}

}  // namespace korvex::tiles
