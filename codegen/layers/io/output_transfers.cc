/*
 * Emits the programs that carry a layer's result from the tiles' narrow or wide memory to its
 * off-chip output area. EmitShardBatchTransfers is the way in: it sets the loop offset register,
 * lets OutputUsesAlignedRelayout choose the direct or the staged road, and closes with a barrier.
 * Both roads build the address in a register pair of their own, hand the moves to the tensor
 * movement generator and apply the gathered sync flag changes at the end. Neighbouring shards meet
 * through scalar memory buffers named after the byte offset they share. EmitOutputPaddingTransfer
 * stands apart and sends one scalar buffer.
 */
#include "codegen/layers/io/output_transfers.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/sync/sync_flag_access.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using emit::RecordView;
using model::Extent;

// Address tables: the model's outputs, and the scratch region's base.
constexpr int32_t kOutputTable = 3;
// This kind bypasses the lookup by output name and takes the context's one scratch register pair.
constexpr int32_t kScratchTable = 4;
// The per-tile flag the way out counts the halves it has sent on, and the
// loop of a double-buffer nest that steps from half to half.
constexpr int32_t kSentHalves = 16;
constexpr int32_t kDoubleBufferLoop = 2;

// Passed to EmitUnicast where a send hook is expected: it leaves the instruction as it is and adds
// none.
absl::Status NoSendHook(const model::MemoryBuffer&, const TileInfo&,
                        isa::InstructionProto&,
                        std::vector<isa::InstructionProto>&) {
  return absl::OkStatus();
}

// A tile's first wide "partial_sum" buffer as the whole wide rows it
// takes; no rows on a tile that holds no output.
model::MemoryBuffer PartialSumRows(const TileInfo& tile) {
  const model::TensorMemoryBuffer& sums =
      WideBuffer(tile, WideMemoryBufferKind::kPartialSum);
  model::TensorLayout rows;
  // One flat run of bytes, with inclusive bounds: two rows of 256 bytes give 0 to 511. The other
  // dimensions hold a single position, so the volume equals the byte count.
  rows.box = {{0, sums.RequiredRows() * sums.row_width - 1},
              {0, 0},
              {0, 0},
              {0, 0},
              {0, 0}};
  model::MemoryBuffer view(sums.row_width, 0, rows);
  // The start row becomes a byte address: row 8 of 256-byte rows is byte 2048.
  view.byte_address = sums.StartRow() * sums.row_width;
  // The narrow output buffer decides whether the tile takes part, since a tile can have a
  // partial-sum buffer and still hold no output.
  if (tile.output_buffer.slice().box.empty()) view.SetSlice({});
  return view;
}

emit::TensorMovementCodeGenerator& Movement(ModelCodeGenerator& context) {
  KORVEX_CHECK(context.tensor_movement_code_generator() != nullptr);
  return *context.tensor_movement_code_generator();
}

// The register pair of the table entry for `name` and batch `index`.
RegisterPair LookupName(ModelCodeGenerator& context, int32_t kind,
                        const std::string& name, int32_t index) {
  // Name and batch index play no part here, so all groups start from the same scratch base. The
  // registers must have been set before, or the check is fatal.
  if (kind == kScratchTable) {
    KORVEX_CHECK(context.scratch_registers().has_value());
    return *context.scratch_registers();
  }
  const auto found = context.output_registers().find(name);
  // An unknown name or a batch index outside the registered pairs is fatal, so the indexing below
  // stays in range.
  KORVEX_CHECK(found != context.output_registers().end() && index >= 0 &&
               index < static_cast<int32_t>(found->second.size()));
  return found->second[index];
}

int64_t SliceBytes(const TileInfo& tile) {
  const model::TensorBox& box = tile.output_buffer.slice().box;
  return model::Volume(box) * tile.output_buffer.element_bytes;
}

