/*
 * Plans a redistribution as a list of steps and derives from it either moves or scratch sizes.
 * FinishRedistributionGraph and BuildRedistribution both go through OptimizeRedistributionSteps,
 * which builds the list and runs the passes over it in place, so a change to a pass reaches both
 * results. A step holds the distribution that exists after it, and its input is the distribution
 * of the step before. Allocation ids exist only once the passes are done, and both consumers
 * depend on them to tell which steps share a buffer.
 */
#include "redistribution/redistribution_plan.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/redistribution_checks.h"
#include "model/shapes/tensor_transform.h"
#include "redistribution/step_passes.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;
using Step = RedistributionStepList::const_iterator;

bool ChainHoldsPermuteOrSlice(TransformChain transforms) {
  return std::any_of(
      transforms.begin(), transforms.end(), [](const TensorTransform& t) {
        return t.kind == kPermuteTransform || t.kind == kSliceTransform;
      });
}

// The position of the last permute that moves another dimension into z.
std::optional<size_t> LastZPermute(TransformChain transforms) {
  std::optional<size_t> last;
  for (size_t j = 0; j < transforms.size(); ++j) {
    // A permute that keeps z as its own source does not count, whatever it does to the other
    // dimensions.
    if (transforms[j].kind == kPermuteTransform &&
        SourceDimensionOf(transforms[j].permutation, 0) != 0) {
      last = j;
    }
  }
  return last;
}

// Every tile the target uses receives the whole source.
TensorDistribution WholeSourceOnTargetTiles(const TensorDistribution& source,
                                            const TensorDistribution& target) {
  const Region bounds = model::RegionBounds(source);
  TensorDistribution whole(source.pieces.region());
  for (const model::TilePosition& p : whole.pieces.Positions()) {
    // Tiles the target leaves empty stay empty here too, so they receive no copy.
    if (!target.pieces.At(p).empty()) whole.pieces.At(p) = {bounds};
  }
  return model::PackDistributionOffsets(whole);
}

void CheckDistributionValid(const TensorDistribution& d) {
  if (!model::DistributionIsValid(d)) Fatal(model::DistributionToString(d));
}

}  // namespace

int32_t ElementBytesOf(int32_t data_type) {
  KORVEX_CHECK(data_type >= 0 && data_type < 6);
  return DataTypeByteWidth(data_type);
}

RedistributionStepList OptimizeRedistributionSteps(
    int32_t data_type, const ChipConfig& config, int32_t tile_memory_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    TransformChain transforms) {
  const int32_t element_bytes = ElementBytesOf(data_type);
  RedistributionStepList steps;
  // The source is entered as a view: it moves nothing, but gives the first real step a predecessor
  // to read from. The check after the passes and the one in FinishRedistributionGraph rely on it
  // staying first.
  steps.emplace_back("source", kReinterpretStep, source);
  // Chains that slice are left out, since copying the whole source would also spread elements the
  // slice drops; the "dest" step can still become a broadcast of what is kept.
  if (!ChainHoldsPermuteOrSlice(transforms) &&
      model::CanBroadcast(source, target, config)) {
    steps.emplace_back("broadcast", kIdentityStep,
                       WholeSourceOnTargetTiles(source, target));
  }
  const std::optional<size_t> last_z_permute = LastZPermute(transforms);
  for (size_t j = 0; j < transforms.size(); ++j) {
    // True for transforms strictly before the last z permute: if that is transform 2, then 0 and 1
    // see true, and 2 and later see false.
    const bool later_z_permute = last_z_permute && j < *last_z_permute;
    ExpandTransform(static_cast<int32_t>(j), target, later_z_permute, config,
                    tile_memory_bytes, element_bytes, transforms, steps);
  }
  steps.emplace_back("dest", kIdentityStep, target);
  // Checked before the passes run, so an expansion that yields an empty or invalid distribution
  // stops here with that distribution printed.
  for (const RedistributionStep& step : steps) {
    KORVEX_CHECK(!model::AllTilesEmpty(step.distribution));
    CheckDistributionValid(step.distribution);
  }

  DumpRedistributionSteps("After initialized", steps);
  // This pass looks for an identity step at the end of the list, so it has to run while "dest"
  // still is one; later passes can turn it into a broadcast.
  LocalizeUnalignedSteps(config, element_bytes, steps);
  DumpRedistributionSteps("After localizing unaligned steps", steps);
  BackPropagateLayout(steps);
  DumpRedistributionSteps("After back-propagating layout", steps);
  RemoveDeadSteps(steps);
  DumpRedistributionSteps("After first dead step removal", steps);
  ReorderSteps(steps);
  DumpRedistributionSteps("After reordering", steps);
  ConvertBroadcastSteps(config, steps);
  DumpRedistributionSteps("After broadcast conversion", steps);
  ExpandIdentitySteps(config, tile_memory_bytes, element_bytes, steps);
  DumpRedistributionSteps("After identity expasion", steps);
  // Expanding identity steps adds new ones, such as "dest.gather", so dead steps are removed again
  // before ids are handed out.
  RemoveDeadSteps(steps);
  DumpRedistributionSteps("After second dead step removal", steps);
  AssignAllocationIds(steps);
  DumpRedistributionSteps("After allocation id assignment", steps);
  // This runs after the ids are assigned, and the consumers demand an id on the steps they look
  // at, so steps added here must carry one. The copy of the valid data and the pad that follows it
  // share a buffer.
  SplitPadSteps(steps);
  DumpRedistributionSteps("After splitting pad steps", steps);

  KORVEX_CHECK(steps.front().kind == kReinterpretStep);
  // Done after all passes, so the end steps describe the caller's buffers whatever offsets the
  // passes left there.
  steps.front().distribution.SetMemoryOffsets(source.memory_offsets);
  steps.back().distribution.SetMemoryOffsets(target.memory_offsets);
  return steps;
}

