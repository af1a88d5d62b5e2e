/*
 * Decides how deep a slice of a convolution's input depth has its parameters in wide memory at a
 * time, and how many rows that leaves for partial sums. FitPartialSums drives it: it plans the
 * early buffers, walks the layers in order and stores each decision that ComputeZInTilingInfo
 * returns in the compile state. ComputeZInTilingInfo turns free memory into two row budgets and
 * passes them to SearchZInTiling, which picks a kind first and a block size second.
 * ZInTilingPartialSumRows later reads the stored decision, so it depends on FitPartialSums having
 * run for that state.
 */
#include "tiles/wide_memory/z_in_tiling.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/nests/loop.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/tensor_movement_layer.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

constexpr int32_t kOutputDataType32Bit = 2;

// Takes 64-bit operands so that callers can pass wide products; the quotient itself must still fit
// in 32 bits.
int32_t CeilDiv(int64_t a, int64_t b) {
  return static_cast<int32_t>(CeilDivide(a, b));
}

int32_t RoundUpTo(int64_t a, int64_t m) {
  return static_cast<int32_t>(RoundUp(a, m));
}

// One wide-memory row spans the cells of a tile, so 16 cells of 4 bytes make a row of 64 bytes.
// Dividing memory sizes by this gives the row counts used as budgets here.
int32_t RowBytes(const ChipConfig& config) {
  return config.tile_config().cells_per_tile() *
         config.tile_config().wide_memory_bytes_per_cell();
}

bool CachingEnabled(const ModelCompileState& state) {
  return state.options().parameter_caching().enabled();
}

bool OutputIs32Bit(const Layer& layer) {
  return layer.layer_proto().output_type().data_type() == kOutputDataType32Bit;
}

int32_t OwnZ(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().z));
}

// The message is the same for both codes. RESOURCE_EXHAUSTED means that a block size does not fit
// in its row budget, INVALID_ARGUMENT that no kind permitted by the option does.
absl::Status CannotFit(bool resource) {
  return resource ? absl::ResourceExhaustedError("Memory cannot fit parameters")
                  : absl::InvalidArgumentError("Memory cannot fit parameters");
}

// The convolution's only input when it is a TENSOR_MOVEMENT; null else.
const Layer* SingleMovementInput(const Layer& layer) {
  if (layer.inputs().size() != 1) return nullptr;
  const Layer* input = layer.inputs()[0];
  return input->kind() == k::kTensorMovement ? input : nullptr;
}

// The blocked path for a convolution fed by a tensor movement that splits
// the input depth over the tiles: one z-in block per tile's share.
std::optional<ZInTilingInfo> BlockedZInTiling(const Layer& layer,
                                              const ModelCompileState& state,
                                              int32_t batch,
                                              int32_t y_per_thread, int32_t x,
                                              int32_t parameter_rows,
                                              bool cell_groups, int32_t step) {
  const Layer* movement = SingleMovementInput(layer);
  if (movement == nullptr) return std::nullopt;
  const auto& chain = static_cast<const TensorMovementLayer&>(*movement);
  // The block size is taken from the depth share on the source tile. A permute or reshape would
  // break the match between that share and a run of the convolution's input depth.
  if (chain.HasPermute() || chain.HasReshape()) return std::nullopt;
  const model::TensorDistribution& moved =
      state.Record(*movement).output_distribution;
  // The moved tensor has to be replicated because the region of tile (0, 0) stands in below for
  // the input of the convolution.
  if (!model::DistributionIsReplicated(moved)) return std::nullopt;
  KORVEX_CHECK(movement->inputs().size() == 1);
  const model::TensorDistribution& source =
      state.Record(*movement->inputs()[0]).output_distribution;
  if (!model::DistributionSplitsDimension(source, 0, source.pieces.region())) {
    return std::nullopt;
  }
  const int32_t u =
      static_cast<int32_t>(model::RangeSize(source.TileRegion(0, 0).z));
  // A block must be a whole number of steps, the same granularity SearchZInTiling rounds its
  // blocks to.
  if (u % step != 0) return std::nullopt;
  const TileArrayConfig& tiles = state.config().tile_config();
  const int32_t groups = ExactPositiveDivide(
      tiles.cells_per_tile(), cell_groups ? tiles.cells_per_group() : 1);
  TensorTraversalLoops loops = BuildBlockedConvLoops(
      layer, moved.TileRegion(0, 0),
      state.Record(layer).output_distribution.TileRegion(0, 0), u, 4, groups);
  FreezePartialLoops(loops);
  // Read before the double-buffer loop is added, so the count comes from the loops without it. The
  // row count below is taken after that step and therefore covers double buffering, which is why
  // the result can set the flag unconditionally.
  const int32_t loading_count = loops.LoadingCount();
  AddDoubleBufferLoop(loops);
  const int32_t rows = ParameterRows(loops, state.config(), cell_groups,
                                     ParameterElementSizeBytes(layer));
  const int32_t partial = x * y_per_thread * batch;
  // Parameters and whole-tile partial sums share the one parameter budget here, with two further
  // rows required on top. When they do not fit, the empty result sends SearchZInTiling on to its
  // ordinary search.
  if (parameter_rows < rows + partial + 2) {
    KORVEX_VLOG(6) << absl::StrFormat(
        "  not enough space in WM: z-in block %d, param rows %d, partial sum "
        "rows %d, available rows %d, cell group %d",
        u, rows, partial, parameter_rows, cell_groups);
    return std::nullopt;
  }
  KORVEX_VLOG(5) << absl::StrFormat("  z-in block dim: %d, loops %s", u,
                                    loops.ToString());
  return ZInTilingInfo{4, u, loading_count, partial, true, false};
}

