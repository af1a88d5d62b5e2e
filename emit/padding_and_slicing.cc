// Image copies through the compute pipeline: a tile's share of a zero
// padding, and one slice of an activation into a buffer of another shape.

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/instruction_emitter.h"
#include "emit/uop_streams.h"
#include "isa/log2_ceiling.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

constexpr int32_t kNoActivation = 1;

int32_t Size(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

int32_t Ceil(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return static_cast<int32_t>((a + b - 1) / b);
}

void CheckCopyPreconditions(const Layer& layer, const MemoryBuffer& source) {
  if (Size(source.allocated().box.batch) != 1) {
    Fatal("Image copy of a buffer over several batches");
  }
  if (layer.layer_proto().actv_function() != kNoActivation) {
    Fatal("Image copy of a layer with an activation");
  }
}

// A copy operation: type 1, writing the output, no activation.
isa::TensorOperationProto& CopyOperation(std::string name,
                                         int32_t arithmetic_mode,
                                         isa::InstructionProto& instruction) {
  instruction.set_name(std::move(name));
  isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  od.set_type(isa::TENSOR_OPERATION_TYPE_1);
  od.set_output_flag(true);
  od.set_arithmetic_mode(static_cast<isa::ArithmeticMode>(arithmetic_mode));
  op.mutable_nlu()->set_activation(isa::RANGE5_0);
  return op;
}

// The checks both zero paddings share: single-batch buffers, all placed,
// and a narrow word of at least one byte.
void CheckPaddingPreconditions(const Layer& layer,
                               const MemoryBuffer& parameters,
                               const MemoryBuffer& source,
                               const MemoryBuffer& destination,
                               int32_t z_tile_size) {
  CheckCopyPreconditions(layer, source);
  if (Size(destination.allocated().box.batch) != 1 || z_tile_size < 1 ||
      !parameters.has_address() || !source.has_address() ||
      !destination.has_address()) {
    Fatal("Zero padding without placed single-batch buffers");
  }
}

// The byte walk of `region` laid out as `box` from `base`; a tile above 1
// walks the innermost dimension in tiles of that many bytes.
tiles::TensorTraversalLoops ByteWalk(const model::Region& region,
                                     const model::StridedBox& box, int32_t base,
                                     int32_t element_bytes, int32_t tile) {
  tiles::ByteAddressedRegion walk;
  walk.region = model::DenseRegion::CopyOf(region);
  walk.region.box = box;
  walk.byte_address = base;
  walk.element_bytes = element_bytes;
  walk.tile_bytes = tile;
  return tiles::ForByteAddressing(walk);
}

// Cuts the named loop into `factor` steps inside a ".tiled" loop; returns
// the index of the inner part.
int SplitNamed(tiles::TensorTraversalLoops& loops, const char* name,
               int32_t factor) {
  loops.SplitLoop(loops.FindLoop(name), factor, ".tiled",
                  /*keep_single=*/false);
  return loops.FindLoop(name);
}

void ClearLoopsInside(tiles::TensorTraversalLoops& loops, int index) {
  for (int i = 0; i < index; ++i) loops.At(i).ClearAttributes();
}

}  // namespace

PaddingRowSplit SplitPaddingRows(const model::Interval& rows, int32_t packing) {
  KORVEX_CHECK(packing >= 1 && rows.last >= rows.first);
  const int32_t n = rows.last - rows.first + 1;
  const int32_t last = (n - 1) % packing + 1;
  PaddingRowSplit split;
  split.first_rows = n - last;
  split.last_rows = last;
  split.full_groups = (n - 1) / packing;
  return split;
}

