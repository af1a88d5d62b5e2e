// Wide-to-narrow transfers of a source image's tile slice into a narrow
// buffer used as a ring of row blocks. The narrow side is built loop by
// loop in narrow words; the read side is the caller's nest (or, for the
// one-dimensional form, whole wide rows).

#include <algorithm>
#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "emit/instruction_emitter.h"
#include "emit/uop_streams.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

constexpr int32_t kWideToNarrow = 5;
// The two-dimensional forms count every narrow word they write on the
// tile's slicing counter (11): the window moves that take the image apart
// wait for whole rows of words, and the ring receive into the stream buffer
// for the words taken out of each half.
constexpr int32_t kWordLoop = 0;

// Rounds up for a non-negative `a`: 44 over 4 gives 11, 45 over 4 gives 12. The divisor must be
// positive, which is checked before dividing.
int64_t CeilDiv(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return (a + b - 1) / b;
}

// Intervals include both ends, so {0, 3} has size 4. The extent is narrowed to 32 bits here and
// has to fit.
int32_t Size(const model::Interval& interval) {
  return static_cast<int32_t>(model::Extent(interval));
}

// The DMA part of an image-slicing transfer: wide to narrow, without the
// narrow-side options.
isa::DmaInstructionProto& SlicingDma(std::string name,
                                     isa::InstructionProto& instruction) {
  // The returned reference points into `instruction`, so it is usable only while that message
  // lives. Taking the mutable narrow_wide part makes it present even though its three options are
  // all false.
  instruction.set_name(std::move(name));
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(static_cast<isa::DmaOpcode>(kWideToNarrow));
  isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
  part.set_narrow_inner_loop_index(false);
  part.set_narrow_second_mode(false);
  part.set_wide_to_narrow_option(false);
  return dma;
}

// The address arithmetic in these transfers has terms for z, y and x but none for batch, so a
// buffer over several batches stops the compile.
void CheckSingleBatch(const MemoryBuffer& narrow) {
  if (Size(narrow.allocated().box.batch) != 1) {
    Fatal("Image slice into a buffer over several batches");
  }
}

void CheckSourceLayer(const Layer& layer) {
  if (!LayerIsSourceKind(layer.layer_proto())) {
    Fatal(absl::StrCat("Image slicing of ", layer.name(), ", not a source"));
  }
}

// The narrow row where the slice's z starts.
int32_t SliceStartRow(const MemoryBuffer& narrow, int32_t word) {
  // Only the z offset inside the allocation counts here; x and y offsets of the slice play no
  // part. A slice starting before the allocation would give a negative offset, hence the fatal
  // check.
  const model::TensorBox& slice = narrow.slice().box;
  const model::TensorBox& box = narrow.allocated().box;
  if (!narrow.has_address() || slice.z.first < box.z.first) {
    Fatal("Image slice before its narrow buffer");
  }
  // Bytes are summed first and divided once, so the result is the narrow word that holds the first
  // byte. Address 256 with no z offset and 4-byte words gives row 64.
  return ((slice.z.first - box.z.first) * narrow.element_bytes +
          narrow.address()) /
         word;
}

// Rows of the image moved as one block: 1, or for a source held as narrow
// words its packing factor, at most the tile's rows.
int32_t RowsPerBlock(const Layer& layer, const ChipConfig& config, int32_t word,
                     int32_t tile_rows) {
  // Rows of 15 bytes do not end on a 4-byte word, but four of them make 60 bytes, or 15 whole
  // words, so they move as a block of 4. The minimum keeps a tile of fewer rows from claiming rows
  // it does not have.
  if (!SourceZBytesUnaligned(layer, config)) return 1;
  return std::min(tile_rows, PowerOfTwoPackingFactor(layer, word));
}

}  // namespace