// Tells whether the parameters must come from the host again for repeated loadings. With fewer
// than two loadings nothing is repeated, so the answer is false at once.
bool Restreams(const Layer& layer, const ModelCompileState& state,
               int32_t loading_count) {
  if (loading_count < 2) return false;
  const ChipConfig& config = state.config();
  const int32_t out_z = OwnZ(layer);
  // Stream size is measured for one round of output channels, at most one per cell. With 40
  // outputs on 16 cells a round has 16 channels, and CeilDiv(40, 16) = 3 rounds enter the
  // unified-memory test below.
  const int32_t o = std::min(out_z, config.tile_config().cells_per_tile());
  const int32_t bytes = LayerParameterStreamBytes(layer, state, o);
  const int32_t units =
      bytes / (config.scalar_core().parameter_memory_row_bits() / 8);
  const int32_t cache_units = config.scalar_core().parameter_memory_rows();
  // A single round larger than the parameter memory forces restreaming, whatever the kind of
  // memory. Without unified memory a round that fits settles the matter; with it, the rounds
  // together must also fit in the capacity left after the parameter memory's rows.
  if (units > cache_units) return true;
  if (!config.scalar_core().unified_memory()) return false;
  return int64_t{HostStreamCapacity(config)} - cache_units <
         int64_t{units} * CeilDiv(out_z, o);
}

}  // namespace

