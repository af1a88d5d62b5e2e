// Completion of a DMA instruction.

#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/operand_builder.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// Completes a DMA instruction whose streams and sync flags are already built. DmaTtus switches on
// the opcode, brings the streams that opcode uses to the loop count the configuration gives, and
// fills option fields mostly where they are absent, so a caller's choice stands. Opcodes 4 and 5
// first pass through NarrowWideRule, which also checks that both streams stay inside their
// memories. Stream errors come back as a status naming the side and opcode, whereas a stream out
// of reach ends in Fatal.
absl::Status StreamStatus(const absl::Status& status, const char* side,
                          int32_t opcode) {
  // A layer refusal goes back as it is, payload and all.
  if (status.ok() || IsLayerRefusal(status)) return status;
  // The new status keeps the code and extends the message, for example "too many loops: read TTU
  // for 4", but carries no payload; that is why layer refusals return earlier.
  return absl::Status(status.code(),
                      absl::StrCat(status.message(), side, opcode));
}

void CheckReach(const isa::TtuConfigProto& ttu, int64_t limit,
                const char* what) {
  if (!StreamWithinLimit(ttu, limit)) {
    Fatal(absl::StrCat("Transfer stream reaches outside its memory: ", what));
  }
}

}  // namespace

// Finds the lowest and highest address the stream can touch and compares them with 0 and an
// inclusive limit. With base 10 and loop limits 5 and -3 the span is 7 to 15, so limit 15 passes
// and 14 fails.
bool StreamWithinLimit(const isa::TtuConfigProto& ttu, int64_t limit) {
  int64_t high = ttu.base_address();
  int64_t low = ttu.base_address();
  for (const isa::TtuLoopProto& loop : ttu.loops()) {
    if (!loop.computes_address()) continue;
    // Positive and negative limits move opposite ends and never cancel, because one loop can be at
    // its far end while another is still at its start.
    if (loop.limit() > 0) high += loop.limit();
    if (loop.limit() < 0) low += loop.limit();
  }
  return high <= limit && low >= 0;
}

// Gives the last valid row, not the row count: 1024 bytes in all, with 8 cells of 4 bytes per row,
// make 32 rows and a result of 31. A partial row at the end is dropped by the division.
int64_t TensorOperandBuilder::WideMemoryRowLimit() const {
  return (int64_t{isa_.wide_memory_bytes} + isa_.extra_wide_memory_bytes) /
             (int64_t{isa_.cells_per_tile} * isa_.wide_memory_bytes_per_cell) -
         1;
}

int64_t TensorOperandBuilder::NarrowMemoryLimit(bool byte_addressed) const {
  const int64_t size = system_.configured_size;
  // The test for a positive row size comes first so that the remainder is never taken with zero.
  if (isa_.narrow_memory_row_bytes <= 0 ||
      size % isa_.narrow_memory_row_bytes != 0) {
    Fatal("Narrow memory size is not whole rows");
  }
  // For 4096 bytes in rows of 16, the last address is 4095 when counted in bytes and 255 when
  // counted in rows.
  return byte_addressed ? size - 1 : size / isa_.narrow_memory_row_bytes - 1;
}