// Writes the ring with explicit word offsets: loop 0 walks the words of one block and loop 1 steps
// by a block's length. Passes beyond the tile's blocks plus one are folded into the last pass, so
// the ring stays that short while the words read still have a place to go.
absl::Status InstructionEmitter::WideToNarrowForImageSlicingRows(
    const Layer& layer, const LoopNest& read, const MemoryBuffer& narrow,
    const model::TensorBox& tile_region, const ImageSliceRows& rows) const {
  CheckSingleBatch(narrow);
  CheckSourceLayer(layer);
  isa::InstructionProto& instruction = *rows.instruction;
  isa::DmaInstructionProto& dma = SlicingDma(
      absl::StrCat(layer.name(), "::WideToNarrowForImageSlicing"), instruction);
  KORVEX_RETURN_IF_ERROR(BuildSide(read, StreamSide{.stream_side = 0},
                                   rows.read_accesses, *dma.mutable_read(),
                                   *dma.mutable_read_sync_flags())
                             .status());

  // Here `w` is the bytes of a narrow word, `r` the bytes of a wide row, `k` the image rows per
  // block and `l` the narrow words per block. The block spans the full image width `x`, not the
  // tile's x range.
  const int32_t w = z_tile_size_;
  const int32_t r = row_offset_floor_;
  const int32_t p = SliceStartRow(narrow, w);
  const int32_t e0 = Size(tile_region.z);
  const int32_t e2 = Size(tile_region.y);
  const int32_t k = RowsPerBlock(layer, *config_, w, e2);
  const int64_t x = model::RangeSize(layer.output_region().x);
  const int64_t l = CeilDiv(narrow.element_bytes * x * e0 * k, w);
  // `b` is the bytes left to write once the words covered by the row offset are taken off. For one
  // 256-byte wide row and 15-word blocks, `rest` is 256 mod 60 = 16 bytes, `n` is 5 passes, and a
  // tile of one block gives `m` = 5 - 1 - 1 = 3.
  const int64_t b = int64_t{rows.block} * r - int64_t{rows.row_offset} * w;
  const int64_t rest = b % (w * l);
  const int64_t n = CeilDiv(b, w * l);
  const int64_t m = std::max<int64_t>(0, n - CeilDiv(e2, k) - 1);

  tiles::UopBuilder write = StreamBuilder(*config_, 0, *dma.mutable_write());
  // With `l` = 15, `n` = 5 and `m` = 3 the second loop takes offsets 0 and 15, two passes. The
  // word loop must stay loop 0, because the sync producer counts on kWordLoop.
  write.AddRange("nm_row", p, static_cast<int32_t>(p + l), 1, true)
      .AddRange("buffer", 0, static_cast<int32_t>(l * (n - m)),
                static_cast<int32_t>(l), true)
      .SetSyncProduceLoop(kWordLoop, 0);
  // The window starts at the slice's own row and is as many words long as were subtracted from
  // `b`; the two must use the same row offset or the word count no longer matches the read.
  if (rows.row_offset > 0) write.SetLoopWindow(2, p, rows.row_offset);
  // Loop 1's last pass runs loop 0 to a different end. In the example that is 16 / 4 + 15 * 3 = 49
  // words, which with the first pass's 15 makes the 64 words of the wide row.
  if (m > 0 || rest / w != 0) {
    write.SetAlternateEnd(1, 0, static_cast<int32_t>(rest / w + l * m));
  }
  // These flags advance on loop 1, once per block, unlike the producer set above, which counts
  // single words. Stream side 1 is the write side.
  for (const SyncFlagAccess& access : rows.write_accesses) {
    isa::SyncFlagConfigProto& config = *dma.add_write_sync_flags();
    config.set_stream_side(1);
    FillSyncFlagConfig(1, access, 0, config);
  }
  return FinishDma(instruction);
}

// Lets a caller ask beforehand what WideToNarrowForImageSlicing would refuse. Both must compute
// `k` and `l` the same way, or the answer and the refusal drift apart.
bool InstructionEmitter::ImageSliceBlockFitsDoubleBuffer(
    const Layer& layer, int32_t element_bytes,
    const model::TensorBox& tile_region) const {
  const int32_t w = z_tile_size_;
  const int32_t k = RowsPerBlock(layer, *config_, w, Size(tile_region.y));
  const int64_t l = CeilDiv(int64_t{element_bytes} *
                                model::RangeSize(layer.output_region().x) *
                                Size(tile_region.z) * k,
                            w);
  // An invalid tile has no meaningful offsets, so it is answered before any are computed.
  if (!model::RegionIsValid(model::TensorBoxToRegion(tile_region))) {
    return false;
  }
  // The tile's first block of rows, placed in the image as it is streamed,
  // must not start inside a narrow word: it would then span one word more
  // than the double buffer holds.
  const model::StridedBox image = model::MakeStridedBox(layer.output_region());
  const model::RegionPoint first = {tile_region.batch.first,
                                    tile_region.y.first, tile_region.x.first,
                                    tile_region.z.first};
  const model::RegionPoint block_end = {
      tile_region.batch.last,
      std::min(tile_region.y.first + k - 1, tile_region.y.last),
      tile_region.x.last, tile_region.z.last};
  // With 15-byte rows and 4-byte words, rows 0 to 3 cover bytes 0 to 59, words 0 to 14, and 14 <
  // 15 fits. Rows 1 to 4 cover bytes 15 to 74, words 3 to 18, and a difference of 15 does not.
  const int64_t first_word =
      model::StridedBoxOffsetOf(image, first) * element_bytes / w;
  const int64_t last_word =
      model::StridedBoxOffsetOf(image, block_end) * element_bytes / w;
  return last_word - first_word < l;
}

