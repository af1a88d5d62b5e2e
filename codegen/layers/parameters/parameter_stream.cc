/*
 * Rounds a layer's packed parameters up to whole memory rows and appends the transfer that brings
 * them into the scalar core's parameter memory. EmitLayerParameterStream settles the size and
 * leaves out the transfer for preloaded layers; EmitHostToScalarCoreParameterStream picks how far
 * the stream may run ahead, and EmitParameterRowsToScalarCore builds the wait and emits. Start row
 * and wait value are read from the global counters at the call, so emission order matters.
 */
#include "codegen/layers/parameters/parameter_stream.h"

#include <algorithm>
#include <cstdlib>

#include "codegen/core/programs.h"
#include "emit/instruction_list.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Global counters of the scalar core's parameter memory: rows filled, and
// rows sent on.
constexpr int32_t kRowsFilled = 1;
constexpr int32_t kRowsSent = 3;

}  // namespace

absl::Status EmitHostToScalarCoreParameterStream(ModelCodeGenerator& context,
                                                 int32_t bytes) {
  const int64_t memory_rows = context.memory_geometry().memory_b_rows;
  // With 2048 rows and groups of 8 tile rows this gives 2041. A memory of 2 rows would give -5,
  // which the inner max lifts to 1; the outer min then keeps the distance within the check in
  // EmitParameterRowsToScalarCore.
  const int64_t ahead = std::min<int64_t>(
      std::max<int64_t>(
          memory_rows - context.parallelism().group_tile_rows() + 1, 1),
      context.sync_flags().global_half_mask());
  return EmitParameterRowsToScalarCore(context, bytes, ahead);
}

absl::Status EmitParameterRowsToScalarCore(ModelCodeGenerator& context,
                                           int32_t bytes, int64_t ahead) {
  const tiles::SyncFlags& flags = context.sync_flags();
  const std::vector<uint32_t>& counters = flags.global_counters();
  const int64_t limit = flags.global_half_mask();
  KORVEX_CHECK(std::llabs(1 - ahead) <= limit);

  model::RowMemoryBuffer stream(0, 0);
  program::InitRowsMemoryBufferB(context.memory_geometry(),
                                 static_cast<int32_t>(counters.at(kRowsFilled)),
                                 stream);
  model::ScalarMemoryBuffer buffer(stream.row_width, stream.rows);
  buffer.byte_address = stream.byte_address;
  tiles::SyncFlagAccess wait;
  wait.counter = kRowsSent;
  wait.kind = 0;
  // The sum is taken in 64 bits because it can fall below zero: counter 5 and `ahead` 8 give -2,
  // which the cast and mask wrap into the counter's range, 65534 under a 16-bit mask.
  wait.first_value = static_cast<int32_t>(
      static_cast<uint32_t>(int64_t{counters.at(kRowsSent)} + 1 - ahead) &
      flags.global_mask());
  wait.second_value = 1;
  wait.loop_attribute = tiles::kSyncProduceKind;
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(
      context.scalar_core_code_generator()->TransferFromBuffer(
          "", bytes, buffer, tiles::kInnermostLoopPosition, {&wait, 1},
          program));
  // Must follow the error return above: only after a successful transfer is the last instruction
  // the one to tag.
  emit::SetInstructionId(1, program.back());
  return absl::OkStatus();
}

int64_t LayerPackedParameterBytes(const ModelCodeGenerator& context,
                                  const Layer& layer) {
  const tiles::LayerCompileRecord& record =
      context.compile_target().Record(layer);
  if (layer.kind() == layer_kind::kSfc) {
    KORVEX_CHECK(record.thread_parameter_layouts.has_value());
    return tiles::PackedParameterLayoutListSize(
        *record.thread_parameter_layouts);
  }
  KORVEX_CHECK(record.parameter_layout.has_value());
  return record.parameter_layout->Size();
}

absl::StatusOr<int32_t> EmitLayerParameterStream(ModelCodeGenerator& context,
                                                 const Layer& layer) {
  const int64_t granularity = context.parameter_row_bytes();
  KORVEX_CHECK(granularity > 0);
  // With 64-byte rows, 100 packed bytes take 2 rows, so 128 bytes are streamed.
  const int64_t rows = model::CeilDivide<int64_t>(
      LayerPackedParameterBytes(context, layer), granularity);
  // Tested before the preload lookup, so a preloaded layer without parameter bytes fails too.
  if (rows <= 0) return CompilerInternalError();
  const int32_t bytes = static_cast<int32_t>(rows * granularity);
  if (context.preloaded_layer_names().count(layer.name()) == 0) {
    KORVEX_RETURN_IF_ERROR(EmitHostToScalarCoreParameterStream(context, bytes));
  }
  return bytes;
}

}  // namespace korvex::codegen
