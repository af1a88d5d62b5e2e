/*
 * Decides whether a layer's output depth is split, and which small integer mode an output layer
 * gets. Two factories read the options and choose the concrete classes, which then answer from the
 * layer, the chip configuration and, where given, the planned distribution or boxes. For modes,
 * ModeFor filters the layer kinds and hands over to the virtual OutputMode. A mode of 2 from an
 * OutputFitterPolicy is the precondition for DecideForLayer, which makes the final check once the
 * per-tile boxes are known.
 */
#include "memory/policies/fitting_policies.h"

#include <algorithm>

#include "model/graph/vector_like_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_data_types.h"
#include "model/numeric/integer_helpers.h"
#include "model/schema/data_type_width.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

using model::CeilDivide;
using model::ExactDivide;

int32_t ZSize(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.z));
}

int32_t OutputDepth(const Layer& layer) { return ZSize(layer.output_region()); }

int32_t OwnDataType(const Layer& layer) {
  return layer.layer_proto().output_type().data_type();
}

bool IsOutputKind(const Layer& layer) {
  return layer.kind() == k::kOutput || layer.kind() == k::kOutputShard;
}

// The z size of the single piece at `position`; fatal unless it holds
// exactly one.
int32_t SinglePieceZ(const model::TensorDistribution& d,
                     const model::TilePosition& position) {
  const std::vector<model::Region>& pieces = d.pieces.At(position);
  KORVEX_CHECK(pieces.size() == 1);
  return ZSize(pieces.front());
}

// With at least two occupied tiles, whether the first one's z size is above
// the lane count and no multiple of it.
bool SplitAcrossLanesUnevenly(const model::TensorDistribution& d,
                              int32_t lanes) {
  const std::vector<model::TilePosition> positions = d.NonEmptyPositions();
  // The first position is read before the count is tested, so the distribution must have at least
  // one occupied tile. Both callers rule out an empty one first.
  const int32_t h = SinglePieceZ(d, positions.front());
  // With 16 lanes, a first piece of depth 40 on two tiles qualifies (40 % 16 = 8), while depths 32
  // and 12 do not.
  return positions.size() >= 2 && h > lanes && h % lanes != 0;
}

bool SingleTileGroup(const CompilerOptions& options) {
  return options.parallelism().row_groups() == 1 &&
         options.parallelism().column_groups() == 1;
}

}  // namespace

bool MemoryFitterPolicy::ShouldSplitZ(const Layer& layer) const {
  // With nothing placed yet, the cost policy falls back on the layer's full output depth, and the
  // tests for uneven pieces are skipped.
  return ShouldSplitZForDistribution(layer, model::TensorDistribution());
}

NoZSplitPolicy::NoZSplitPolicy(const ChipConfig* config)
    : config_(CheckNotNull(config, "config")) {}

bool NoZSplitPolicy::ShouldSplitZForDistribution(
    const Layer&, const model::TensorDistribution&) const {
  return false;
}