// Same transfer as the Rows form, but successive blocks alternate between two halves a fixed
// distance apart instead of following each other directly. That fixed distance is why the block's
// alignment and the last pass's length are checked here.
absl::Status InstructionEmitter::WideToNarrowForImageSlicing(
    const Layer& layer, const LoopNest& read, const MemoryBuffer& narrow,
    const model::TensorBox& tile_region, const ImageSliceRows& rows) const {
  CheckSingleBatch(narrow);
  CheckSourceLayer(layer);
  isa::InstructionProto& instruction = *rows.instruction;
  isa::DmaInstructionProto& dma = SlicingDma(
      absl::StrCat(layer.name(), "::WideToNarrowForImageSlicing"), instruction);
  KORVEX_RETURN_IF_ERROR(BuildSide(read, StreamSide{.stream_side = 0},
                                   rows.read_accesses, *dma.mutable_read(),
                                   *dma.mutable_read_sync_flags())
                             .status());

  const int32_t w = z_tile_size_;
  const int32_t r = row_offset_floor_;
  const int32_t p = SliceStartRow(narrow, w);
  const int32_t e2 = Size(tile_region.y);
  const int32_t k = RowsPerBlock(layer, *config_, w, e2);
  const int64_t l = CeilDiv(int64_t{narrow.element_bytes} *
                                model::RangeSize(layer.output_region().x) *
                                Size(tile_region.z) * k,
                            w);
  // Tested before the fit check, which also answers false for an invalid tile; otherwise such a
  // tile would be reported as misaligned.
  if (!model::RegionIsValid(model::TensorBoxToRegion(tile_region))) {
    Fatal("Image slice of an invalid tile");
  }
  // By now the name, opcode and read side are already filled in, so after this error the
  // instruction is only partly built.
  if (!ImageSliceBlockFitsDoubleBuffer(layer, narrow.element_bytes,
                                       tile_region)) {
    return absl::FailedPreconditionError(
        "Double buffering will fail for this tile due to mis-alignment in Y "
        "block data");
  }

  // `m` is the words per pass, cut to the whole transfer when that is shorter than a block. A row
  // offset that uses up all the bytes leaves `m` below 1, which is fatal before it can become a
  // zero divisor.
  const int64_t b = int64_t{rows.block} * r - int64_t{w} * rows.row_offset;
  const int64_t m = std::min<int64_t>(b / w, l);
  if (m < 1) Fatal("Image slice of less than a narrow word");
  const int64_t rest = b % (w * m);
  const int64_t n = CeilDiv(b, w * m);
  // `blocks` is the number of surplus passes folded into the last one, the role `m` has in the
  // Rows form. `limit` is the spacing of the halves: at least a wide row's words, so 64 for
  // 15-word blocks and 256-byte rows.
  const int64_t blocks = std::max<int64_t>(0, n - CeilDiv(e2, k) - 1);
  const int64_t limit = std::max<int64_t>(l, CeilDiv(r, w));

  tiles::UopBuilder write = StreamBuilder(*config_, 0, *dma.mutable_write());
  write.AddRange("nm_row", p, static_cast<int32_t>(p + m), 1, true)
      .AddDoubleBufferRange("buffer", 0, static_cast<int32_t>(n - blocks), 1,
                            false, static_cast<int32_t>(limit))
      .SetSyncProduceLoop(kWordLoop, 0);
  if (rows.row_offset > 0) write.SetLoopWindow(2, p, rows.row_offset);
  if (blocks > 0 || rest / w != 0) {
    // The lengthened last pass must stay within one half, or it would run into the other. In the
    // example 4 + 3 * 15 = 49 words fit under 64.
    const int64_t length = rest / w + blocks * m;
    if (length > limit) Fatal("Image slice longer than its double buffer");
    write.SetAlternateEnd(1, 0, static_cast<int32_t>(length));
  }
  for (const SyncFlagAccess& access : rows.write_accesses) {
    isa::SyncFlagConfigProto& config = *dma.add_write_sync_flags();
    config.set_stream_side(1);
    FillSyncFlagConfig(1, access, 0, config);
  }
  return FinishDma(instruction);
}