absl::Status InstructionEmitter::StreamedImageZeroPadding(
    const Layer& layer, int32_t row_part, const MemoryBuffer& parameters,
    int32_t sums_base, const PaddingStreams& streams) const {
  const MemoryBuffer& source = *streams.source;
  const MemoryBuffer& destination = *streams.destination;
  CheckPaddingPreconditions(layer, parameters, source, destination,
                            z_tile_size_);
  isa::InstructionProto& instruction = *streams.instruction;
  isa::TensorOperationProto& op =
      CopyOperation(absl::StrCat(layer.name(), "::StreamedImageZeroPadding"),
                    14, instruction);

  const int32_t zt = z_tile_size_;
  const model::Region& input = layer.InputShape(0);
  const int32_t c =
      static_cast<int32_t>(model::RangeSize(input.z)) * source.element_bytes;
  const int32_t x_in = static_cast<int32_t>(model::RangeSize(input.x));
  const model::TensorBox& slice = destination.slice().box;
  const model::TensorBox& allocated = destination.allocated().box;
  const int32_t xs = Size(slice.x);
  const int32_t zs = Size(slice.z) * destination.element_bytes;
  const int32_t packing = PowerOfTwoPackingFactor(layer, zt);
  const PaddingRowSplit split = SplitPaddingRows(slice.y, packing);
  const int32_t k = split.first_rows;
  const int32_t rows = row_part == 0 ? k : split.last_rows;
  const int32_t group = row_part == 0 ? packing : split.last_rows;
  const int32_t groups = Ceil(rows, group);
  const bool split_z = zt < c;
  const int32_t z_rest = c % zt;

  {
    const int32_t a = parameters.address();
    tiles::UopBuilder stream = StreamBuilder(
        *config_, 0, *op.mutable_wide_memory_read_for_parameters());
    if (split_z) {
      stream.AddRange("zi", a, a + zt, 1, true)
          .AddRange("zzi", 0, Ceil(c, zt), 1, false)
          .AddRange("x", 0, xs, 1, false)
          .AddRange("y", 0, rows, 1, false)
          .SetAlternateEnd(1, 0, z_rest);
    } else {
      stream.AddRange("zi", a, a + c, 1, true)
          .AddRange("x", 0, xs, 1, false)
          .AddRange("y", 0, rows, 1, false);
    }
  }
  {
    const int32_t j = x_in * c;
    const int32_t base =
        source.address() + streams.address_offset + (row_part == 1 ? j * k : 0);
    tiles::UopBuilder read = StreamBuilder(*config_, 0, *op.mutable_read());
    read.AddRange("zi", base, base + c, 1, true)
        .AddRange("x", 0, c * xs, c, true)
        .AddRange("y", 0, j * group, j, true)
        .AddRange("yy", 0, j * group * groups, j * group, true);
  }
  {
    tiles::UopBuilder sums = StreamBuilder(
        *config_, sums_base, *op.mutable_wide_memory_read_for_sums());
    if (split_z) {
      sums.AddRange("zi", 0, zt, 1, false);
      sums.AddDoubleBufferRange("zzi", 0, Ceil(c, zt), 1, false, sums_offset_);
      sums.AddRange("x_out", 0, xs, 1, false)
          .AddRange("y_out", 0, rows, 1, false)
          .SetAlternateEnd(1, 0, z_rest);
    } else {
      sums.AddRange("zi", 0, c, 1, false);
      sums.AddDoubleBufferRange("x_out", 0, xs, 1, false, sums_offset_);
      sums.AddRange("y_out", 0, rows, 1, false);
    }
  }
  op.set_loop_mask_attribute14(1);
  const bool split_out = zt < zs;
  {
    if (slice.x.first < allocated.x.first ||
        slice.y.first < allocated.y.first) {
      Fatal("Padding slice before its buffer");
    }
    const int32_t w = destination.address();
    const int32_t b = (zs + zt - 1) / zt * zt;
    const int32_t row = Size(allocated.x) * b;
    const int32_t x_offset = slice.x.first - allocated.x.first;
    const int32_t a =
        slice.y.first - allocated.y.first + (row_part == 1 ? k : 0);
    tiles::UopBuilder write =
        StreamBuilder(*config_, 0, *op.mutable_memory_write());
    write.SetSyncProduceLoop(split_out ? 4 : 3, 0);
    if (split_out) {
      write.AddRange("zo", w, w + zt, zt, true).AddRange("zzo", 0, b, zt, true);
    } else {
      write.AddRange("zo", w, w + b, zt, true);
    }
    write.AddRange("x", x_offset * b, b * (x_offset + xs), b, true)
        .AddRange("y", a * row, (a + group) * row, row, true)
        .AddRange("yy", 0, rows * row, group * row, true);
    op.set_default_z_out_block_valid_count(split_out ? zt : b);
    op.set_last_z_out_block_valid_count(split_out ? zt : b);
  }
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    if (split_out) {
      main.AddRange("z", 0, zt, 1, true)
          .AddRange("zzi", 0, Ceil(c, zt), 1, true)
          .AddRange("x_out", 0, xs, 1, true)
          .AddRange("y", 0, group, 1, true)
          .AddRange("yy", 0, groups, 1, true)
          .SetAlternateEnd(1, 0, z_rest);
    } else {
      main.AddRange("z", 0, c, 1, true)
          .AddRange("x_out", 0, xs, 1, true)
          .AddRange("y", 0, group, 1, true)
          .AddRange("yy", 0, groups, 1, true);
    }
    op.set_z_out_block_loop_index(split_out ? 4 : 3);
  }
  for (const SyncFlagAccess& access : streams.accesses) {
    FillSyncFlagConfig(split_out ? 4 : 3, access, 0, *op.add_sync_flags());
  }
  return FinishTensorOperation(instruction);
}