// Tries the blocked path, then no tiling, then kinds 4, 3 and 2. A kind is judged by the smallest
// possible block, and only afterwards is the block enlarged as far as the budget allows, so fewer
// loadings take precedence over larger blocks.
absl::StatusOr<ZInTilingInfo> SearchZInTiling(const Layer& layer,
                                              const ModelCompileState& state,
                                              int32_t batch,
                                              int32_t y_per_thread, int32_t x,
                                              int32_t parameter_rows,
                                              int32_t partial_sum_rows) {
  const ChipConfig& config = state.config();
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t d = parameter_rows, e = partial_sum_rows;
  const bool cell_groups = state.IsFitterSelectedLayer(layer);
  const bool restream_possible =
      CachingEnabled(state) && !config.interconnect().mesh_enabled();
  const int32_t zin =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
  auto rows_for = [&](int32_t z_in, bool groups) {
    return ParameterRowCount(layer, config, z_in, groups);
  };
  const int32_t m_all = rows_for(zin, cell_groups);
  // With cell groups, a block's depth must fill whole narrow transfers: a 32-byte transfer of
  // 2-byte elements would give a step of 16. Without groups the step is 1 and rounding to it
  // changes nothing.
  const int32_t step =
      cell_groups ? ExactPositiveDivide(tiles.narrow_transfer_bytes(),
                                        LayerInputElementBytes(layer, 0))
                  : 1;
  const int32_t option = state.options().z_in_tiling().tiling_kind();
  const bool untiled_allowed = option == 0 || option == 1;
  // The whole depth as one block, loaded once. Double buffering needs room for two copies: 2 *
  // m_all rows allow it, m_all + 1 rows do not.
  const ZInTilingInfo untiled{1, RoundUpTo(zin, step), 1,
                              0, 2 * m_all <= d,       false};

  if (state.options().use_flexible_partitioner()) {
    if (std::optional<ZInTilingInfo> blocked = BlockedZInTiling(
            layer, state, batch, y_per_thread, x, d, cell_groups, step)) {
      return *blocked;
    }
  }
  // The comparison is strict, so parameters that would take exactly d rows go on to the tiling
  // search. When restreaming is possible the decision waits until the smallest block is known.
  if (m_all < d && !restream_possible && untiled_allowed) return untiled;

  // The input channels that fill one parameter word, the unit from which blocks are built.
  // One-byte weights in 4-byte cells give t = 4 without cell groups.
  const int32_t t = (cell_groups ? tiles.cells_per_group() : 1) *
                    ExactPositiveDivide(tiles.wide_memory_bytes_per_cell(),
                                        ParameterElementSizeBytes(layer));
  const int32_t smallest = rows_for(t, cell_groups);
  KORVEX_VLOG(5) << absl::StrFormat(
      "Layer %s: use cell group %d, min num z ins %d, min param rows %d, "
      "available rows %d",
      layer.name(), cell_groups, t, smallest, d);
  if (d < smallest) return CannotFit(/*resource=*/true);

  // Partial-sum rows for kinds 4, 3 and 2. With x = 16, y_per_thread = 16 and batch 1 they are
  // 256, 16 and 0; with batch 2, g2 becomes 2.
  const int32_t g4 = x * y_per_thread * batch;
  const int32_t g3 = x * batch;
  const int32_t g2 = batch == 1 ? 0 : batch;
  // Even with restreaming possible, the whole parameters are kept when the smallest block plus
  // whole-tile partial sums would take at least as many rows, since tiling would then save none.
  if (m_all < d && restream_possible && smallest + g4 >= m_all &&
      untiled_allowed) {
    return untiled;
  }

  struct Choice {
    int32_t kind;
    bool fits;
    int32_t need;
  };
  // Order is preference: fewer loadings first, and for each kind partial sums in their own e rows
  // before sharing d with the parameters. With d = smallest + 20, e = 0 and the extents above,
  // kind 4 fails on its 256 rows and kind 3 is taken, because smallest + 16 fits. An option of 1
  // matches no entry and ends in the error below.
  const Choice choices[] = {
      {4, g4 <= e, 2 * smallest}, {4, smallest + g4 <= d, 2 * smallest + g4},
      {3, g3 <= e, 2 * smallest}, {3, smallest + g3 <= d, 2 * smallest + g3},
      {2, g2 <= e, 2 * smallest}, {2, smallest + g2 <= d, 2 * smallest + g2},
  };
  ZInTilingInfo info;
  bool chosen = false;
  for (const Choice& choice : choices) {
    if (!choice.fits || (option != 0 && option != choice.kind)) continue;
    info.kind = choice.kind;
    info.double_buffer = choice.need <= d;
    chosen = true;
    break;
  }
  if (!chosen) return CannotFit(/*resource=*/false);

  // Done after the choice, so a 32-bit output ends as kind 2 even if kind 4 was picked. The switch
  // must follow, as loading count and partial sums depend on the final kind.
  if (OutputIs32Bit(layer)) info.kind = 2;
  switch (info.kind) {
    case 4:
      info.loading_count = 1;
      info.partial_sum_rows = g4;
      break;
    case 3:
      info.loading_count = y_per_thread;
      info.partial_sum_rows = g3;
      break;
    default:
      info.loading_count = x * y_per_thread;
      info.partial_sum_rows = g2;
      // 32-bit outputs take one more row per image for each row of cells. With batch 2 and 16
      // outputs on 16 cells, g2 = 2 grows to 4.
      if (OutputIs32Bit(layer)) {
        info.partial_sum_rows +=
            CeilDiv(OwnZ(layer), tiles.cells_per_tile()) * batch;
      }
  }

  // A depth that is no multiple of t is accepted only with cell groups. The block is then a single
  // step, whose row count differs from that of t, so the fit and the double-buffer flag are worked
  // out anew.
  if (zin % t != 0) {
    KORVEX_CHECK(cell_groups);
    info.zin_dim = step;
    const int32_t q = rows_for(step, true);
    if (d < q) return CannotFit(/*resource=*/true);
    info.double_buffer = 2 * q <= d;
  } else if (zin / t == 1) {
    info.zin_dim = step;
  } else {
    const int32_t g = zin / t;
    // Partial sums are charged to the parameter budget only if e cannot hold them. The extra row
    // for 32-bit outputs was not part of the choice above, so it can leave too little for even one
    // block.
    const int32_t budget =
        d - (e < info.partial_sum_rows ? info.partial_sum_rows : 0);
    const int32_t copies = info.double_buffer ? 2 : 1;
    bool found = false;
    // Looks for the largest proper divisor of g that fits, so that blocks divide the depth evenly;
    // starting at g / 2 leaves out the whole depth. For zin = 48 and t = 4, g is 12 and n runs
    // through 6, 4, 3, 2, 1. If 6 is too big and 4 fits, the block is 16 channels.
    for (int32_t n = g / 2; n >= 1; --n) {
      if (g % n != 0) continue;
      if (rows_for(n * t, cell_groups) * copies <= budget) {
        info.zin_dim = RoundUpTo(n * t, step);
        found = true;
        break;
      }
    }
    // Not even the smallest block fits beside the partial sums.
    if (!found) return CannotFit(/*resource=*/true);
  }
  info.restream_from_host = Restreams(layer, state, info.loading_count);
  return info;
}