// Members are initialized in declaration order, so options_ is checked for null before
// flexible_partitioner_ reads through the pointer.
ZSplitCostPolicy::ZSplitCostPolicy(const ChipConfig* config,
                                   const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")),
      flexible_partitioner_(options->use_flexible_partitioner()) {
  const TileArrayConfig& tiles = config->tile_config();
  // For example, 1024 + 1024 bytes over 16 cells of 8 bytes each give 2048 / 128 = 16.
  capacity_ =
      ExactDivide(tiles.wide_memory_bytes() + tiles.extra_wide_memory_bytes(),
                  tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell());
}

// Runs from cheap exclusions to the cost comparison, and the first test that settles the matter
// returns. Only convolutions and fully connected layers get past the switch, so the parameter
// queries below it are made for those two kinds alone.
bool ZSplitCostPolicy::ShouldSplitZForDistribution(
    const Layer& layer, const model::TensorDistribution& output) const {
  const TileArrayConfig& tiles = config_->tile_config();
  // A split is considered only when one narrow transfer is larger than one narrow memory row; this
  // holds for every layer kind.
  if (tiles.narrow_transfer_bytes() <= tiles.narrow_memory_row_bytes()) {
    return false;
  }
  switch (layer.kind()) {
    case k::kMatrixMultiply: {
      // m is the number of input elements in one transfer. With 32 bytes and 2-byte elements it is
      // 16, so an input depth of 48 passes and 40 does not.
      const int32_t m = ExactDivide(tiles.narrow_transfer_bytes(),
                                    LayerInputElementBytes(layer, 0));
      return layer.layer_proto().matrix_multiply().transpose_rhs() &&
             ZSize(layer.InputShape(0)) % m == 0;
    }
    case k::kSfc:
      return true;
    case k::kConvolution:
    case k::kFullyConnected:
      break;
    default:
      return false;
  }
  if (OwnDataType(layer) == 2) return false;
  if (LayerInputDataType(layer, 0) == 0 && LayerParameterDataType(layer) == 1) {
    return false;
  }
  const bool known = !model::AllTilesEmpty(output);
  // Uneven pieces force the split before any cost is compared, but only under the flexible
  // partitioner.
  if (flexible_partitioner_ && known &&
      SplitAcrossLanesUnevenly(output, tiles.cells_per_tile())) {
    return true;
  }
  // A known distribution is judged by tile {0, 0} alone. That tile must hold exactly one piece, or
  // SinglePieceZ is fatal, even when other tiles are occupied.
  const int32_t z = known ? SinglePieceZ(output, {0, 0}) : OutputDepth(layer);
  if (UnsplitIsCheaper(layer, z)) return false;
  if (layer.kind() == k::kConvolution) return ConvolutionNeedsSplit(layer, z);
  const int32_t input_type = LayerInputDataType(layer, 0);
  // Convolutions have already returned, so this exclusion and the depth limit after it apply to
  // fully connected layers.
  if (HasVectorLikeResult(layer) && input_type != 3 && input_type != 4) {
    return false;
  }
  return SmallOutputDepth(layer);
}

// Compares two step counts, each the larger of an input side and an output side, times the passes
// over the depth. Take 16 lanes, groups of 4, row_cycles 2, k 8, kernel 1 and z_in 64. For z = 16,
// unsplit is max(8, 8) * 1 = 8 and split is max(2, 8) * 4 = 32, so unsplit wins. For z = 4, both
// come to 8.
bool ZSplitCostPolicy::UnsplitIsCheaper(const Layer& layer, int32_t z) const {
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t lanes = tiles.cells_per_tile();
  const int32_t group = tiles.cells_per_group();
  const int32_t per_group = ExactDivide(lanes, group);
  const int32_t input_width = ExactDivide(tiles.narrow_memory_row_bytes(),
                                          LayerInputElementBytes(layer, 0));
  const int32_t parameter_width = ExactDivide(
      tiles.wide_memory_bytes_per_cell(), LayerParameterElementBytes(layer));
  const int32_t row_cycles = ExactDivide(tiles.wide_row_segment_group(),
                                         tiles.wide_memory_bytes_per_cell());
  // The narrower of the input row and the parameter row, counted in elements, limits how much
  // input depth one step covers.
  int32_t k = std::min(input_width, parameter_width);
  if (LayerParameterDataType(layer) == 1 && LayerInputDataType(layer, 0) == 1) {
    k = 1;
  }
  const int32_t kernel =
      layer.layer_proto().kernel_y_dim() * layer.layer_proto().kernel_x_dim();
  const int32_t z_in = ZSize(layer.InputShape(0));
  const int32_t unsplit = std::max(CeilDivide(z_in, k) * kernel,
                                   CeilDivide(std::min(z, lanes), row_cycles)) *
                          CeilDivide(z, lanes);
  // The lanes of a pass are filled by repeating up to per_group depths across the group.
  const int32_t grouped = std::min(z, per_group) * group;
  // Because grouped is a multiple of group, this holds for every z when row_cycles divides group.
  // It also makes the plain division below exact, where the unsplit side has to round up.
  KORVEX_CHECK(grouped % row_cycles == 0);
  const int32_t split =
      std::max(CeilDivide(z_in, group * k) * kernel, grouped / row_cycles) *
      CeilDivide(z, per_group);
  // A tie is not cheaper, so equal costs leave the split open to the caller's remaining tests.
  return unsplit < split;
}

bool ZSplitCostPolicy::ConvolutionNeedsSplit(const Layer& layer,
                                             int32_t z) const {
  // Input and parameter elements must be equally wide before depth is considered.
  if (LayerInputElementBytes(layer, 0) != LayerParameterElementBytes(layer)) {
    return false;
  }
  if (LayerInputDataType(layer, 0) == 1) return false;
  // An output depth below the lane count, such as 12 with 16 lanes, is enough to ask for the
  // split.
  if (z < config_->tile_config().cells_per_tile()) return true;
  if (flexible_partitioner_) return false;
  // The last test compares the parameter rows with and without the split
  // against `capacity_`; it needs the parameter row count of the loop-nest
  // builders, which do not exist yet, so it declines for now.
  return false;
}

// Tests the layer's full output depth, not the per-tile depth used for the cost. With 16 lanes, 4
// by 4 tiles and 2 threads, the limit rises from 16 to 512 when a non-pass-through result is
// found.
bool ZSplitCostPolicy::SmallOutputDepth(const Layer& layer) const {
  const TileArrayConfig& tiles = config_->tile_config();
  int32_t limit = tiles.cells_per_tile();
  if (FirstNonPassThroughResult(layer)) {
    limit *=
        tiles.tile_rows() * tiles.tile_columns() * tiles.threads_per_tile();
  }
  return OutputDepth(layer) < limit;
}

ZSplitShapePolicy::ZSplitShapePolicy(const ChipConfig* config,
                                     const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")) {}

// Uses the same transfer-size gate as the cost policy but estimates no cost. The type exclusions
// come before the switch, so they bind matrix multiplies too, which the cost policy decides
// without them.
bool ZSplitShapePolicy::ShouldSplitZForDistribution(
    const Layer& layer, const model::TensorDistribution& output) const {
  const TileArrayConfig& tiles = config_->tile_config();
  if (tiles.narrow_transfer_bytes() <= tiles.narrow_memory_row_bytes()) {
    return false;
  }
  // Decided ahead of the type tests, so no data type can turn this kind's answer.
  if (layer.kind() == k::kSfc) return true;
  const int32_t own = OwnDataType(layer);
  if (own == 2 || own == 5) return false;
  const int32_t input_type = LayerInputDataType(layer, 0);
  // Kinds without parameters can reach this point, so the kind is tested before the parameter type
  // is asked for.
  if (LayerKindHasParameterArray(layer.kind()) && input_type == 0 &&
      LayerParameterDataType(layer) == 1) {
    return false;
  }
  if (HasVectorLikeResult(layer) && input_type != 3 && input_type != 4) {
    return false;
  }
  switch (layer.kind()) {
    case k::kConvolution: {
      const bool same = LayerInputElementBytes(layer, 0) ==
                            LayerParameterElementBytes(layer) &&
                        input_type != 1;
      // Without the flexible partitioner a convolution needs both a shallow output and matching
      // element widths. With it, matching widths are enough, and a known uneven distribution can
      // stand in for them.
      if (!options_->use_flexible_partitioner()) {
        return OutputDepth(layer) < tiles.cells_per_tile() && same;
      }
      if (same) return true;
      return !model::AllTilesEmpty(output) &&
             SplitAcrossLanesUnevenly(output, tiles.cells_per_tile());
    }
    case k::kFullyConnected: {
      const int32_t q = ExactDivide(tiles.narrow_transfer_bytes(),
                                    LayerInputElementBytes(layer, 0));
      // Dividing by the group size makes this looser than the matrix multiply rule. With 32-byte
      // transfers, 2-byte elements and groups of 4, m is 16 / 4 = 4, so an input depth of 20
      // passes and 18 does not.
      const int32_t m = ExactDivide(q, tiles.cells_per_group());
      return ZSize(layer.InputShape(0)) % m == 0;
    }
    case k::kMatrixMultiply: {
      const int32_t m = ExactDivide(tiles.narrow_transfer_bytes(),
                                    LayerInputElementBytes(layer, 0));
      return layer.layer_proto().matrix_multiply().transpose_rhs() &&
             ZSize(layer.InputShape(0)) % m == 0;
    }
    default:
      return false;
  }
}

std::unique_ptr<MemoryFitterPolicy> MakeMemoryFitterPolicy(
    const ChipConfig* config, const CompilerOptions* options) {
  CheckNotNull(config, "config");
  CheckNotNull(options, "options");
  switch (options->fitter_policy().policy()) {
    case 1:
      return std::make_unique<ZSplitCostPolicy>(config, options);
    case 2:
      return std::make_unique<ZSplitShapePolicy>(config, options);
    default:
      return std::make_unique<NoZSplitPolicy>(config);
  }
}

OutputModePolicy::OutputModePolicy(const ChipConfig* config,
                                   const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")) {}

// Filtering here lets the overrides assume an output kind. Callers must test for a value rather
// than for nonzero, because FitterPolicyDefault uses 0 as a real mode.
std::optional<int32_t> OutputModePolicy::ModeFor(const Layer& layer) const {
  if (!IsOutputKind(layer)) return std::nullopt;
  return OutputMode(layer);
}

bool OutputLayoutKeepsDepth(const Layer& layer) {
  const model::Region& output = layer.output_region();
  // The second test holds when the depth accounts for the whole region, as with 64 elements at
  // depth 64.
  return ZSize(layer.MapSourceToOutputLayout()) == OutputDepth(layer) ||
         model::RegionSize(output) == ZSize(output);
}

bool OutputLayoutPolicy::OutputIsAligned(const Layer& layer) const {
  // Both OutputMode overrides that call this return early for layouts that keep their depth; a new
  // caller has to do the same.
  KORVEX_CHECK(!OutputLayoutKeepsDepth(layer));
  if (!config().interconnect().mesh_enabled() ||
      options().use_flexible_partitioner()) {
    return false;
  }
  if (IsFedByControlOrScalarLayer(layer)) return false;
  // Plain outputs need no byte test. Among the kinds ModeFor lets through, only shards go on to
  // the element-size check.
  if (layer.kind() == k::kOutput) return true;
  return LayerOutputElementBytes(layer) %
             config().tile_config().narrow_memory_row_bytes() ==
         0;
}

int32_t OutputLayoutPolicyByDepth::OutputMode(const Layer& layer) const {
  // This test must come first, since OutputIsAligned is fatal for a layer that keeps its depth.
  if (OutputLayoutKeepsDepth(layer)) return 2;
  return OutputIsAligned(layer) ? 2 : 1;
}

int32_t OutputLayoutPolicyDefault::OutputMode(const Layer& layer) const {
  if (OutputLayoutKeepsDepth(layer)) return 2;
  const bool unit_batch = model::RangeSize(layer.output_region().batch) == 1;
  // Unlike the choice by depth, alignment counts here only when the batch size is 1.
  return OutputIsAligned(layer) && unit_batch ? 2 : 1;
}

int32_t OutputShapePolicyBySize::OutputMode(const Layer& layer) const {
  const model::Region& output = layer.output_region();
  return model::RangeSize(output.y) == 1 && model::RangeSize(output.x) == 1 ? 2
                                                                            : 1;
}

// A shard covers rows first up to, but not including, end of a larger output, and its byte borders
// must fall on transfer boundaries. With 32-byte transfers and 16-byte rows, a start at row 2 is
// fine (32 % 32 = 0), but an end at row 5 fails (80 % 32 = 16) unless the full output has 5 rows.
bool OutputFitterPolicy::OutputIsAligned(const Layer& layer) const {
  if (layer.kind() == k::kOutputShard) {
    const model::OutputShardLayerParameters& shard =
        layer.layer_proto().output_shard();
    const int64_t bytes =
        config().scalar_core().streamed_parameter_transfer_bits() / 8;
    const model::Region& output = layer.output_region();
    const int64_t row_bytes = model::RangeSize(output.x) *
                              model::RangeSize(output.z) *
                              LayerOutputElementBytes(layer);
    const int64_t first = shard.sharded_y_out_begin();
    const int64_t end = first + model::RangeSize(output.y);
    // A transfer width under 8 bits would round down to zero bytes, so this guards the remainders
    // below from dividing by zero.
    KORVEX_CHECK(bytes > 0);
    if ((row_bytes * first) % bytes != 0) return false;
    // The shard that ends the output has no following shard to share a transfer with, so its end
    // may be unaligned.
    if (end != shard.y_out_dim() && (row_bytes * end) % bytes != 0) {
      return false;
    }
  }
  return SingleTileGroup(options()) && config().interconnect().mesh_enabled() &&
         !IsFedByControlOrScalarLayer(layer);
}

int32_t FitterPolicyByAlignment::OutputMode(const Layer& layer) const {
  return OutputIsAligned(layer) ? 2 : 1;
}

int32_t FitterPolicyByKind::OutputMode(const Layer& layer) const {
  // Of the kinds ModeFor admits, shards get 3, a mode DecideForLayer refuses as fatal.
  return layer.kind() == k::kOutput ? 2 : 3;
}

int32_t FitterPolicyDefault::OutputMode(const Layer& layer) const {
  if (options().use_flexible_partitioner()) return 0;
  // This OutputIsAligned is the fitter version, which accepts layouts that keep their depth, so it
  // can be called before that test.
  if (model::RangeSize(layer.output_region().batch) != 1 ||
      !OutputIsAligned(layer)) {
    return 1;
  }
  if (layer.kind() == k::kOutput || OutputLayoutKeepsDepth(layer)) return 2;
  // Only shards that change their depth reach this line, and their element size must be a whole
  // number of narrow rows.
  return LayerOutputElementBytes(layer) %
                     config().tile_config().narrow_memory_row_bytes() ==
                 0
             ? 2
             : 1;
}

bool OutputFitterPolicy::DecideForLayer(const Layer& layer,
                                        const TileBoxRows& boxes) const {
  const std::optional<int32_t> mode = ModeFor(layer);
  // Callers ask ModeFor first and come here only for mode 2; a layer of another kind has no mode
  // and is fatal as well.
  KORVEX_CHECK(mode.has_value() && *mode == 2);
  const model::Region& output = layer.output_region();
  if (model::RangeSize(output.batch) != 1) return false;
  const model::DenseRegion written = layer.WrittenRegion();
  // A written region that is a single position is accepted without looking at the boxes or the
  // input.
  if (model::RegionSize(written) == ZSize(written)) return true;
  KORVEX_CHECK(layer.inputs().size() == 1);
  // The boxes are wrapped as layouts with an empty second member because the contiguity query
  // takes layouts.
  std::vector<std::vector<model::TensorLayout>> layouts;
  for (const auto& row : boxes) {
    std::vector<model::TensorLayout>& out = layouts.emplace_back();
    for (const model::TensorBox& box : row) out.push_back({box, {}});
  }
  // Turns down vector-like inputs, and also single-row outputs of several columns whose boxes are
  // contiguous.
  if (HasVectorLikeResult(*layer.inputs().front()) ||
      (model::RangeSize(output.y) == 1 && model::RangeSize(output.x) != 1 &&
       model::AreTensorBoxesContiguous(layouts))) {
    return false;
  }
  const TileArrayConfig& tiles = config().tile_config();
  // With 8 tile columns, 500 written rows reach exactly 4000 and pass, while 501 do not.
  if (model::RangeSize(written.y) * tiles.tile_columns() > 4000) return false;
  const int32_t element = LayerOutputElementBytes(layer);
  for (int32_t i = 0; i < tiles.tile_rows(); ++i) {
    for (int32_t j = 0; j < tiles.tile_columns(); ++j) {
      const model::TensorBox& box = boxes[i][j];
      if (box.empty()) continue;
      // The bytes of one y row of the box must fill whole narrow rows. A box of z 16 and x 3 with
      // 1-byte elements has 48 bytes, which passes for 16-byte rows and fails for 32-byte ones.
      // One failing tile rejects the layer.
      if ((box.z.size() * box.x.size() * element) %
              tiles.narrow_memory_row_bytes() !=
          0) {
        return false;
      }
    }
  }
  return true;
}

// All three members are set on every path, since unlisted strategy values fall to a default
// policy, so callers need not test them for null.
FitterPolicies MakeFitterPolicies(const ChipConfig* config,
                                  const CompilerOptions* options) {
  CheckNotNull(config, "config");
  CheckNotNull(options, "options");
  FitterPolicies policies;
  const FitterStrategyOptions& strategies = options->fitter_strategies();
  if (options->use_flexible_partitioner()) {
    policies.first =
        std::make_unique<OutputLayoutPolicyByDepth>(config, options);
    policies.second = std::make_unique<OutputShapePolicyTwo>(config, options);
  } else {
    switch (strategies.first_strategy()) {
      case 2:
        policies.first =
            std::make_unique<OutputLayoutPolicyByDepth>(config, options);
        break;
      case 1:
        policies.first =
            std::make_unique<OutputLayoutPolicyOne>(config, options);
        break;
      default:
        policies.first =
            std::make_unique<OutputLayoutPolicyDefault>(config, options);
    }
    if (strategies.second_strategy() == 1) {
      policies.second =
          std::make_unique<OutputShapePolicyBySize>(config, options);
    } else {
      policies.second = std::make_unique<OutputShapePolicyTwo>(config, options);
    }
  }
  // The third policy follows its strategy even under the flexible partitioner, where
  // FitterPolicyDefault then answers mode 0.
  switch (strategies.merge_strategy()) {
    case 1:
      policies.third = std::make_unique<FitterPolicyOne>(config, options);
      break;
    case 2:
      policies.third =
          std::make_unique<FitterPolicyByAlignment>(config, options);
      break;
    case 3:
      policies.third = std::make_unique<FitterPolicyByKind>(config, options);
      break;
    default:
      policies.third = std::make_unique<FitterPolicyDefault>(config, options);
  }
  return policies;
}

}  // namespace korvex