// The tile's piece reaches the output's last y, x and z.
bool HoldsTheLastPosition(const Layer& layer, const TileInfo& tile) {
  // Box bounds are inclusive, hence the + 1: in an output of 7 rows a piece whose last y is 6
  // reaches the end. The comparison is >= because a piece may run past the output's size.
  const model::TensorBox& box = tile.output_buffer.slice().box;
  const model::Region& output = layer.output_region();
  return box.y.last + 1 >= model::RangeSize(output.y) &&
         box.x.last + 1 >= model::RangeSize(output.x) &&
         box.z.last + 1 >= model::RangeSize(output.z);
}

// The band of an OUTPUT_SHARD reaches the output's last row.
bool IsLastShard(const Layer& layer) {
  // A layer of another kind yields false even though it may write the whole output; callers that
  // care test the kind as well. For a shard, begin 4 plus 3 rows equals a y size of 7, so it is
  // the last.
  if (layer.kind() != k::kOutputShard) return false;
  const auto& shard = layer.layer_proto().output_shard();
  return shard.sharded_y_out_begin() + shard.sharded_y_out_dim() ==
         shard.y_out_dim();
}

// The bytes of the output one pass of a loop of layers writes: the loop's
// output stride when set, else the layer's output bytes (below 2^16).
int32_t LoopPassBytes(ModelCodeGenerator& context, const Layer& layer) {
  // The callers multiply the pass number by this result, so the multiplier is checked here before
  // they use it.
  KORVEX_CHECK(context.integer_multiply_code_generator() != nullptr);
  const int32_t bytes = context.loop_output_stride().value_or(
      OutputByteSize(layer, context.config()));
  // 65535 bytes still pass; 65536 is fatal.
  KORVEX_CHECK(bytes >= 0 && bytes < (1 << 16));
  return bytes;
}

// The pair advanced by the loop's offset register, when a loop of layers
// writes the output once per pass.
absl::Status AddLoopOffset(ModelCodeGenerator& context, const std::string& name,
                           const RegisterPair& address) {
  // Without an offset register the address stays as it is. With one, the pair is both source and
  // destination, so the caller must hand in a pair it owns and not the table's.
  const std::optional<int32_t>& offset = context.loop_offset_register();
  if (!offset.has_value()) return absl::OkStatus();
  return context.unsigned_code_generator()->AddRegister(
      name, address, address, *offset, context.current_program());
}

}  // namespace

int32_t OutputAlignment(const ModelCodeGenerator& context) {
  KORVEX_CHECK(context.tensor_movement_code_generator() != nullptr);
  const int32_t alignment =
      context.tensor_movement_code_generator()->group_transfer_alignment();
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and
  // would be fatal.
  KORVEX_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0);
  return alignment;
}

// Tests the shard's bounds first, then walks the tiles row by row until one decides. With 6-byte
// rows and alignment 8, a shard starting at row 3 begins at byte 18 and is refused, since 18 % 8
// is 2; one starting at row 4 begins at byte 24 and passes.
bool OutputUsesAlignedRelayout(const ModelCodeGenerator& context,
                               const Layer& layer, const LayerTileInfo& tiles) {
  const int32_t d = OutputAlignment(context);
  if (layer.kind() == k::kOutputShard) {
    if (OutputShardByteSize(layer, std::nullopt) % d != 0) return false;
    // The last shard's end is the output's end, whatever it is.
    if (!IsLastShard(layer) &&
        OutputBytesWithShard(layer, std::nullopt) % d != 0) {
      return false;
    }
  }
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (tile.output_buffer.slice().box.empty()) continue;
      // This test must come before the size test: the piece that ends the output may have any
      // length. It also ends the walk, so tiles after it are not looked at.
      if (HoldsTheLastPosition(layer, tile)) return true;
      if (SliceBytes(tile) % d != 0) return false;
    }
  }
  // Reached when the tiles with data are all whole multiples, or when no tile holds data; then the
  // shard's bounds alone have decided.
  return true;
}