RedistributionMoveList FinishRedistributionGraph(
    int32_t data_type, const ChipConfig& config, int32_t tile_memory_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    TransformChain transforms) {
  CheckDistributionValid(source);
  CheckDistributionValid(target);
  KORVEX_VLOG(4) << model::DistributionToString(source)
                 << model::DistributionToString(target);
  const RedistributionStepList steps = OptimizeRedistributionSteps(
      data_type, config, tile_memory_bytes, source, target, transforms);
  CheckPadStepsInPlace(steps);
  RedistributionMoveList moves;
  for (Step s = steps.begin(); s != steps.end(); ++s) {
    // A view yields no move but still serves as the predecessor of the next step, which therefore
    // reads through it. After a reverse, for example, the copy's source has a negative x stride
    // over the fetched buffer.
    if (s->is_view()) continue;
    KORVEX_CHECK(s != steps.begin());
    const RedistributionStep& before = *std::prev(s);
    KORVEX_CHECK(before.allocation_id && s->allocation_id);
    RedistributionMove& move = moves.emplace_back();
    move.name = s->name;
    move.kind = s->kind;
    move.source_distribution = before.distribution;
    move.dest_distribution = s->distribution;
    // Equal ids on both sides mean the move works within one buffer, as a pad does.
    move.source_allocation_id = *before.allocation_id;
    move.dest_allocation_id = *s->allocation_id;
    // An unpad reads only what it keeps, so the ranges of the move's source take over the kept
    // segments, cut to each piece's extent. With z 0..1 dropped and 2..7 kept, a piece over 0..7
    // gets exactly those two segments, while a piece over 4..7 keeps 4..7. The box is left alone
    // because the data still lies in memory as before the unpad.
    if (s->kind == kUnpadStep) {
      KORVEX_CHECK(s->region.has_value());
      for (const model::TilePosition& p :
           move.source_distribution.NonEmptyPositions()) {
        for (Region& piece : move.source_distribution.pieces.At(p)) {
          for (int d = 0; d < 4; ++d) {
            model::IndexRange kept = s->region->range(d);
            model::RangeRestrict(&kept,
                                 model::RangeHullInterval(piece.range(d)));
            piece.range(d) = kept;
          }
        }
      }
    }
  }
  if (VerboseEnabled(3)) {
    int index = 0;
    for (const RedistributionMove& move : moves) {
      KORVEX_VLOG(3) << absl::StrFormat("\nredistribute%d: %s", index++,
                                        RedistributionStepKindName(move.kind))
                     << model::DistributionToString(move.source_distribution)
                     << model::DistributionToString(move.dest_distribution);
    }
  }
  return moves;
}

std::vector<TensorTransform> TensorMovementTransforms(const Layer& layer) {
  std::vector<TensorTransform> chain;
  const model::LayerProto& proto = layer.layer_proto();
  // Tested before input 0 is asked for, so layers without inputs also get an empty chain.
  if (proto.layer_parameters_case() != model::LayerProto::kTensorMovement) {
    return chain;
  }
  const auto& messages = proto.tensor_movement().transforms();
  chain.reserve(messages.size());
  Region current = layer.InputShape(0);
  for (const model::TensorTransformProto& message : messages) {
    // The transform is built over its own input Region, so current may advance only afterwards.
    chain.push_back(TensorTransformFromProto(message, current));
    current = model::ApplyTensorTransform(message, current);
  }
  return chain;
}