void TensorOperandBuilder::NarrowWideRule(isa::DmaInstructionProto& dma) const {
  const isa::IsaConfig& c = isa_;
  const bool wide_form = dma.has_narrow_to_wide_wide_form();
  if (wide_form) {
    isa::DmaInstructionField15Proto& part =
        *dma.mutable_narrow_to_wide_wide_form();
    if (!part.has_block_loop_mask()) part.set_block_loop_mask(0);
    if (!part.has_default_block_value()) {
      part.set_default_block_value(c.cells_per_tile);
    }
    // Must follow the default block value, which it copies: a given default of 5 yields 5 here,
    // and with neither set both become cells_per_tile.
    if (!part.has_last_block_value()) {
      part.set_last_block_value(part.default_block_value());
    }
    PadUnitSelectList(*part.mutable_bank_mask());
    if (c.narrow_to_wide_option && !part.has_option_part()) {
      part.mutable_option_part()->set_enabled(false);
      part.mutable_option_part()->set_value(0);
    }
  } else {
    isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
    if (!part.has_narrow_inner_loop_index()) {
      part.set_narrow_inner_loop_index(false);
    }
    if (!part.has_narrow_second_mode()) part.set_narrow_second_mode(false);
    if (c.narrow_wide_parallelism > 1 && !part.has_rows_per_access()) {
      part.set_rows_per_access(1);
    }
    PadUnitSelectList(*part.mutable_bank_mask());
    if (c.narrow_to_wide_option && !part.has_option_part()) {
      part.mutable_option_part()->set_enabled(false);
      part.mutable_option_part()->set_value(0);
    }
  }

  const int64_t wide_limit = WideMemoryRowLimit();
  // The wide form counts narrow addresses in bytes and the other form in rows, so the limit must
  // be in the same unit as the stream's addresses.
  const int64_t narrow_limit = NarrowMemoryLimit(wide_form);
  // Opcode 4 reads narrow memory and writes wide; otherwise the two limits change sides.
  const bool to_wide = dma.dma_opcode() == 4;
  CheckReach(dma.read(), to_wide ? narrow_limit : wide_limit, "read");
  CheckReach(dma.write(), to_wide ? wide_limit : narrow_limit, "write");
}