absl::Status EmitOutputRelayoutTransfers(ModelCodeGenerator& context,
                                         const std::string& output_name,
                                         int32_t table_kind, int32_t start,
                                         const LayerTileInfo& tiles,
                                         const Layer& layer) {
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  // The memory plan of the first tile says which steps the output takes.
  const TileInfo& first = tiles.rows[0][0];
  const bool merged = first.narrow_buffers.count(
                          NarrowMemoryBufferKind::kMergeOutputBuffer) > 0;
  const bool unpadded =
      first.slices.count(NarrowMemorySliceKind::kOutputNoPaddingSlice) > 0;
  const bool halves = first.narrow_buffers.count(
                          NarrowMemoryBufferKind::kOutputDoubleBuffer) > 0;
  const bool from_narrow = NeedsTensorOutput(layer);
  // Collects the flag changes of all groups. They reach the context after the loop, so an early
  // error return leaves them unapplied.
  tiles::SyncFlagDelta delta(context.config());
  // The moves read what the layers before wrote: every pipeline drains
  // first.
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(AppendPipelineFence(context, true)));
  // Rounds down to the alignment: with 8, a start of 24 stays 24 and 18 would become 16.
  const int32_t aligned_start = start - start % OutputAlignment(context);
  const std::optional<tiles::OutputShardRecord>& shard =
      context.compile_target().Record(layer).output_shard;
  // A layer without a shard record counts as not merged by sync. The value matters to the narrow
  // transfer alone; the wide one takes no such argument.
  const bool merge_by_sync = shard.has_value() && shard->merge_by_sync;
  const auto at = [&tiles](const TileCoord& t) -> const TileInfo& {
    return tiles.rows.at(t.first).at(t.second);
  };
  for (int32_t group = 0; group < context.parallelism().group_count();
       ++group) {
    // Must precede the emission below, which appends to current_program(): the group's address
    // arithmetic and transfers then land in its own program.
    AppendEmptyProgram(context);
    const RegisterPair table =
        LookupName(context, table_kind, output_name, group);
    // A fresh pair, so that the additions below leave the table's registers intact for later
    // users. It is freed at the end of each round, before the next group allocates its own.
    const RegisterPair address =
        AllocateRegisterPair(context.register_allocator());
    // With a table entry of 0x2000, a start of 24 and a loop offset of 0x100, the group's pieces
    // begin at 0x2118; a second group whose entry is 0x4000 begins at 0x4118.
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(context.unsigned_code_generator()->AddImmediate(
            output_name + "::dma", address, table,
            static_cast<uint64_t>(aligned_start), context.current_program())));
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(AddLoopOffset(context, output_name, address)));
    // Each tile's piece into its share of the output, laid out as the
    // output is.
    if (merged) {
      KORVEX_RETURN_IF_ERROR(Movement(context).EmitUnicast(
          output_name + "::relayout", tiles,
          [&](const TileCoord& t) { return at(t).output_buffer; },
          [&](const TileCoord& t) {
            return NarrowBuffer(at(t),
                                NarrowMemoryBufferKind::kMergeOutputBuffer);
          },
          NoSendHook, context.current_program()));
      KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
    }
    // What leaves a tile: its share, without the z padding when the plan
    // keeps a slice of the unpadded part.
    const RecordView piece = [merged, unpadded](const TileInfo& tile) {
      // A copy, so that changing its slice below leaves the tile's memory plan as it was.
      model::MemoryBuffer out =
          merged
              ? NarrowBuffer(tile, NarrowMemoryBufferKind::kMergeOutputBuffer)
              : tile.output_buffer;
      if (unpadded) {
        const auto box =
            tile.slices.find(NarrowMemorySliceKind::kOutputNoPaddingSlice);
        // The first tile alone decided that slices are in use, so a tile without one breaks the
        // plan and is fatal.
        KORVEX_CHECK(box != tile.slices.end());
        model::TensorLayout slice;
        slice.box = box->second;
        out.SetSlice(slice);
      }
      return out;
    };
    // The unpadded share through the halves of the output double buffer,
    // each refilled once the way out has sent it (flag 16, one behind);
    // the copies serve every group alike.
    if (halves && group == 0) {
      NarrowToNarrowCodeGeneratorInterface* copies =
          context.narrow_to_narrow_code_generator();
      KORVEX_CHECK(copies != nullptr);
      const tiles::SyncFlagRef sent{kSentHalves, std::nullopt, -1, 1,
                                    kDoubleBufferLoop};
      KORVEX_ASSIGN_OR_RETURN(
          const tiles::SyncFlagDelta copied,
          copies->CopyToDoubleBuffer(
              output_name + "::relayout::remove_z_padding",
              [&](const TileCoord& t) { return piece(at(t)); },
              [&](const TileCoord& t) {
                return NarrowBuffer(
                    at(t), NarrowMemoryBufferKind::kOutputDoubleBuffer);
              },
              0, {}, {&sent, 1}, context.current_program()));
      delta.Add(copied);
    }
    // The road follows where the layer leaves its result: narrow pieces go through the view built
    // above, wide ones through PartialSumRows, which ignores the merge and padding choices.
    absl::StatusOr<tiles::SyncFlagDelta> moved =
        from_narrow ? Movement(context).EmitGroupNarrowToHost(
                          output_name, tiles, group, piece, address,
                          merge_by_sync, context.current_program())
                    : Movement(context).EmitGroupWideToHost(
                          output_name, tiles, group, PartialSumRows, address,
                          context.current_program());
    if (!moved.ok()) return moved.status();
    delta.Add(*moved);
    FreeRegisterPair(context.register_allocator(), address);
  }
  // Later layers count their flag waits from these values, so they must match the signals the
  // emitted transfers send.
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

