/*
 * Builds the instructions that bring a fully connected layer's parameters, scales and biases to
 * its tiles, and the tensor operations that use them. Parameters come from the ring or from a
 * cached copy into the wide parameter buffer; scale and bias then go from wide memory to the unit
 * that applies them. Sync counters keep these steps in order: waits are computed from the
 * context's current counters, while the signals of the loads are collected in a delta for the
 * caller. The scale/bias loads and the operations are only queued in the instruction groups here,
 * so the caller has to flush them.
 */
#include "codegen/layers/fully_connected/fully_connected_operation.h"

#include <optional>
#include <utility>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_size_queries.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/fully_connected_graphs.h"

namespace korvex::codegen {
namespace {

// Counters kept per tile and work item. The scale/bias load waits on the first, the operation's
// progress, and signals the second, which tells the operation that its scale and bias are there.
constexpr int32_t kProgressCounter = 0;
constexpr int32_t kScaleBiasCounter = 12;
// The loop the scale/bias waits attach at.
constexpr int32_t kScaleBiasAttribute = tiles::kPosition3Kind;

// How many passes a loop makes. The limit is inclusive: limit 6 with step 2 visits 0, 2, 4 and 6,
// so 6 / 2 + 1 = 4. A step of zero or less counts as one pass, and the widening keeps the + 1 from
// overflowing at the largest limit.
int64_t Trips(const isa::TtuLoopProto& loop) {
  return loop.step() > 0 ? int64_t{loop.limit()} / loop.step() + 1 : 1;
}

// An operation without partial sums still reads the words its sum stream
// walks, from wide row 0 on: there lies the parameter buffer, whose halves
// the ring refills in turn while the operation reads the other. Where the
// parameters alternate between two halves of wide memory pass by pass, the
// sum stream reads instead the first word of the half its pass takes its
// parameters from, which no refill touches before the pass has signalled.
void ReadSumsFromParameterHalves(const ChipConfig& config,
                                 isa::TensorOperationProto& op) {
  const isa::TtuConfigProto& parameters = op.wide_memory_read_for_parameters();
  isa::TtuConfigProto& sums = *op.mutable_wide_memory_read_for_sums();
  // A zero offset means that the parameters do not alternate between halves. The loop counts must
  // agree because the offset's loop index, copied below, is a position in the parameters' loop
  // list.
  if (config.tile_config().tensor_op_narrow_operand() ||
      parameters.offset_magnitude() == 0 ||
      parameters.loops_size() != sums.loops_size()) {
    return;
  }
  // The two streams must take their passes together.
  for (int i = 0; i < sums.loops_size(); ++i) {
    if (Trips(parameters.loops(i)) != Trips(sums.loops(i))) return;
  }
  // With the same base, offset and offset loop, the sum stream changes halves on the same pass as
  // the parameters.
  sums.set_base_address(parameters.base_address());
  sums.set_offset_loop_index(parameters.offset_loop_index());
  sums.set_offset_magnitude(parameters.offset_magnitude());
  sums.set_offset_negative(parameters.offset_negative());
  // The loops keep their limits and steps, so the number of passes stays the same, but they no
  // longer move the address. What remains is the base plus the half's offset: the first word of
  // that half.
  for (isa::TtuLoopProto& loop : *sums.mutable_loops()) {
    loop.set_computes_address(false);
  }
}

}  // namespace

// Builds the two sides of the scale/bias copy: the walk over the wide memory rows and the walk
// over the unit that receives them. At least one of a non-uniform output scale and
// multi-dimensional parameters is required, since otherwise there is no row to load.
ScaleBiasLoadNests MakeScaleBiasLoadNests(
    const ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& source, int32_t loads) {
  const bool variant = HasNonUniformOutputScale(layer);
  const bool multi = HasMultiDimensionalParameters(layer);
  KORVEX_CHECK(variant || multi);  // A bias buffer is required.
  model::RowMemoryBuffer scale(0, 0);
  model::RowMemoryBuffer bias(0, 0);
  program::InitEmptyMemoryBuffer(context.memory_geometry(), scale);
  program::InitWholeMemoryBuffer(context.memory_geometry(), bias);
  // One row for the bias and one for the scale, as present. More than one input quantization
  // widens the step by a row that is not counted in the rows: with scale and bias that makes 2
  // rows at a step of 3, against 2 at a step of 2 for a single input.
  const int32_t rows = int32_t{multi} + int32_t{variant};
  const int32_t step = rows + (layer.input_quantization().size() > 1 ? 1 : 0);
  ScaleBiasLoadNests nests{tiles::InitCopyByRow(source), tiles::LoopNest()};
  tiles::AddRowZoLoops(nests.source, source, rows, step, loads);
  // The nest starts from the scale when there is one, else from the bias; the loops added next are
  // given just the buffers the layer uses.
  tiles::InitNestByRow(nests.unit, variant ? scale : bias);
  tiles::AddScaleBiasLoops(nests.unit, variant ? &scale : nullptr,
                           multi ? &bias : nullptr, context.wide_row_units(),
                           loads);
  // The sync point on the scale/bias loop, or on the nest without one.
  nests.unit.ClearAttribute(tiles::kSyncProduceKind);
  // This is the same attribute that the waits in LoadWorkItemScaleBias attach at, so signal and
  // wait count the same loop. Without such a loop the mark goes to size(), one past the last loop
  // index.
  const std::optional<int> loop =
      nests.unit.FindAttributeLoop(tiles::kPosition3Kind);
  nests.unit.MarkPosition(loop.value_or(nests.unit.size()),
                          tiles::kSyncProduceKind);
  return nests;
}

// Emits the ring receives that fill the parameter buffers. Only the first tile group is walked:
// with the mesh each receive also names the tile's places in the other groups, and without it the
// flush replicates the instructions. Tiles without output take no parameters and are skipped,
// while a tile with output but no parameter buffer is fatal.
absl::Status ReceiveParametersFromRing(ModelCodeGenerator& context,
                                       const std::string& name,
                                       const LayerTileInfo& tiles,
                                       int32_t counter, bool consumer,
                                       int32_t read_delta,
                                       const ParameterReceiveNest& nest,
                                       tiles::SyncFlagDelta& delta) {
  const Parallelism& parallelism = context.parallelism();
  const bool mesh = context.config().interconnect().mesh_enabled();
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = tiles.rows.at(row).at(column);
      if (!HoldsData(tile.output_buffer)) continue;
      const auto found =
          tile.wide_buffers.find(WideMemoryBufferKind::kParameter);
      KORVEX_CHECK(found != tile.wide_buffers.end() && !found->second.empty());
      tiles::LoopNest load = nest(tile, found->second.front());
      MarkSyncPointAt(load, tiles::kPosition2Kind);
      if (mesh) {
        // The movement generator receives on the channels bound to the
        // tile and its places in the other groups.
        const TileBitmap bitmap = context.MakeTileBitmap({row, column});
        // One entry more than there are tiles; the loop leaves the last one false.
        emit::TileSet receivers(context.grid_tile_count() + 1, false);
        for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
          receivers[t] = bitmap.test(t);
        }
        // Ring lines are counted per layout row the receive writes.
        if (!load.target_value.has_value()) {
          load.target_value = found->second.front().LayoutRowBytes();
        }
        // A reference relative to the current counter instead of one tile's resolved wait, because
        // this receive runs on several tiles at once.
        const tiles::SyncFlagRef read = ParameterReadReference(0, read_delta);
        KORVEX_ASSIGN_OR_RETURN(
            const tiles::SyncFlagDelta received,
            RingToWideForAllChannels(*context.tensor_movement_code_generator(),
                                     name, consumer ? 1 : 0, load, receivers,
                                     {&read, 1}, context.current_program()));
        delta.Add(received);
        continue;
      }
      const tiles::SyncFlagAccess read =
          ParameterReadWait(context.sync_flags(), {row, column}, 0, read_delta);
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().RingToWide(
          "", consumer, load, instruction, {read}));
      emit::SetInstructionId(1, instruction);
      context.instruction_groups().Add(0, {{row, column}, 0}, instruction);
      delta.tile_counters().At(counter, row, column, 0) +=
          static_cast<int32_t>(load.IterationsFromAttribute10());
    }
  }
  // The mesh receives went straight into the current program, so nothing was queued for a flush.
  if (mesh) return absl::OkStatus();
  // Must be set before the flush, which is what writes the queued receives into the program.
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// Queues the load of one work item's scale and bias, and returns the wait with which the operation
// holds off until they have arrived. The load itself waits for the parameters' arrival and for the
// operation's progress.
absl::StatusOr<tiles::SyncFlagAccess> LoadWorkItemScaleBias(
    ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& scale_bias, int32_t counter,
    int32_t arrival_index, int32_t pending, const emit::TileCoord& tile,
    int32_t item, const model::TensorMemoryBuffer& parameters, int32_t loads,
    tiles::SyncFlagDelta& delta) {
  ScaleBiasLoadNests nests =
      MakeScaleBiasLoadNests(context, layer, scale_bias, loads);
  tiles::SyncFlagAccess arrived = ParameterArrivalWait(
      context.sync_flags(), counter, tile, arrival_index, pending);
  arrived.second_value = parameters.ZInBlockCount();
  // The unit holds one block's scale and bias: a block's load waits until
  // the operation has finished with the block before.
  const tiles::SyncFlagAccess progress =
      TileCounterWait(context.sync_flags(), kProgressCounter, tile, item, 0,
                      kScaleBiasAttribute);
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToNlu(
      "", nests.source, nests.unit, item, {arrived}, {progress}, instruction));
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(0, {tile, item}, std::move(instruction));
  // The signals go into the delta and leave the context's counters alone. The wait returned below
  // relies on that, because it is computed from the counter as it was before this load.
  delta.AddOnTiles(
      context.parallelism(), kScaleBiasCounter, tile.first, tile.second, item,
      static_cast<int32_t>(nests.unit.IterationsFromAttribute10()));
  // One above the current value, which is the load's first signal: with the counter at 5 the
  // operation waits for 6, and later blocks follow at the scale/bias loop.
  return TileCounterWait(context.sync_flags(), kScaleBiasCounter, tile, item, 1,
                         kScaleBiasAttribute);
}

