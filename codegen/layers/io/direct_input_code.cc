/*
 * Moves a model input from host memory straight into the tiles' output buffers, one program per
 * thread. The layer gives a host box, the box is cut into one record per thread, and the movement
 * generator pairs each record with a view of the tiles' pieces. When the input is split
 * contiguously along z, record and view are both folded from x into batch, and the two must use
 * the same flag. The coverage query rebuilds the same records, so its answer applies to what
 * emission later requests. Misaligned rows leave for the multi-infeed code in both the query and
 * the emission.
 */
#include "codegen/layers/io/direct_input_code.h"

#include <algorithm>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/multi_infeed_input.h"
#include "codegen/transfers/host_dma.h"
#include "codegen/transfers/relocation.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/graph/pad_value_queries.h"
#include "model/layers/input_layers.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// Both ends are inclusive, so size 8 becomes [0:7] and size 0 the empty [0:-1].
model::Interval Whole(int64_t size) {
  return {0, static_cast<int32_t>(size) - 1};
}

// The fill value as one element, low byte first.
std::vector<uint8_t> ElementBytes(uint32_t value, int32_t bytes) {
  // The result has at least one byte, even when the width passed in is zero or negative.
  std::vector<uint8_t> out(std::max(bytes, 1));
  for (size_t i = 0; i < out.size(); ++i) {
    // Shifting a 32-bit value by 32 or more is undefined, so bytes past the fourth are set to zero
    // instead. The value 0x80 at width 2 gives 0x80, 0x00.
    out[i] = static_cast<uint8_t>(i < 4 ? value >> (8 * i) : 0);
  }
  return out;
}

// Thread t's part of the host tensor.
emit::HostTensorRecord ThreadHostRecord(const std::string& table_name,
                                        const model::TensorBox& box,
                                        int32_t element_bytes,
                                        int32_t shard_offset, int32_t t,
                                        int32_t threads, bool z_contiguous) {
  emit::HostTensorRecord record;
  record.name = table_name;
  record.box = box;
  // With a single thread the record keeps the box's full batch range.
  if (threads > 1) record.box.batch = {t, t};
  if (z_contiguous) {
    // The x positions become batches of whole z runs, as the folded pieces
    // hold them.
    record.box.batch = {0, record.box.x.last};
    // x is reset only after its last position has gone into the batch: x [0:7] ends up as batch
    // [0:7], x [0:0].
    record.box.x = {0, 0};
  }
  record.element_bytes = element_bytes;
  record.byte_offset = shard_offset;
  return record;
}

// Must be given the same flag as ThreadHostRecord; otherwise one side of the move would count x
// positions and the other batches.
emit::RecordView TilePieces(bool z_contiguous) {
  if (z_contiguous) return FoldedOutputBuffer;
  return [](const TileInfo& tile) { return tile.output_buffer; };
}

}  // namespace

model::MemoryBuffer FoldedOutputBuffer(const TileInfo& tile) {
  model::TensorLayout folded = tile.output_buffer.slice();
  model::TensorBox& box = folded.box;
  // Taken before x is overwritten on the next line. A slice x of [2:5] gives batch [0:3]; an
  // inverted range such as [6:2] would give -4 and is raised to -1, the plain empty interval.
  box.batch = {0, std::max(box.x.last - box.x.first, -1)};
  box.x = {0, 0};
  model::MemoryBuffer buffer =
      model::CopyMemoryBufferWithBox(tile.output_buffer, 0, folded);
  // The slice is set too, so that the allocation and the slice describe the same folded box.
  buffer.SetSlice(folded);
  return buffer;
}

bool IsZContiguousInput(const ModelCodeGenerator& context, const Layer& layer,
                        const LayerTileInfo& tile_info) {
  const model::Region& output = layer.output_region();
  // The fold uses the batch dimension for x, so that dimension must hold a single batch
  // beforehand; with one x position there is nothing to fold.
  return !context.compiler_options().use_flexible_partitioner() &&
         model::RangeSize(output.batch) == 1 &&
         model::RangeSize(output.y) == 1 && model::RangeSize(output.x) != 1 &&
         tile_info.IsContiguousSplit();
}