// The offset is the byte where two shards meet, so one shard's end and the next one's start build
// the same name: output "whole", byte 12 and batch 0 give whole_shard_12_batch_0.
std::string ShardStagingName(const std::string& output_name, int32_t offset,
                             int32_t batch) {
  return absl::StrFormat("%s_shard_%d_batch_%d", output_name, offset, batch);
}

// The order of reservations matters: the shared ends come first, because the layer's own buffer
// then takes the free rows that are left. The programs are emitted after that, one per group, with
// the ends described as prefix, suffix and captures.
absl::Status EmitStagedShardTransfers(ModelCodeGenerator& context,
                                      const std::string& output_name,
                                      int32_t table_kind,
                                      const LayerTileInfo& tiles,
                                      const Layer& layer) {
  const bool from_narrow = NeedsTensorOutput(layer);
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  const int32_t row = memory.row_width();
  const int32_t d = OutputAlignment(context);
  const int32_t groups = context.parallelism().group_count();
  const bool shard = layer.kind() == k::kOutputShard;
  const int32_t start = OutputShardByteSize(layer, std::nullopt);
  const int32_t end = OutputBytesWithShard(layer, std::nullopt);
  // The bytes between the aligned boundary below the shard and its start: a start of 12 with
  // alignment 8 gives 4.
  const int32_t head = start % d;
  const bool last = IsLastShard(layer);
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));

  // The unaligned ends of a shard, staged under names its neighbour finds.
  std::vector<std::optional<model::ScalarMemoryBuffer>> trailing(groups);
  std::vector<std::optional<model::ScalarMemoryBuffer>> leading(groups);
  // Reserves one buffer per batch index and records it in `staged`. An entry stays empty when
  // nothing was reserved for it, which later means there is nothing to capture.
  const auto stage =
      [&](int32_t offset, int32_t bytes,
          std::vector<std::optional<model::ScalarMemoryBuffer>>& staged)
      -> absl::Status {
    const int32_t rows = ExactDivide(bytes, row);
    for (int32_t i = 0; i < groups; ++i) {
      const std::string name = ShardStagingName(output_name, offset, i);
      // Finding the name means the neighbouring shard has staged this meeting point already. The
      // loop stops instead of skipping on, as a shard stages its batch indices together.
      if (memory.Contains(name)) break;
      KORVEX_ASSIGN_OR_RETURN(staged[i],
                              memory.AllocateIn(name, rows, emit::kTopPool));
    }
    return absl::OkStatus();
  };
  // Holds the bytes from the last aligned boundary up to the end: for an end at 12 and alignment
  // 8, the 4 bytes from 8 to 12. The last shard has no successor to finish that block, so it
  // stages none.
  if (shard && end % d != 0 && !last) {
    KORVEX_RETURN_IF_ERROR(stage(end, end % d, trailing));
  }
  // Holds the bytes from the start up to the next boundary: for a start at 12, the 4 bytes from 12
  // to 16. If the shard before has staged under this name, nothing new is reserved.
  if (shard && head != 0) {
    KORVEX_RETURN_IF_ERROR(stage(start, d - head, leading));
  }
  // The staging takes what is free, but for the words asked for the scalar
  // trace buffer, which must lie between the pools.
  const int32_t trace_rows =
      std::max(0, context.compiler_options().scalar_trace_words());
  KORVEX_ASSIGN_OR_RETURN(
      const model::ScalarMemoryBuffer main,
      memory.AllocateKind(layer, memory.AlignedFreeRows(trace_rows),
                          emit::kTopPool, emit::ScalarBufferKind::kRemaining));

  tiles::SyncFlagDelta delta(context.config());
  for (int32_t i = 0; i < groups; ++i) {
    AppendEmptyProgram(context);
    emit::ShardDescription description;
    const std::string head_name = ShardStagingName(output_name, start, i);
    const std::string tail_name = ShardStagingName(output_name, end, i);
    // The transfer has to begin on an aligned boundary, so the bytes before the shard's start go
    // out with it. A shard starting at 12 finds the 4 bytes its neighbour staged and sends bytes 8
    // to 12 ahead of its own.
    if (shard && head != 0 && memory.Contains(head_name)) {
      description.prefix = memory.Find(head_name);
    } else if (head != 0) {
      // No shared buffer applies here, so the prefix is described within the layer's own staging
      // buffer. It is counted in rows, hence the head must be a whole number of them.
      KORVEX_CHECK(head % row == 0);
      description.prefix = model::InitPartialMemoryBuffer(main, head / row, 1);
    }
    if (memory.Contains(tail_name) && trailing[i].has_value()) {
      description.suffix = memory.Find(tail_name);
    }
    // The lambda and the function have different types; wrapping both in RecordView gives the
    // conditional its common type.
    description.source = from_narrow ? RecordView([](const TileInfo& tile) {
      return tile.output_buffer;
    })
                                     : RecordView(PartialSumRows);
    description.staging = main;
    description.tail_capture = trailing[i];
    description.head_capture = leading[i];
    const RegisterPair table = LookupName(context, table_kind, output_name, i);
    description.host_address =
        AllocateRegisterPair(context.register_allocator());
    // Subtracting the head lands on the aligned boundary: start 12 less 4 is 8, so a table entry
    // of 0x2000 gives 0x2008.
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(context.unsigned_code_generator()->AddImmediate(
            layer.name() + "::dma", description.host_address, table,
            static_cast<uint64_t>(start - head), context.current_program())));
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        AddLoopOffset(context, layer.name(), description.host_address)));
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta moved,
                            from_narrow
                                ? Movement(context).EmitShardNarrowToHost(
                                      layer.name(), tiles, i, description,
                                      context.current_program())
                                : Movement(context).EmitShardWideToHost(
                                      layer.name(), tiles, i, description,
                                      context.current_program()));
    delta.Add(moved);
    FreeRegisterPair(context.register_allocator(), description.host_address);
    // The shared staging buffers live until the output's last shard.
    if (last) {
      // The checks are needed because an aligned bound never had a buffer staged under its name.
      if (memory.Contains(head_name)) memory.Release(head_name);
      if (memory.Contains(tail_name)) memory.Release(tail_name);
    }
  }
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