// Queues the tensor operation of one work item. The waits are taken as given, so the caller must
// include those for the input, parameters and scale/bias that this operation depends on.
absl::Status EmitFullyConnectedOperation(
    ModelCodeGenerator& context, const Layer& layer,
    const tiles::TensorTraversalLoops& loops, int32_t mark,
    const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters, const TileInfo& tile,
    const model::MemoryBuffer& output,
    const std::vector<tiles::SyncFlagAccess>& waits, int32_t item) {
  const auto partial =
      tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
  // A missing entry and an empty list both mean no partial sums. The null pointer then tells the
  // graph builder so and selects the adjustment of the sum stream below.
  const model::MemoryBufferBase* sums =
      partial != tile.wide_buffers.end() && !partial->second.empty()
          ? &partial->second.front()
          : nullptr;
  tiles::ComputeOpLoops op = context.fully_connected_graphs().Build(
      loops, mark, true, input, parameters, sums, output);
  emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
  args.cell_operator = static_cast<int32_t>(
      layer.layer_proto().fully_connected().cell_operation());
  args.syncs = waits;
  args.bank_index = item;
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, instruction));
  // Has to happen on the finished instruction, since it compares the loops of both streams, and
  // before the instruction is moved into its group.
  if (sums == nullptr) {
    ReadSumsFromParameterHalves(context.config(),
                                *instruction.mutable_tensor_operation());
  }
  emit::SetInstructionId(0, instruction);
  // Group 1 comes out of a flush after group 0, where the scale/bias loads are queued, so an
  // operation follows the load whose signal it waits for.
  context.instruction_groups().Add(1, {{tile.y, tile.x}, item},
                                   std::move(instruction));
  return absl::OkStatus();
}

