/*
 * Emits the instructions that move parameters in both directions: host blocks into the chip by
 * DMA, and scalar-core rows out to the host. The layer path turns a layer into a size and an
 * offset, then hands both to the general DMA emitter, which adds the offset to the parameter base
 * registers. The model path checks its byte count, then builds one transfer whose start row and
 * wait come from the context's global counters. All of them append to the context's current
 * program.
 */
#include "codegen/transfers/parameter_dma.h"

#include <algorithm>
#include <cstdlib>

#include "codegen/core/programs.h"
#include "loops/nests/loop_nest.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// The direction of a DMA from the parameter area into the chip.
constexpr int32_t kParameterAreaToChip = 2;
// Global counters of the scalar core's parameter memory: rows filled, and
// rows sent on.
constexpr int32_t kRowsFilled = 1;
constexpr int32_t kRowsSent = 3;

}  // namespace

absl::Status EmitLayerParameterDma(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerParameterBytes& parameter_bytes) {
  // Only read here: this function does not mark the layer itself, so a second call emits a second
  // DMA of the same block.
  if (context.parameter_stream_names().dma_done().contains(layer.name())) {
    return CompilerInternalError();
  }
  // Asked before the offset, so a failing size reserves no block in the name table.
  KORVEX_ASSIGN_OR_RETURN(const int32_t size, parameter_bytes(layer));
  const std::string variant = tiles::ParameterVariantName(
      layer, context.config(), context.compiler_options(),
      context.compile_target());
  // With sizes 64 for one variant and then 32 for another, the offsets are 0 and 64.
  const int64_t offset = context.parameter_stream_names().Offset(variant, size);
  return EmitParameterDma(context, layer.name(), offset, size);
}

absl::Status EmitParameterDma(ModelCodeGenerator& context,
                              const std::string& name, int64_t offset,
                              int32_t size) {
  // Returning before the allocation leaves the register allocator unchanged.
  if (size <= 0) return CompilerInternalError();
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      name + "::parameter::dma", address, context.parameter_registers(),
      static_cast<uint64_t>(offset), program));
  KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->Dma(
      name + "::parameter", kParameterAreaToChip, address, size, program));
  FreeRegisterPair(context.register_allocator(), address);
  return absl::OkStatus();
}

absl::Status EmitModelParameterTransfer(ModelCodeGenerator& context,
                                        int32_t bytes) {
  const tiles::SyncFlags& flags = context.sync_flags();
  const std::vector<uint32_t>& counters = flags.global_counters();
  KORVEX_CHECK(counters.at(kRowsFilled) == counters.at(kRowsSent));
  const int32_t row_bytes = context.parameter_row_bytes();
  // The sign test comes first, so the remainder never divides by zero.
  KORVEX_CHECK(row_bytes > 0 && bytes % row_bytes == 0);
  const int64_t rows = bytes / row_bytes;
  const int64_t limit = flags.global_half_mask();
  const int64_t ahead = std::min<int64_t>(
      {context.config().scalar_core().parameter_memory_rows(), rows, limit});
  KORVEX_CHECK(std::llabs(1 - ahead) <= limit);

  model::ScalarMemoryBuffer source(0, 0);
  program::InitRowsMemoryBufferB(context.memory_geometry(),
                                 static_cast<int32_t>(counters.at(kRowsFilled)),
                                 source);
  tiles::SyncFlagAccess wait;
  wait.counter = kRowsSent;
  wait.kind = 0;
  // Counter 5 with three rows ahead gives 5 - 3 + 1 = 3. Counter 0 gives -2, which the unsigned
  // cast and the mask wrap into the counter's range.
  wait.first_value = static_cast<int32_t>(
      static_cast<uint32_t>(int64_t{counters.at(kRowsSent)} - ahead + 1) &
      flags.global_mask());
  wait.second_value = 1;
  wait.loop_attribute = tiles::kSyncProduceKind;
  return context.scalar_core_code_generator()->TransferFromBuffer(
      "model", bytes, source, tiles::kInnermostLoopPosition, {&wait, 1},
      context.current_program());
}

absl::Status EmitModelParameterDma(ModelCodeGenerator& context, int32_t bytes) {
  const int32_t row_bytes = context.parameter_row_bytes();
  // The transfer's checks would end the process on a partial row and let a count of zero through;
  // both become a status here.
  if (bytes <= 0 || row_bytes <= 0 || bytes % row_bytes != 0) {
    return CompilerInternalError();
  }
  return EmitModelParameterTransfer(context, bytes);
}

}  // namespace korvex::codegen