absl::StatusOr<model::TensorBox> DirectInputBox(
    const ModelCodeGenerator& context, const Layer& layer) {
  model::TensorBox box;
  // Dimensions not assigned further down, thread among them, keep this single position.
  box.z = box.x = box.y = box.batch = box.thread = {0, 0};
  const int64_t batches = model::RangeSize(layer.output_region().batch);
  if (context.parallelism().group_count() == 1) {
    box.batch = Whole(batches);
  } else if (batches != 1) {
    // Several threads each take batch [t:t] in ThreadHostRecord, which leaves no room for batches
    // of the input itself.
    return CompilerInternalError();
  }
  if (layer.kind() == k::kInput) {
    const model::DenseRegion shape =
        model::RegionFromProto(layer.layer_proto().input().shape());
    box.z = Whole(model::RangeSize(shape.range(0)));
    box.x = Whole(model::RangeSize(shape.range(1)));
    box.y = Whole(model::RangeSize(shape.range(2)));
    return box;
  }
  if (layer.kind() != k::kInputShard) return CompilerInternalError();
  const auto& shard = static_cast<const InputShardLayer&>(layer);
  const model::Region& own = shard.SourceShape();
  box.z = Whole(model::RangeSize(own.z));
  box.y = Whole(model::RangeSize(own.y));
  const int32_t offset = layer.layer_proto().input_shard().sharded_x_in_begin();
  const int32_t width =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).x));
  // Position 0 is the shard's first column, and columns to its left count negative. With offset 2
  // and width 8 the box is [-2:5], still 8 positions.
  box.x = {-offset, width - offset - 1};
  return box;
}

absl::Status EmitThreadTileDma(
    ModelCodeGenerator& context, const std::string& dma_name,
    const model::TensorBox& box, const std::string& table_name,
    int32_t element_bytes, int32_t shard_offset, uint32_t fill_value,
    int32_t fill_bytes, const LayerTileInfo& tile_info, bool z_contiguous) {
  // One pair serves all threads, because each program starts by writing it anew from its own host
  // address.
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  // Collects the threads' sync flag changes; the context's flags are updated here only once, after
  // the loop has succeeded for each thread.
  tiles::SyncFlagDelta arrivals(context.config());
  const int32_t threads = context.parallelism().group_count();
  const std::vector<uint8_t> fill = ElementBytes(fill_value, fill_bytes);
  const int64_t host_row =
      context.config().host_interface().transfer_width_bits() / 8;
  for (int32_t t = 0; t < threads; ++t) {
    // The append comes before current_program is read, so that the reference names this thread's
    // new program.
    AppendEmptyProgram(context);
    Program& program = context.current_program();
    const RegisterPair source =
        LookupName(context, HostTable::kInputs, table_name, t);
    // A name with no recorded offset adds zero, leaving the thread's host base as it is.
    KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
        dma_name + "::dma", address, source,
        static_cast<uint64_t>(context.named_offsets()[dma_name]), program));
    emit::HostTensorRecord record = ThreadHostRecord(
        table_name, box, element_bytes, shard_offset, t, threads, z_contiguous);
    record.address = address;
    if (context.loop_iteration_register().has_value()) {
      // Each pass of the enclosing loop reads the next host rows.
      const int64_t bytes =
          model::CeilDivide<int64_t>(model::Volume(record.box) * element_bytes,
                                     host_row) *
          host_row;
      // The offset register receives the product of pass and stride, so an iteration register is
      // usable only together with it.
      KORVEX_CHECK(context.loop_offset_register().has_value());
      KORVEX_RETURN_IF_ERROR(
          context.integer_multiply_code_generator()->MultiplyImmediate(
              dma_name, *context.loop_offset_register(),
              *context.loop_iteration_register(), static_cast<int32_t>(bytes),
              program));
      // Adds in place, so it has to follow the AddImmediate that sets the address and precede the
      // move that reads it.
      KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddRegister(
          dma_name, address, address, *context.loop_offset_register(),
          program));
    }
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta delta,
        context.tensor_movement_code_generator()->EmitHostToNarrowSlices(
            dma_name, tile_info, t, record, TilePieces(z_contiguous), fill,
            program));
    arrivals.Add(delta);
  }
  context.sync_flags().Apply(arrivals);
  FreeRegisterPair(context.register_allocator(), address);
  return absl::OkStatus();
}

