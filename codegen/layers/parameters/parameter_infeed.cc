/*
 * Emits the infeeds that stream a layer's packed parameters to its tiles, and the DMAs that supply
 * them block by block. An infeed takes its start row from a counter in the context, walks the rows
 * with a loop nest and then moves the counter on, so the next layer starts where this one ended.
 * The order matters: waits and start row are read first, then come the multi-infeed sync, the
 * infeed and the advance. Blockwise infeeds leave the advance out, and EmitBlockwiseParameterDma
 * counts the rows for them.
 */
#include "codegen/layers/parameters/parameter_infeed.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "emit/hib_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/unsigned_code_generator.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/index_range.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// The direction of a DMA from the parameter area into the chip.
constexpr int32_t kParameterAreaToChip = 2;

// Global counters of the parameter stream.
constexpr int32_t kRowCounter = 1;
// Advanced by AdvanceRows in step with counter 1 and by the same amount; none of the waits built
// here name it.
constexpr int32_t kRowFollower = 3;
constexpr int32_t kSpaceCounter = 5;
// The scalar core's count of the ring tokens of channel 1.
constexpr int32_t kChannelOneTokens = 6;

// Cuts a running count down to the bits the counters hold, so a wait compares equal after a wrap:
// with a mask of 255, 250 + 10 becomes 4. The cast to unsigned comes first so that the mask works
// on plain bits.
int32_t Masked(const ModelCodeGenerator& context, int64_t value) {
  return static_cast<int32_t>(static_cast<uint64_t>(value) &
                              context.sync_flags().global_mask());
}

// The mirror's value without the mask. It serves as the start row of an infeed as it stands, while
// values meant for a wait go through Masked.
int64_t Global(const ModelCodeGenerator& context, int32_t counter) {
  return context.sync_flags().global_counters().at(counter);
}

// `value` is what the wait asks for first, and `second` is how much that grows each time the point
// named by `loop_attribute` comes round. A `second` of 0 leaves the wait at one fixed value.
SyncFlagAccess GlobalWait(int32_t counter, int32_t value, int32_t second,
                          int32_t loop_attribute) {
  SyncFlagAccess access;
  access.counter = counter;
  access.kind = 0;
  access.first_value = value;
  access.second_value = second;
  access.loop_attribute = loop_attribute;
  return access;
}

// Waits until the rows `step` ahead are filled, and for the space; both
// tied to the nest's sync point (the space wait advances by nothing, so it
// holds once).
std::vector<SyncFlagAccess> RowAndSpaceWaits(const ModelCodeGenerator& context,
                                             int32_t step) {
  // With counter 1 at 10 and a step of 3, the first wait is for 13, the next for 16. Both start
  // values are read from the mirror here, so the call has to come before the counters advance.
  return {
      GlobalWait(kRowCounter,
                 Masked(context, Global(context, kRowCounter) + step), step,
                 tiles::kSyncProduceKind),
      GlobalWait(kSpaceCounter, Masked(context, Global(context, kSpaceCounter)),
                 0, tiles::kSyncProduceKind)};
}

emit::TensorMovementCodeGenerator& Movement(ModelCodeGenerator& context) {
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  return *movement;
}

// On chips with the tile mesh the sends of rows cached for channel 1 share
// virtual channels with the stream, which waits only on counter 5: a token
// holds the stream until the scalar core has counted their tokens too (the
// infeed has no room for a third wait).
absl::Status WaitForChannelOneSends(ModelCodeGenerator& context) {
  if (!context.config().interconnect().mesh_enabled()) return absl::OkStatus();
  const int32_t sent = Masked(context, Global(context, kChannelOneTokens));
  if (sent == 0) return absl::OkStatus();
  return EmitGlobalSyncTokenWaits(
      context,
      {GlobalWait(kChannelOneTokens, sent, 0, tiles::kOutsideLoopPosition)});
}