absl::Status InstructionEmitter::DoubleBufferedImageZeroPadding(
    const Layer& layer, int32_t row_part, const MemoryBuffer& parameters,
    int32_t sums_base, const MemoryBuffer& source,
    const MemoryBuffer& destination, int32_t address_offset,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  CheckPaddingPreconditions(layer, parameters, source, destination,
                            z_tile_size_);
  isa::TensorOperationProto& op = CopyOperation(
      absl::StrCat(layer.name(), "::DoubleBufferedImageZeroPadding"), 14,
      instruction);

  const int32_t zt = z_tile_size_;
  const int32_t e = source.element_bytes;
  const int32_t packing = PowerOfTwoPackingFactor(layer, zt);
  const model::TensorBox& slice = destination.slice().box;
  const PaddingRowSplit split = SplitPaddingRows(slice.y, packing);
  const int32_t first_row =
      slice.y.first + (row_part == 1 ? split.first_rows : 0);
  const int32_t rows = row_part == 1 ? split.last_rows : split.first_rows;
  model::DenseRegion piece = model::TensorBoxToRegion(slice);
  piece.SetDimension(2, {first_row, first_row + rows - 1});
  model::Region zero_based = piece;
  zero_based.SetDimensionRange(2, rows)
      .SetDimensionRange(1, Size(slice.x))
      .SetDimensionRange(0, model::RangeSize(layer.InputShape(0).z));
  if (rows < 1 || !model::RegionIsValid(piece) ||
      !model::RegionIsValid(zero_based)) {
    Fatal("Zero padding of an empty row part");
  }
  const model::StridedBox zero_box = model::MakeStridedBox(zero_based);

  {
    tiles::TensorTraversalLoops loops =
        ByteWalk(zero_based, zero_box, parameters.address(), e, 1);
    const int z = SplitNamed(loops, "z", zt);
    ClearLoopsInside(loops, z);
    // Every pixel takes its lanes' unit patterns from the block's first
    // row, as the streamed form does: only the lane loop moves the address,
    // which would otherwise walk the whole region past the block's end.
    for (int i = 0; i < loops.size(); ++i) {
      if (i != z) loops.At(i).addressed = false;
    }
    isa::TtuConfigProto& stream = *op.mutable_wide_memory_read_for_parameters();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream);
  }
  {
    // The source holds the tile's window as the host sent it, whole input
    // rows of Z_in elements per pixel, in two halves of `packing` rows each
    // used in turn by the row groups: an odd count of whole groups leaves
    // the last rows in the second half. `address_offset` is where the
    // window's first byte lies in the first word of a half.
    const int64_t row = model::RangeSize(layer.InputShape(0).x) *
                        model::RangeSize(layer.InputShape(0).z);
    // The halves lie as the wide-to-narrow move puts them: whole narrow
    // words, at least the row offset floor apart.
    const int32_t offset =
        zt * std::max(Ceil(e * row * packing, zt), Ceil(row_offset_floor_, zt));
    const bool second_half = row_part == 1 && split.full_groups % 2 == 1;
    model::StridedBox window = zero_box;
    window.RaiseStride(2, static_cast<int32_t>(row));
    tiles::TensorTraversalLoops loops = ByteWalk(
        zero_based, window,
        address_offset + source.address() + (second_half ? offset : 0), e, 1);
    const int y = SplitNamed(loops, "y", packing);
    // Each row group starts at its half's beginning: the group loop only
    // switches halves.
    loops.ToCountingLoopsOutside("y");
    ClearLoopsInside(loops, y);
    isa::TtuConfigProto& stream = *op.mutable_read();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream)
        .SetDoubleBuffer(y + 1, offset, false);
  }
  {
    tiles::TensorTraversalLoops loops =
        ByteWalk(zero_based, zero_box, sums_base, e, 1);
    SplitNamed(loops, "z", zt);
    loops.ClearAttributes();
    // The operation keeps no sums: its stream only alternates between the
    // two words of its double buffer from `sums_base`, as the streamed
    // form's does. Walked over the whole region it would reach the rows the
    // ring deliveries of the image fill while the padding runs, and a large
    // image's region runs past the end of wide memory.
    for (int i = 0; i < loops.size(); ++i) loops.At(i).addressed = false;
    isa::TtuConfigProto& stream = *op.mutable_wide_memory_read_for_sums();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream)
        .SetDoubleBuffer(1, sums_offset_, false);
    op.set_loop_mask_attribute14(1);
  }
  {
    const model::DenseRegion allocated =
        model::TensorBoxToRegion(destination.allocated().box);
    tiles::TensorTraversalLoops loops =
        ByteWalk(allocated, model::MakeStridedBox(allocated),
                 destination.address(), e, zt);
    SplitNamed(loops, "z", 1);
    // The write walks the whole allocated box, more rows than the groups
    // the operation reads; it signals once per group it writes, and the
    // ring that feeds the source frees one block per signal. Its rows are
    // cut into as many groups as the operation reads, when they divide
    // evenly, so that each signal stands for one group read; the addresses
    // and their order stay those of the box.
    const int32_t read_groups = Ceil(rows, packing);
    const int32_t allocated_rows = Size(destination.allocated().box.y);
    const int32_t write_group = allocated_rows % read_groups == 0
                                    ? allocated_rows / read_groups
                                    : packing;
    const int y = SplitNamed(loops, "y", write_group);
    isa::TtuConfigProto& stream = *op.mutable_memory_write();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream).SetSyncProduceLoop(y + 1, 0);
    op.set_default_z_out_block_valid_count(zt);
    op.set_last_z_out_block_valid_count(zt);
  }
  int32_t sync_loop = 0;
  {
    tiles::TensorTraversalLoops loops = ByteWalk(zero_based, zero_box, 0, e, 1);
    SplitNamed(loops, "z", zt);
    sync_loop = SplitNamed(loops, "y", packing) + 1;
    // The operation counts steps; the streams hold the addresses.
    loops.ClearAttributes().ToCountingLoops();
    isa::TtuConfigProto& stream = *op.mutable_main_operation();
    stream.Clear();
    tiles::UopBuilder(config_, loops, 0, &stream);
    op.set_z_out_block_loop_index(sync_loop);
  }
  for (const SyncFlagAccess& access : accesses) {
    FillSyncFlagConfig(sync_loop, access, 0, *op.add_sync_flags());
  }
  return FinishTensorOperation(instruction);
}