absl::StatusOr<std::optional<ZInTilingInfo>> ComputeZInTilingInfo(
    const Layer& layer, const ModelCompileState& state, int32_t batch,
    int32_t y_per_thread, int32_t x, int32_t used_rows) {
  if (layer.kind() != k::kConvolution) return std::nullopt;
  const ChipConfig& config = state.config();
  const int32_t row_bytes = RowBytes(config);
  const int32_t primary =
      config.tile_config().wide_memory_bytes() / row_bytes - used_rows;
  const int32_t secondary =
      config.tile_config().extra_wide_memory_bytes() / row_bytes;
  // The regions get separate roles at first: parameters in the secondary one, partial sums in what
  // is left of the primary one. Note the argument order, parameter rows before partial-sum rows.
  absl::StatusOr<ZInTilingInfo> first =
      primary > 0 ? SearchZInTiling(layer, state, batch, y_per_thread, x,
                                    secondary, primary)
                  : SearchZInTiling(layer, state, batch, y_per_thread, x,
                                    secondary - used_rows, 0);
  if (!first.ok()) {
    // The second attempt pools the free rows of both regions into one budget. With 2048 primary
    // and 32 secondary rows and 2052 in use, primary is -4 and 28 rows remain for parameters and
    // partial sums together.
    absl::StatusOr<ZInTilingInfo> second = SearchZInTiling(
        layer, state, batch, y_per_thread, x, primary + secondary, 0);
    if (!second.ok()) return second.status();
    KORVEX_VLOG(3) << absl::StrFormat("zin-tiling for %s: %s", layer.name(),
                                      ZInTilingInfoToString(*second));
    return std::optional<ZInTilingInfo>(*second);
  }
  if (CachingEnabled(state) && first->kind != 1) {
    const bool cell_groups = state.IsFitterSelectedLayer(layer);
    const int32_t whole = ParameterRowCount(
        layer, config,
        static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z)),
        cell_groups);
    const int32_t block =
        ParameterRowCount(layer, config, first->zin_dim, cell_groups);
    // Tiling is dropped when its block copies and partial sums cost more than two copies of the
    // whole parameters. Success without a value tells the caller to store no decision, which
    // differs from an error.
    if (2 * whole <
        block * (first->double_buffer ? 2 : 1) + first->partial_sum_rows) {
      return std::optional<ZInTilingInfo>();
    }
  }
  KORVEX_VLOG(3) << absl::StrFormat("zin-tiling for %s: %s", layer.name(),
                                    ZInTilingInfoToString(*first));
  return std::optional<ZInTilingInfo>(*first);
}