absl::Status Infeed(ModelCodeGenerator& context, const Layer& layer,
                    const tiles::LoopNest& nest, const emit::TileSet& tiles,
                    int32_t repeat, const std::vector<SyncFlagAccess>& waits) {
  // The token must precede the infeed in the program, since it can only hold back what follows it.
  KORVEX_RETURN_IF_ERROR(WaitForChannelOneSends(context));
  return Movement(context).EmitParameterInfeed(
      layer.name(), nest, tiles, 0, repeat, waits, context.current_program());
}

void AdvanceRows(ModelCodeGenerator& context, int64_t rows) {
  context.sync_flags().AdvanceGlobal(kRowCounter, static_cast<int32_t>(rows));
  context.sync_flags().AdvanceGlobal(kRowFollower, static_cast<int32_t>(rows));
  // While counting is enabled the cursor follows too, so a later InfeedParametersFromCursor starts
  // after these rows.
  if (context.counting_enabled()) context.counted_increments() += rows;
}

}  // namespace

// Goes before each infeed of this layer. The emitter's status is reduced to ok or not, so its own
// message does not reach the caller.
absl::Status PrepareInfeed(ModelCodeGenerator& context, const Layer& layer) {
  return OkOrInternalError(
      Movement(context)
          .EmitMultiInfeedSync(layer.name(), context.current_program())
          .ok());
}

absl::Status AdvanceMultiInfeed(ModelCodeGenerator& context, const Layer& layer,
                                int64_t rows) {
  return OkOrInternalError(
      Movement(context)
          .EmitMultiInfeedSyncForTiles(layer.name(), static_cast<int32_t>(rows),
                                       context.current_program())
          .ok());
}

// The reference points into the layer's compile record and is valid only as long as that record.
// Asking for a layer without a packed layout is fatal.
const tiles::PackedParameterLayout& LayerParameterLayout(
    const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::LayerCompileRecord& record =
      context.compile_target().Record(layer);
  KORVEX_CHECK(record.parameter_layout.has_value());
  return *record.parameter_layout;
}

// A partly filled last row counts as a full one: 1000 bytes in rows of 64 take 16 rows.
int32_t LayerParameterRows(const ModelCodeGenerator& context,
                           const Layer& layer) {
  return static_cast<int32_t>(
      tiles::CeilDivide(LayerParameterLayout(context, layer).Size(),
                        context.parameter_row_bytes()));
}

// A count equal to the mask still fits. With a mask of 255, 255 rows are accepted, while 256 would
// read as 0 once masked.
bool ParameterStreamFitsTheCounters(const ModelCodeGenerator& context,
                                    int64_t rows) {
  return rows <= int64_t{context.sync_flags().global_mask()};
}

int32_t ParameterChunkBytes(const ModelCodeGenerator& context,
                            const Layer& layer) {
  return tiles::CachedFillStep(
      layer, context.compile_target(), HasCachingEntry(context, layer),
      tiles::SingleParameterLoad(context.compile_target(), layer),
      LayerParameterLayout(context, layer));
}

// Moves the nest's sync point; the old mark is cleared first so that only one remains. Loops are
// counted from the inside, so loop 0 is the innermost and nest.size() means outside all of them.
// Positions 2 to 7 are looked up by attribute, position 3 as kPosition2Kind + 1. A position that
// finds no loop, or any other value, ends up outside.
void MarkSyncProduceAt(tiles::LoopNest& nest, int position) {
  nest.ClearAttribute(tiles::kSyncProduceKind);
  int loop = nest.size();
  if (position == tiles::kInnermostLoopPosition) {
    loop = nest.size() > 0 ? 0 : nest.size();
  } else if (position >= 2 && position <= 7) {
    loop = nest.FindAttributeLoop(tiles::kPosition2Kind + position - 2)
               .value_or(nest.size());
  }
  nest.MarkPosition(loop, tiles::kSyncProduceKind);
}