// Rounds the buffer's size up to the alignment and sends the difference as padding words: three
// 4-byte rows are 12 bytes, which become 16 at alignment 8, so a 4-byte host word makes one word
// of padding.
absl::StatusOr<int32_t> EmitOutputPaddingTransfer(
    ModelCodeGenerator& context, const Layer& layer, int32_t table_kind,
    const model::ScalarMemoryBuffer& buffer, int32_t batch) {
  const int32_t rows = buffer.RowCount();
  // Widened before the multiplication, so a large buffer cannot overflow 32 bits.
  const int64_t bytes = int64_t{rows} * buffer.row_width;
  const int32_t d = OutputAlignment(context);
  const int64_t aligned = model::CeilDivide<int64_t>(bytes, d) * d;
  // An empty buffer rounds to 0 bytes and is fatal here.
  KORVEX_CHECK(aligned >= d);
  const int32_t word = context.hib_code_generator()->word_bytes();
  KORVEX_CHECK(word > 0 && (aligned - bytes) % word == 0);
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  // Adding 0 copies the table entry into a pair of its own, which the loop offset below may then
  // change.
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      layer.name(), address,
      LookupName(context, table_kind, layer.OutputTensorName(), batch), 0,
      context.current_program()));
  // Works from the iteration register directly and does not need the loop offset register to be
  // set. With 100 bytes per pass, pass 2 writes 200 bytes past the table entry.
  if (context.loop_iteration_register().has_value()) {
    // This pass's part of the output.
    const int32_t pass_offset = context.register_allocator().AllocateScalar();
    KORVEX_RETURN_IF_ERROR(
        context.integer_multiply_code_generator()->MultiplyImmediate(
            layer.name(), pass_offset, *context.loop_iteration_register(),
            LoopPassBytes(context, layer), context.current_program()));
    KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddRegister(
        layer.name(), address, address, pass_offset,
        context.current_program()));
    // The sum is already in the address pair, so the scalar can be reused from here on.
    context.register_allocator().FreeScalar(pass_offset);
  }
  KORVEX_RETURN_IF_ERROR(context.hib_code_generator()->Transfer(
      layer.name(), buffer, static_cast<int32_t>((aligned - bytes) / word),
      address, context.current_program()));
  FreeRegisterPair(context.register_allocator(), address);
  // The count leaves out the padding: 3 in the example of three rows padded to 16 bytes.
  return rows;
}