absl::Status FitPartialSums(WideMemoryPlanner& planner,
                            const std::vector<Layer*>& layers,
                            const NarrowMemoryPlan& memory_planner,
                            ModelCompileState& state) {
  // Must come before the loop, which reads the planner's used rows at each layer's position.
  planner.PlanEarlyBuffers(layers, memory_planner);
  const TileArrayConfig& tiles = state.config().tile_config();
  const int32_t total = ExactPositiveDivide(
      tiles.wide_memory_bytes() + tiles.extra_wide_memory_bytes(),
      RowBytes(state.config()));
  for (int32_t i = 0; i < static_cast<int32_t>(layers.size()); ++i) {
    const Layer& layer = *layers[i];
    const bool fully_connected = layer.kind() == k::kFullyConnected;
    if (!fully_connected && layer.kind() != k::kConvolution) continue;
    const model::TensorBox* box = nullptr;
    for (int32_t r = 0; r < planner.pool().tile_rows && box == nullptr; ++r) {
      for (int32_t c = 0; c < planner.pool().tile_columns; ++c) {
        const model::TensorBox& tile = memory_planner.OutputSlice(r, c, layer);
        if (!tile.empty()) {
          box = &tile;
          break;
        }
      }
    }
    // A convolution or fully connected layer with no output on any tile is fatal, as there would
    // be no extents to plan for.
    KORVEX_CHECK(box != nullptr);
    // The tail holds the tile's shortfall against the largest tile.
    const int32_t batch =
        static_cast<int32_t>(box->batch.size()) + box->tail[3];
    const int32_t x = static_cast<int32_t>(box->x.size()) + box->tail[1];
    const int32_t y = static_cast<int32_t>(box->y.size()) + box->tail[2];
    if (fully_connected) {
      const int32_t rows = static_cast<int32_t>(box->batch.size()) * x * y;
      if (total < rows) {
        // More partial sums than the wide memory holds: the layer is too
        // large for the chip.
        return AsLayerRefusal(
            absl::ResourceExhaustedError(absl::StrFormat(
                "Failed to fit in partial sum space for %s (requires %d rows)",
                layer.name(), rows)),
            layer.name());
      }
      // Fully connected layers are only checked against the total; no tiling decision is stored
      // for them.
      continue;
    }
    // Rounded up to cover the busiest thread: 10 rows over 4 threads count as 3.
    const int32_t y_per_thread = CeilDiv(y, tiles.threads_per_tile());
    absl::StatusOr<std::optional<ZInTilingInfo>> info = ComputeZInTilingInfo(
        layer, state, batch, y_per_thread, x, planner.UsedRowsAt(i));
    if (!info.ok()) return info.status();
    if (info->has_value()) state.SetZInTiling(layer, **info);
  }
  return absl::OkStatus();
}

int32_t ZInTilingPartialSumRows(const ModelCompileState& state,
                                const Layer& layer) {
  // For a kind 2 decision from SearchZInTiling the stored count already includes the rows for
  // 32-bit outputs, so nothing is added here.
  if (const ZInTilingInfo* info = state.ZInTiling(layer)) {
    return info->partial_sum_rows;
  }
  if (!OutputIs32Bit(layer)) return 0;
  return CeilDiv(OwnZ(layer), state.config().tile_config().cells_per_tile());
}

int32_t LayerParameterStreamBytes(const Layer& layer,
                                  const ModelCompileState& state, int32_t n) {
  const ChipConfig& config = state.config();
  const TileArrayConfig& tiles = config.tile_config();
  const bool cell_groups = state.IsFitterSelectedLayer(layer);
  const int32_t g = cell_groups ? tiles.cells_per_group() : 1;
  const int32_t cells = tiles.cells_per_tile();
  KORVEX_CHECK((cells & (cells - 1)) == 0 && cells % g == 0);
  const int32_t z = ZBlockSize(layer, state, false, false, OwnZ(layer));
  const int32_t k =
      z == cells ? CeilDiv(n, cells / g) : ExactPositiveDivide(z, g);
  KORVEX_CHECK(tiles.wide_memory_bytes_per_cell() == 4);
  // Weight bytes of one output channel over the full input depth, padded to a word of the cell
  // group. A 3x3 kernel over 8 channels of one-byte weights has 72 bytes, which stay 72 for single
  // cells and become 80 for groups of 4.
  const int32_t p = RoundUpTo(
      KernelParameterBytes(
          layer, static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z))),
      g * tiles.wide_memory_bytes_per_cell());
  const int32_t operands = ParameterOperandCount(layer);
  // The stream is padded to the larger of a parameter memory row and a cached transfer, converted
  // from bits to bytes.
  const int32_t unit =
      std::max(config.scalar_core().parameter_memory_row_bits(),
               config.scalar_core().cached_parameter_transfer_bits()) /
      8;
  if (!cell_groups) return RoundUpTo(int64_t{p + 4 * operands} * k, unit);
  return RoundUpTo(int64_t{p} * k, unit) +
         z * operands * CeilDiv(k, cells / g) * 4;
}

int32_t HostStreamCapacity(const ChipConfig& config) {
  const UnifiedMemoryConfig& memory = config.scalar_memory();
  // Widening the first factor makes the whole product 64-bit. A product of 16 * 128 * 2048 bits
  // with 32-bit accesses gives 131072.
  const int64_t product = int64_t{memory.bank_count()} *
                          memory.words_per_row() * memory.word_bits() *
                          memory.rows_per_bank();
  // The positive test comes first so that the remainder is never taken with a zero width.
  KORVEX_CHECK(memory.primary_access_bits() > 0 &&
               product % memory.primary_access_bits() == 0);
  return static_cast<int32_t>(product / memory.primary_access_bits());
}

}  // namespace korvex::tiles