absl::Status EmitDirectInputCode(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info) {
  KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  // This branch returns whatever the multi-infeed code reports; the closing fence and relocation
  // below belong to the direct moves alone.
  if (IsOutputRowMisaligned(layer.layer_proto(), context.config())) {
    return EmitMultiInfeedInput(context, layer, tile_info);
  }
  KORVEX_ASSIGN_OR_RETURN(const model::TensorBox box,
                          DirectInputBox(context, layer));
  const int32_t element_bytes = LayerOutputElementBytes(layer);
  // The element size is passed twice, as the tensor's element width and as the fill width, so the
  // padding pattern is exactly one element.
  KORVEX_RETURN_IF_ERROR(EmitThreadTileDma(
      context, layer.name(), box, layer.InputTensorName(), element_bytes,
      InputShardOffset(context, layer), PadValueForConsumers(layer),
      element_bytes, tile_info, IsZContiguousInput(context, layer, tile_info)));
  // The relocation works on data the moves have just delivered, so the fence stands between them.
  KORVEX_RETURN_IF_ERROR(EmitFullFence(context, false));
  return RelocateConcatenationInput(context, layer, tile_info, {});
}

bool DirectInputCodeCovers(const ModelCodeGenerator& context,
                           const Layer& layer, const LayerTileInfo& tile_info) {
  // The kind is tested first because the code below handles just these two.
  if (layer.kind() != k::kInput && layer.kind() != k::kInputShard) {
    return false;
  }
  if (IsOutputRowMisaligned(layer.layer_proto(), context.config())) {
    return MultiInfeedInputCovers(context, layer, tile_info);
  }
  const absl::StatusOr<model::TensorBox> box = DirectInputBox(context, layer);
  // A box that emission would reject with an error makes the layer uncovered here.
  if (!box.ok()) return false;
  // The shard's rows before its own, as the programs' set-up will record
  // the input's base.
  const int64_t shard_offset =
      layer.kind() == k::kInputShard
          ? static_cast<const InputShardLayer&>(layer).ShardByteOffset() -
                InputOffset(layer, context.config())
          : 0;
  // A shard starting at byte 64 with an input base of 96 would give -32, before the recorded base,
  // and is refused.
  if (shard_offset < 0) return false;
  const emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  // Emission calls through this pointer without testing it, so a context with no movement
  // generator is turned away here.
  if (movement == nullptr) return false;
  const bool z_contiguous = IsZContiguousInput(context, layer, tile_info);
  const int32_t element_bytes = LayerOutputElementBytes(layer);
  const int32_t threads = context.parallelism().group_count();
  const std::vector<uint8_t> fill =
      ElementBytes(PadValueForConsumers(layer), element_bytes);
  for (int32_t t = 0; t < threads; ++t) {
    // The record carries no address yet, as registers are assigned during emission. One refused
    // thread rules out the whole layer.
    if (!movement->CanEmitHostToNarrowSlices(
            tile_info, t,
            ThreadHostRecord(layer.InputTensorName(), *box, element_bytes,
                             static_cast<int32_t>(shard_offset), t, threads,
                             z_contiguous),
            TilePieces(z_contiguous), fill)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex::codegen