RedistributionMemoryRequirements MeasureRedistributionSteps(
    const RedistributionStepList& steps, int32_t row_elements) {
  KORVEX_CHECK(!steps.empty());
  const model::Region2D& tiles = steps.front().distribution.pieces.region();
  RedistributionMemoryRequirements needs;
  // Sizes start at 0, so a plan whose only move is "dest" reserves nothing.
  needs.first_buffer_sizes = model::TileGrid<int32_t>(tiles, 0);
  needs.second_buffer_sizes = model::TileGrid<int32_t>(tiles, 0);
  needs.scatter_buffer_sizes = model::TileGrid<int32_t>(tiles, 0);
  KORVEX_CHECK(steps.back().allocation_id.has_value());
  const int32_t dest_id = *steps.back().allocation_id;

  // Steps alternate between the two scratch buffers by allocation id; from
  // the first step in the output's buffer on nothing is counted.
  bool odd = false;
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    const RedistributionStep& before = *std::prev(s);
    KORVEX_CHECK(s->allocation_id && before.allocation_id);
    if (*s->allocation_id == dest_id) break;
    // With ids 0, 1, 2, 2, 3 and footprints 12, 8 and 20 for the middle steps, the first buffer
    // gets 12, the second the larger of 8 and 20, and the last step ends the loop.
    if (*s->allocation_id != *before.allocation_id) odd = !odd;
    // Views are skipped only after the parity update; skipping them earlier would lose a buffer
    // change that falls on a view and swap the two buffers for the steps behind it.
    if (s->is_view()) continue;
    const model::TileGrid<int32_t> footprints =
        model::TileMemorySizes(s->distribution);
    model::TileGrid<int32_t>& sizes =
        odd ? needs.first_buffer_sizes : needs.second_buffer_sizes;
    for (const model::TilePosition& p : sizes.Positions()) {
      sizes.At(p) = std::max(sizes.At(p), footprints.At(p));
    }
    if (s->kind == kBroadcastStep) {
      (odd ? needs.first_buffer_broadcast : needs.second_buffer_broadcast) =
          true;
    }
  }
  // Unlike the loop above, this one runs to the end, so pads in the output's buffer count as well.
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    if (s->kind != kPadStep) continue;
    needs.has_pad = true;
    // Padding 12 elements to 13 with rows of 4 adds less than a row and sets the flag.
    if (!model::UncoveredPartIsAligned(std::prev(s)->distribution,
                                       s->distribution, row_elements)) {
      needs.has_unaligned_pad = true;
    }
  }
  needs.dest_is_broadcast = steps.back().kind == kBroadcastStep;
  // The scatter buffer is uniform over the tiles.
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    if (s->kind != kScatterStep) continue;
    // The size comes from the data going into the scatter, not from its result: 8 bytes scattered
    // into 20 need 8. Several scatters share the buffer, so the largest one decides.
    const int32_t largest =
        std::max(0, LargestTileFootprint(std::prev(s)->distribution));
    for (const model::TilePosition& p :
         needs.scatter_buffer_sizes.Positions()) {
      int32_t& size = needs.scatter_buffer_sizes.At(p);
      size = std::max(size, largest);
    }
  }
  KORVEX_VLOG(5) << model::TileGridToString(needs.first_buffer_sizes) << " "
                 << model::TileGridToString(needs.second_buffer_sizes) << " "
                 << model::TileGridToString(needs.scatter_buffer_sizes);
  return needs;
}

RedistributionMemoryRequirements BuildRedistribution(
    const Layer& layer, const ChipConfig& config, int32_t tile_memory_bytes,
    const TensorDistribution& source, const TensorDistribution& target) {
  KORVEX_VLOG(5) << model::DistributionToString(source)
                 << model::DistributionToString(target);
  const int32_t data_type = OutputDataType(layer);
  // The chain is needed only while planning and is gone before the steps are measured.
  const RedistributionStepList steps = [&] {
    const std::vector<TensorTransform> chain = TensorMovementTransforms(layer);
    return OptimizeRedistributionSteps(data_type, config, tile_memory_bytes,
                                       source, target, chain);
  }();
  // The row length comes from the same data type the steps were planned with, so the alignment
  // test for pads matches the plan.
  return MeasureRedistributionSteps(
      steps, RowElements(config, ElementBytesOf(data_type)));
}

}  // namespace korvex::tiles