// `first_row` is subtracted from a z coordinate, so it counts elements, not memory rows. The start
// is rounded down to a narrow word: z 42 to 257 of one-byte elements starts at byte 40, and 40 +
// 216 = 256 still fits one wide row, where 42 + 216 would need two.
int64_t InstructionEmitter::OneDimensionalImageSliceRows(
    const MemoryBuffer& narrow, int32_t first_row) const {
  const model::TensorBox& slice = narrow.slice().box;
  const int64_t w = z_tile_size_;
  const int64_t r = row_offset_floor_;
  const int64_t e = narrow.element_bytes;
  const int64_t d = (slice.z.first - first_row) * e / w * w;
  return CeilDiv(d % r + e * Size(slice.z), r);
}

absl::Status InstructionEmitter::WideToNarrowFor1DImageSlicing(
    absl::string_view prefix, const MemoryBufferBase& wide,
    const MemoryBuffer& narrow, int32_t row_budget, int32_t first_row,
    absl::Span<const SyncFlagAccess> read_accesses,
    absl::Span<const SyncFlagAccess> write_accesses,
    isa::InstructionProto& instruction) const {
  CheckSingleBatch(narrow);
  const model::TensorBox& slice = narrow.slice().box;
  const model::TensorBox& box = narrow.allocated().box;
  // The slice must start at x and y 0 inside the allocation, since the base below locates only
  // that corner plus the z offset.
  if (slice.x.first < box.x.first || slice.y.first < box.y.first ||
      !narrow.has_address() || slice.z.first < box.z.first ||
      slice.y.first != 0 || slice.x.first != 0) {
    Fatal("One-dimensional image slice outside its narrow buffer");
  }
  isa::DmaInstructionProto& dma = SlicingDma(
      absl::StrCat(prefix, "::WideToNarrowFor1DImageSlicing"), instruction);

  const int64_t w = z_tile_size_;
  const int64_t r = row_offset_floor_;
  const int64_t e = narrow.element_bytes;
  const int64_t write_base =
      ((int64_t{Size(box.x)} * (0 - box.y.first) - box.x.first) * Size(box.z) +
       (slice.z.first - box.z.first) * e + narrow.address()) /
      w;
  // Must match the rounding in OneDimensionalImageSliceRows, whose row count is used just below.
  // `row` is the whole wide rows to skip and `rest` the bytes to skip within the first one read.
  const int64_t d = (slice.z.first - first_row) * e / w * w;
  const int64_t row = d / r;
  const int64_t rest = d % r;
  const int64_t l = OneDimensionalImageSliceRows(narrow, first_row);
  if (row_budget < l) Fatal("One-dimensional image slice over its row budget");

  {
    // The read walks whole wide rows built right here, with no caller's nest. With 256-byte rows,
    // z 256 of a wide buffer starting at row 8 reads from row 9.
    tiles::UopBuilder stream =
        StreamBuilder(*config_, static_cast<int32_t>(row + wide.StartRow()),
                      *dma.mutable_read());
    stream.AddRange("wm_row", 0, static_cast<int32_t>(l), 1, true);
  }
  const int64_t q = CeilDiv(e * Size(slice.z), w);
  tiles::UopBuilder write = StreamBuilder(
      *config_, static_cast<int32_t>(write_base), *dma.mutable_write());
  // The buffer loop runs once, so nothing alternates, but the spacing is still set to at least a
  // wide row's words.
  write.AddRange("nm_row", 0, static_cast<int32_t>(q), 1, true)
      .AddDoubleBufferRange("buffer", 0, 1, 1, false,
                            static_cast<int32_t>(std::max(q, CeilDiv(r, w))));
  if (rest > 0) {
    // A skipped prefix as large as the narrow buffer cannot be placed in it. Skipping 140 bytes
    // with a 100-byte buffer fails here.
    if (rest >= narrow.RequiredBytes()) {
      return absl::InternalError("Input prologue size is unexpectedly big");
    }
    // The window starts at the buffer's own start row, not at the slice: skipping 40 bytes gives
    // 10 words from row 128, while the write itself starts at word 138.
    write.SetLoopWindow(2, narrow.StartRow(), static_cast<int32_t>(rest / w));
  }
  // Both sides' flags use loop index 2 here, one level further out than the write flags of the
  // two-dimensional forms.
  for (const SyncFlagAccess& access : read_accesses) {
    isa::SyncFlagConfigProto& config = *dma.add_read_sync_flags();
    config.set_stream_side(0);
    FillSyncFlagConfig(2, access, 0, config);
  }
  for (const SyncFlagAccess& access : write_accesses) {
    isa::SyncFlagConfigProto& config = *dma.add_write_sync_flags();
    config.set_stream_side(1);
    FillSyncFlagConfig(2, access, 0, config);
  }
  dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(1);
  return FinishDma(instruction);
}

}  // namespace korvex::emit