// Copies the cached parameters for the whole layer in one call. The shared loader is given the
// choice of source, destination and waits as callbacks per tile and item, and each copy waits at
// `read_delta` from the reads counted so far. The caller gets the signals back as a delta.
absl::StatusOr<tiles::SyncFlagDelta> CopyCachedWorkItemParameters(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const model::MemoryBufferBase& scale_bias, int32_t read_delta,
    bool truncate_to_input) {
  return LoadCachedParameters(
      context, layer, tiles,
      [&context, &layer](const TileInfo& tile, int32_t item) {
        return CachedWorkItemParameterSource(context, layer, tile, item);
      },
      scale_bias,
      [&layer](const TileInfo& tile, int32_t item) {
        return WorkItemParameterBuffer(layer, tile, item);
      },
      [&context, read_delta](const TileInfo& tile, int32_t item) {
        return std::vector<tiles::SyncFlagAccess>{ParameterReadWait(
            context.sync_flags(), {tile.y, tile.x}, item, read_delta)};
      },
      truncate_to_input);
}

// The same copy for a single item of one tile, for items that take turns in one parameter buffer.
// `previous` is the item whose operation used the buffer last, and is empty for the first one.
absl::StatusOr<tiles::SyncFlagDelta> CopyCachedWorkItemParametersInTurn(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const TileInfo& tile, int32_t item,
    const model::MemoryBufferBase& scale_bias, std::optional<int32_t> previous,
    bool truncate_to_input) {
  return LoadCachedWorkItemParameters(
      context, layer, tiles, tile, item,
      [&context, &layer](const TileInfo& at, int32_t u) {
        return CachedWorkItemParameterSource(context, layer, at, u);
      },
      scale_bias,
      [&layer](const TileInfo& at, int32_t u) {
        return WorkItemParameterBuffer(layer, at, u);
      },
      [&context, previous](const TileInfo& at, int32_t u) {
        // Both waits must hold before the buffer is overwritten. With item 1 before item 2, the
        // copy for item 2 waits on its own read counter and on the end of item 1's operation.
        std::vector<tiles::SyncFlagAccess> waits = {
            ParameterReadWait(context.sync_flags(), {at.y, at.x}, u)};
        // The tile's items share its parameter buffer: the item before
        // must have finished reading it.
        if (previous.has_value()) {
          const tiles::SyncFlagRef finished =
              OperationFinishedReference(*previous);
          // One reference goes in, so the one resolved wait is taken from the front.
          waits.push_back(context.sync_flags()
                              .Values({&finished, 1}, {at.y, at.x, u},
                                      /*check=*/true)
                              .front());
        }
        return waits;
      },
      truncate_to_input);
}

}  // namespace korvex::codegen
