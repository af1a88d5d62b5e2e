#ifndef KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_CODE_GENERATOR_V2_H_
#define KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_CODE_GENERATOR_V2_H_

// Narrow-to-narrow copies on chips with a narrow-to-narrow DMA (tile option
// 116): every tile's copy, fill, broadcast or gather is one DMA instruction
// (id 1) of the tile, so the generator needs no other generator. It also
// moves data between a tile's buffers and the double-buffered staging areas
// the tensor movements fill and drain, returning the flags those
// instructions advance.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

class NarrowToNarrowCodeGeneratorV2
    : public NarrowToNarrowCodeGeneratorInterface {
 public:
  using NarrowToNarrowCodeGeneratorInterface::
      NarrowToNarrowCodeGeneratorInterface;

  absl::Status Copy(const std::string& name, const LayerTileInfo& tiles,
                    const TileBufferCallback& source,
                    const TileBufferCallback& destination,
                    const TileSyncCallback& sync, const TileSkipCallback& skip,
                    std::vector<isa::InstructionProto>& program) override;
  absl::Status CopyWithFillValue(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // One DMA per tile that moves something not already in place. A fill
  // value of one or two bytes is the DMA's fill pattern; one as wide as an
  // element fills the rest of a destination whose slice leaves part of its
  // allocated z with a second, mesh instruction (stage 1).
  absl::Status CopyWithHook(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      InstructionHook hook, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // Whole z runs when source and destination have the same z extent, else
  // byte by byte, repeated along z; `z_broadcast` is not read.
  absl::Status BroadcastCopy(
      const std::string& name, bool z_broadcast, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      int32_t input_producer_attribute, int32_t output_producer_attribute,
      const std::vector<emit::SyncFlagAccess>& input_conditions,
      const std::vector<emit::SyncFlagAccess>& output_conditions,
      std::vector<isa::InstructionProto>& program) override;

  // From the staging double buffer into the destination; every tile of the
  // chip when the destinations of the other tile groups differ in layout.
  // Flag 19 counts the source side's passes. A fill value longer than two
  // bytes is fatal.
  absl::StatusOr<tiles::SyncFlagDelta> CopyFromDoubleBuffer(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> flag_refs,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // From a staging area of two buffers (the second first when they are of
  // equal size); flag 19 as above.
  absl::StatusOr<tiles::SyncFlagDelta> CopyFromBufferPair(
      const std::string& name, const PositionBufferCallback& source_a,
      const PositionBufferCallback& source_b,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      const PositionSyncCallback& sync, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // Into the staging double buffer, or buffer pair: flag 19 counts the
  // source side's passes, flag 20 the staging side's.
  absl::StatusOr<tiles::SyncFlagDelta> CopyToDoubleBuffer(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> input_flag_refs,
      absl::Span<const tiles::SyncFlagRef> output_flag_refs,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> CopyToBufferPair(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination_a,
      const PositionBufferCallback& destination_b, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> input_flag_refs,
      absl::Span<const tiles::SyncFlagRef> output_flag_refs,
      std::vector<isa::InstructionProto>& program) override;

  // Along axis 0 only, on tiles of the first row or column only
  // (UNIMPLEMENTED otherwise, nothing emitted): each tile loads the index
  // bytes, the table's first row and the output's element count into the
  // three tile registers, waits, then loads the indexed rows.
  absl::Status Gather(const std::string& name, const LayerTileInfo& tiles,
                      const PositionBufferCallback& table,
                      const PositionBufferCallback& indices,
                      const PositionBufferCallback& output, int32_t axis,
                      int32_t register_a, int32_t register_b,
                      int32_t register_c,
                      std::vector<isa::InstructionProto>& program) override;

  // The nest a DMA of this generator walks a buffer's slice with: its
  // geometry, then the z, x, y and batch loops.
  static tiles::LoopNest PlainNest(const model::MemoryBuffer& buffer);

 private:
  // The two nests of a copy into a staging area.
  struct StagedCopy {
    tiles::LoopNest input;
    tiles::LoopNest output;
  };
  // For every tile of the first group that `prepare` gives a copy: the
  // source side signals at `producer_attribute`, the staging side at its
  // double-buffer loop, and the delta counts both sides' passes.
  absl::StatusOr<tiles::SyncFlagDelta> CopyToStaging(
      const std::function<std::optional<StagedCopy>(const TileCoord&)>& prepare,
      int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> input_flag_refs,
      absl::Span<const tiles::SyncFlagRef> output_flag_refs,
      std::vector<isa::InstructionProto>& program);
  // Fills a copy DMA; a fill value (at most two bytes, fatal otherwise)
  // becomes its fill pattern.
  absl::Status FillCopy(const tiles::LoopNest& input,
                        const tiles::LoopNest& output,
                        absl::Span<const uint8_t> fill,
                        const std::vector<emit::SyncFlagAccess>& reads,
                        const std::vector<emit::SyncFlagAccess>& writes,
                        isa::InstructionProto& instruction) const;
  // A copy DMA added for `position` with id 1.
  absl::Status AddStagedCopy(const TileCoord& position,
                             const tiles::LoopNest& input,
                             const tiles::LoopNest& output,
                             absl::Span<const uint8_t> fill,
                             const std::vector<emit::SyncFlagAccess>& reads,
                             const std::vector<emit::SyncFlagAccess>& writes);
  // The mesh instruction that fills the allocated z rows after `buffer`'s
  // slice with `fill_value`, added for `position` in stage 1; nothing
  // unless the value is one element wide and the slice leaves some z.
  absl::Status AddFillOfTheRest(const TileCoord& position,
                                const model::MemoryBuffer& buffer,
                                absl::Span<const uint8_t> fill_value);
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_CODE_GENERATOR_V2_H_