// Returns at the first stream error, leaving whatever was completed before it in place, so the
// instruction is only finished when the result is OK.
absl::Status TensorOperandBuilder::DmaTtus(
    isa::DmaInstructionProto& dma) const {
  const isa::IsaConfig& c = isa_;
  const int32_t opcode = dma.dma_opcode();
  // mutable_read() would create a missing stream, so the cases below test has_read() before
  // calling this; the same holds for write.
  auto read = [&](int32_t loops, int32_t producers, bool part14) {
    return StreamStatus(
        TtuForLoopsDefault(*dma.mutable_read(), loops, producers, part14),
        ": read TTU for ", opcode);
  };
  auto write = [&](int32_t loops, int32_t producers, bool part14) {
    return StreamStatus(
        TtuForLoopsDefault(*dma.mutable_write(), loops, producers, part14),
        ": write TTU for ", opcode);
  };

  switch (opcode) {
    case 0: {
      // A mesh stream's encoding holds a block range only when one is
      // given, and its decoding none: a given one is completed, none is
      // added.
      if (dma.has_read()) {
        KORVEX_RETURN_IF_ERROR(read(c.mesh_dma_loop_count, 1, false));
        if (c.dma_byte_string_check) {
          KORVEX_RETURN_IF_ERROR(
              StreamStatus(CompleteBlockRange(*dma.mutable_read()),
                           ": read TTU for ", opcode));
        }
      }
      if (dma.has_write()) {
        KORVEX_RETURN_IF_ERROR(write(c.mesh_dma_loop_count, 1, false));
        if (c.dma_byte_string_check) {
          KORVEX_RETURN_IF_ERROR(
              StreamStatus(CompleteBlockRange(*dma.mutable_write()),
                           ": write TTU for ", opcode));
        }
      }
      isa::DmaInstructionField10Proto& mesh = *dma.mutable_mesh();
      if (!mesh.has_has_byte_list()) {
        mesh.set_has_byte_list(false);
        mesh.set_byte_list_value(0);
      }
      if (c.tile_mesh && !mesh.has_forward()) mesh.set_forward(false);
      if (c.dma_option_125 || c.dma_option_126 || c.dma_option_127 ||
          c.dma_option_128) {
        if (!mesh.has_channel_mode()) mesh.set_channel_mode(isa::RANGE3_0);
        if (!mesh.has_channel_mode_flag()) mesh.set_channel_mode_flag(true);
      }
      break;
    }
    case 1:
      if (dma.has_read()) {
        KORVEX_RETURN_IF_ERROR(
            read(c.tile_dma_loop_count, 2, c.dma_types_1_3_kind_7));
      }
      break;
    case 2:
    case 3:
      if (dma.has_write()) {
        KORVEX_RETURN_IF_ERROR(
            write(c.tile_dma_loop_count, 1, c.dma_types_1_3_kind_7));
      }
      // Runs even without a write stream, and mutable_from_ring() creates the part if it is
      // absent.
      CompleteDmaField12(*dma.mutable_from_ring());
      break;
    case 4:
    case 5: {
      if (!dma.has_narrow_wide() && !dma.has_narrow_to_wide_wide_form()) {
        dma.mutable_narrow_wide();
      }
      NarrowWideRule(dma);
      const bool to_wide = opcode == 4;
      if (dma.has_read() && dma.read().sync_producers_size() != 0) {
        Fatal("Narrow/wide transfer read stream with sync producers");
      }
      // Both counts are taken before read() and write() get to change the streams, so the loop id
      // below reflects the loops as the caller built them.
      const int32_t read_loops = dma.read().loops_size();
      const int32_t write_loops = dma.write().loops_size();
      const bool part14 = to_wide && c.byte_narrow_addressing;
      if (dma.has_read()) {
        KORVEX_RETURN_IF_ERROR(read(
            to_wide ? c.narrow_memory_dma_loop_count : c.tile_dma_loop_count, 0,
            part14));
      }
      if (dma.has_write()) {
        KORVEX_RETURN_IF_ERROR(write(
            to_wide ? c.tile_dma_loop_count : c.narrow_memory_dma_loop_count, 1,
            part14));
      }
      // The id defaults to the loop count of the narrow side. With three read loops and two write
      // loops, opcode 4 gives 3 and opcode 5 gives 2.
      if (dma.has_narrow_wide() &&
          !dma.narrow_wide().has_wide_memory_load_store_loop_id()) {
        dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(
            to_wide ? read_loops : write_loops);
      }
      break;
    }
    case 6: {
      if (dma.has_read()) {
        KORVEX_RETURN_IF_ERROR(
            read(c.tile_dma_loop_count, 1, c.dma_type_6_flag));
      }
      if (dma.has_write()) {
        KORVEX_RETURN_IF_ERROR(
            write(c.tile_dma_loop_count, 1, c.dma_type_6_flag));
      }
      isa::DmaInstructionField14Proto& part = *dma.mutable_narrow_to_narrow();
      // Index mode 1 leaves fill absent; in other modes it becomes an explicit false.
      if (!part.has_fill() && part.index_mode() != 1) part.set_fill(false);
      if ((c.dma_option_156 || c.dma_option_157) && !part.has_index_mode()) {
        part.set_index_mode(isa::RANGE4_0);
      }
      if (c.dma_option_168 && !part.has_index_option_d()) {
        part.set_index_option_d(isa::Range8(part.two_byte_elements() ? 1 : 0));
      }
      break;
    }
    default:
      break;
  }

  if (!dma.has_dma_mode()) dma.set_dma_mode(isa::RANGE2_0);
  for (isa::SyncFlagConfigProto& sync : *dma.mutable_read_sync_flags()) {
    MultiUnitSyncFlagDefaults(sync);
    // Read flags get side 0 and write flags side 1, unless BuildSide already stored one. Opcode 6
    // keeps an unset side unset.
    if (opcode != 6 && !sync.has_stream_side()) sync.set_stream_side(0);
  }
  for (isa::SyncFlagConfigProto& sync : *dma.mutable_write_sync_flags()) {
    MultiUnitSyncFlagDefaults(sync);
    if (opcode != 6 && !sync.has_stream_side()) sync.set_stream_side(1);
  }
  return absl::OkStatus();
}

}  // namespace korvex::emit