absl::Status InfeedParametersFromCursor(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const emit::TileSet& tiles) {
  // The cursor in counted_increments gives the start row, so it must be in use.
  KORVEX_CHECK(context.counting_enabled());
  const int32_t rows = LayerParameterRows(context, layer);
  model::RowMemoryBuffer buffer(0, 0);
  program::InitRowsMemoryBufferB(
      context.memory_geometry(),
      static_cast<int32_t>(context.counted_increments()), buffer);
  const tiles::ParameterLoopNest nest(
      buffer, LayerParameterLayout(context, layer),
      ParameterChunkBytes(context, layer), false);
  KORVEX_RETURN_IF_ERROR(PrepareInfeed(context, layer));
  // No waits are attached here, unlike the other two infeeds, and the cursor moves by the layer's
  // rounded-up row count without going through AdvanceRows.
  KORVEX_RETURN_IF_ERROR(Infeed(context, layer, nest, tiles, 1, {}));
  context.counted_increments() += rows;
  return absl::OkStatus();
}

absl::Status InfeedParametersWhole(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const emit::TileSet& tiles) {
  // The step of the row wait has to fit in half the counter's range; the step is 1 here, so a half
  // mask of 1 is enough.
  KORVEX_CHECK(context.sync_flags().global_half_mask() >= 1);
  // Built before AdvanceRows below. Taken afterwards, the row wait would ask for rows beyond this
  // layer's.
  const std::vector<SyncFlagAccess> waits = RowAndSpaceWaits(context, 1);
  model::RowMemoryBuffer buffer(0, 0);
  program::InitRowsMemoryBufferB(
      context.memory_geometry(),
      static_cast<int32_t>(Global(context, kRowCounter)), buffer);
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  nest.AddDoubleBufferLoop(buffer, LayerParameterLayout(context, layer).Size(),
                           ParameterChunkBytes(context, layer));
  MarkSyncProduceAt(nest, tiles::kInnermostLoopPosition);
  // The counters advance by the nest's own count of steps, taken after the sync point is placed,
  // so that waits and counters speak of the same steps.
  const int64_t steps = nest.IterationsFromAttribute10();
  KORVEX_RETURN_IF_ERROR(PrepareInfeed(context, layer));
  KORVEX_RETURN_IF_ERROR(Infeed(context, layer, nest, tiles, 1, waits));
  AdvanceRows(context, steps);
  return AdvanceMultiInfeed(context, layer, steps);
}

absl::Status InfeedParametersByZInBlock(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const emit::TileSet& tiles) {
  KORVEX_CHECK(!context.counting_enabled());
  const tiles::ModelCompileState& state = context.compile_target();
  const int32_t repeat = tiles::DecisionRepeatCount(state, layer);
  KORVEX_CHECK(repeat != 1);
  KORVEX_CHECK(model::RangeSize(layer.InputShape(0).z) >
               state.ValueForLayer(layer));
  const tiles::PackedParameterLayout& layout =
      LayerParameterLayout(context, layer);
  const int32_t rows = LayerParameterRows(context, layer);
  const int32_t blocks = layout.NumZOutBlocks();
  const bool blockwise = tiles::DecisionBlockwiseFlag(state, layer);
  int32_t step = 1;
  int32_t attribute = tiles::kInnermostLoopPosition;
  // Blockwise, each innermost step waits for one more row. Otherwise one step covers a whole z-out
  // block and the sync point moves to the loop of position 3: 24 rows in 4 blocks give a step of
  // 6. The rows must divide evenly by the blocks.
  if (!blockwise) {
    step = tiles::ExactPositiveDivide(rows, blocks);
    attribute = 3;
  }
  KORVEX_CHECK(static_cast<int64_t>(std::abs(step)) <=
               int64_t{context.sync_flags().global_half_mask()});
  const std::vector<SyncFlagAccess> waits = RowAndSpaceWaits(context, step);
  model::RowMemoryBuffer buffer(0, 0);
  program::InitRowsMemoryBufferB(
      context.memory_geometry(),
      static_cast<int32_t>(Global(context, kRowCounter)), buffer);
  tiles::ParameterLoopNest nest(buffer, layout,
                                ParameterChunkBytes(context, layer), blockwise);
  MarkSyncProduceAt(nest, attribute);
  int64_t steps = nest.IterationsFromAttribute10();
  KORVEX_RETURN_IF_ERROR(PrepareInfeed(context, layer));
  // The repeat argument is the step worked out above, not the repeat count of the layer's
  // decision, which is only checked here.
  KORVEX_RETURN_IF_ERROR(Infeed(context, layer, nest, tiles, step, waits));
  if (blockwise) return absl::OkStatus();
  // Turns sync steps back into rows: 4 steps of 6 rows advance the counters by 24.
  steps *= step;
  AdvanceRows(context, steps);
  return AdvanceMultiInfeed(context, layer, steps);
}