absl::Status InstructionEmitter::ActivationSlicing(
    const Layer& layer, const MemoryBuffer& parameters,
    const MemoryBuffer& source, const MemoryBuffer& region,
    const LoopNest& write, absl::Span<const SyncFlagAccess> accesses,
    bool add_offset, isa::InstructionProto& instruction) const {
  CheckCopyPreconditions(layer, source);
  const int32_t zt = z_tile_size_;
  if (zt < 4) Fatal("Activation slicing of narrow words below 4 bytes");
  isa::TensorOperationProto& op = CopyOperation(
      absl::StrCat(layer.name(), "::ActivationSlicing"), 0, instruction);
  op.mutable_nlu()->set_scale(1.0f);

  const bool from_source = LayerIsSourceKind(layer.layer_proto());
  const MemoryBuffer& shape = from_source ? region : source;
  const int32_t ys = Size(shape.slice().box.y);
  const int32_t xs = Size(shape.slice().box.x);
  const model::TensorBox& slice = source.slice().box;
  const model::TensorBox& allocated = source.allocated().box;
  const int32_t e = source.element_bytes;
  const int32_t zb = Size(slice.z) * e;
  const isa::IsaConfig& c = isa();
  // The smallest power of two not below the wide memory's rows.
  const int64_t m =
      int64_t{1} << isa::Log2Ceiling(static_cast<uint64_t>(
          (int64_t{c.extra_wide_memory_bytes} + c.wide_memory_bytes) /
          c.cells_per_tile));
  if (zb % zt != 0) Fatal("Slice of a z that is not whole words");
  const int32_t fz = zb / zt;
  const int32_t inner = static_cast<int32_t>(std::min<int64_t>(m, fz));
  const int32_t outer = m < fz ? Ceil(fz, m) : 1;
  const int32_t rest = m < fz ? static_cast<int32_t>(fz % m) : 0;

  if (!parameters.has_address()) Fatal("Slicing parameters without address");
  {
    tiles::UopBuilder stream =
        StreamBuilder(*config_, parameters.address(),
                      *op.mutable_wide_memory_read_for_parameters());
    stream.AddRange("zzi", 0, inner, 1, false)
        .AddRange("outer_zzi", 0, outer, 1, false)
        .AddRange("x", 0, xs, 1, false)
        .AddRange("y", 0, ys, 1, false)
        .SetAlternateEnd(1, 0, rest);
  }
  if (slice.x.first < allocated.x.first || slice.y.first < allocated.y.first ||
      slice.z.first < allocated.z.first || !source.has_address()) {
    Fatal("Slice before its buffer");
  }
  {
    const int32_t x1 = e * Size(allocated.z);
    const int32_t j = x1 * Size(allocated.x);
    const int32_t n = std::max(j, row_offset_floor_);
    const int32_t base =
        source.address() + (slice.y.first - allocated.y.first) * j +
        (add_offset ? n : 0) + (slice.z.first - allocated.z.first) * e;
    const int32_t x_offset = slice.x.first - allocated.x.first;
    tiles::UopBuilder read = StreamBuilder(*config_, 0, *op.mutable_read());
    read.AddRange("zi", base, base + zb, 4, true)
        .AddRange("x", x_offset * x1, x1 * (x_offset + xs), x1, true);
    if (from_source) {
      read.AddDoubleBufferRange("y", 0, ys, 1, false, n);
    } else {
      read.AddRange("y", 0, j * ys, j, true);
    }
  }
  {
    if (zt != 4) Fatal("Slicing partial sums of words other than 4 bytes");
    tiles::UopBuilder sums =
        StreamBuilder(*config_, 0, *op.mutable_wide_memory_read_for_sums());
    sums.AddDoubleBufferRange("zzi", 0, inner, 1, false, sums_offset_);
    sums.AddRange("outer_zzi", 0, outer, 1, false)
        .AddRange("x_out", 0, xs, 1, false)
        .AddRange("y_out", 0, ys, 1, false)
        .SetAlternateEnd(1, 0, rest);
  }
  op.set_loop_mask_attribute14(0);
  KORVEX_RETURN_IF_ERROR(FillTtuConfig(write, 0, *op.mutable_memory_write()));
  op.set_default_z_out_block_valid_count(zt);
  op.set_last_z_out_block_valid_count(zt);
  {
    tiles::UopBuilder main =
        StreamBuilder(*config_, 0, *op.mutable_main_operation());
    main.AddRange("z", 0, 1, 1, true)
        .AddRange("zz", 0, fz, 1, true)
        .AddRange("x_out", 0, xs, 1, true)
        .AddRange("y_out", 0, ys, 1, true);
  }
  op.set_z_out_block_loop_index(4);
  for (const SyncFlagAccess& access : accesses) {
    FillSyncFlagConfig(from_source ? 3 : 4, access, 0, *op.add_sync_flags());
  }
  return FinishTensorOperation(instruction);
}

}  // namespace korvex::emit