absl::Status EmitShardBatchTransfers(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles) {
  // Inside a loop of layers each pass writes its own part of the output:
  // the offset register := the pass (iteration register) x the layer's
  // bytes per pass.
  if (context.loop_offset_register().has_value()) {
    KORVEX_CHECK(context.loop_iteration_register().has_value());
    // Must be emitted before either road, since both add this register to their addresses. At 1024
    // bytes per pass, pass 3 sets it to 3072.
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        context.integer_multiply_code_generator()->MultiplyImmediate(
            layer.name(), *context.loop_offset_register(),
            *context.loop_iteration_register(), LoopPassBytes(context, layer),
            context.current_program())));
  }
  const int32_t table_kind =
      layer.outputs().empty() ? kOutputTable : kScratchTable;
  const std::string output_name = layer.OutputTensorName();
  if (OutputUsesAlignedRelayout(context, layer, tiles)) {
    // Failures of this road are all turned into the internal error here, even those the callee
    // returns unchanged, such as an unimplemented merge by sync. Failures of the staged road below
    // keep their own code.
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitOutputRelayoutTransfers(
        context, output_name, table_kind,
        OutputShardByteSize(layer, std::nullopt), tiles, layer)));
  } else {
    KORVEX_RETURN_IF_ERROR(EmitStagedShardTransfers(context, output_name,
                                                    table_kind, tiles, layer));
  }
  return InternalErrorUnlessOk(EmitLayerBarrier(context));
}

}  // namespace korvex::codegen