absl::Status EmitBlockwiseParameterDma(ModelCodeGenerator& context,
                                       const Layer& layer) {
  // Stays 0 when the layer's DMA is already done; the advance at the end still runs, but by no
  // rows.
  int64_t rows = 0;
  if (!context.parameter_stream_names().dma_done().contains(layer.name())) {
    const tiles::ModelCompileState& state = context.compile_target();
    const tiles::PackedParameterLayout& layout =
        LayerParameterLayout(context, layer);
    const int32_t repeat = tiles::DecisionRepeatCount(state, layer);
    const int32_t row_bytes = context.parameter_row_bytes();
    // The whole layout once, plus NumRows() bytes for each further repeat. With a size of 1024, 64
    // rows and 4 repeats that is 1024 + 3 * 64 = 1216 bytes, or 19 parameter rows of 64. The check
    // below keeps the row count exact and the total within 32 bits.
    const int64_t total =
        int64_t{layout.Size()} + int64_t{repeat - 1} * layout.NumRows();
    KORVEX_CHECK(total <= INT32_MAX && total % row_bytes == 0);
    if (!context.parameter_stream_names().transfer_done().contains(
            layer.name())) {
      KORVEX_RETURN_IF_ERROR(EmitHostToScalarCoreParameterStream(
          context, static_cast<int32_t>(total)));
    }
    rows = total / row_bytes;
    CountTransferIncrements(context, static_cast<int32_t>(rows));

    const int32_t stream_bytes =
        static_cast<int32_t>(tiles::RoundUp(layout.Size(), row_bytes));
    const int64_t offset = context.parameter_stream_names().Offset(
        tiles::ParameterVariantName(layer, context.config(),
                                    context.compiler_options(), state),
        stream_bytes);
    const int32_t blocks = layout.NumZOutBlocks();
    const int32_t block_bytes =
        tiles::ExactPositiveDivide(stream_bytes, blocks);
    const int32_t block_rows =
        tiles::ExactPositiveDivide(layout.NumRows(), blocks);
    const std::string name = layer.name();
    Program& program = context.current_program();
    // Each block is sent whole once, then its last block_rows bytes are sent repeat - 1 more
    // times. In the example above, 2 blocks give 512 + 3 * 32 = 608 bytes each, which adds up to
    // the 1216 counted.
    for (int32_t b = 0; b < blocks; ++b) {
      const RegisterPair address =
          AllocateRegisterPair(context.register_allocator());
      KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
          name + "::parameter::dma", address, context.parameter_registers(),
          static_cast<uint64_t>(offset + int64_t{b} * block_bytes), program));
      KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->Dma(
          name + "::parameter", kParameterAreaToChip, address, block_bytes,
          program));
      // Moves the address from the block's start to its tail, in the example by 512 - 32 = 480
      // bytes. It must follow the first DMA, which reads from the start.
      KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
          name + "::parameter::dma", address, address,
          static_cast<uint64_t>(block_bytes - block_rows), program));
      // The loop body is built apart because the loop instruction goes in front of it and needs
      // its length in instructions.
      Program repeated;
      KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->Dma(
          name + "::parameter", kParameterAreaToChip, address, block_rows,
          repeated));
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().LoopInstruction(
          "", repeat - 1, static_cast<int32_t>(repeated.size()),
          program.emplace_back()));
      program.insert(program.end(), repeated.begin(), repeated.end());
      // The pair is given back after each block, so the number of blocks does not raise the
      // registers in use.
      FreeRegisterPair(context.register_allocator(), address);
    }
  }
  return AdvanceMultiInfeed(context, layer, rows);
}

}  // namespace korvex::codegen
