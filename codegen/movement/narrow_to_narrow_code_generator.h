#ifndef KORVEX_CODEGEN_MOVEMENT_NARROW_TO_NARROW_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_MOVEMENT_NARROW_TO_NARROW_CODE_GENERATOR_H_

// Narrow-to-narrow copies on chips without a narrow-to-narrow DMA: each
// tile's copy is one tensor operation of the compute array whose
// parameters are one-hot vectors, so that each output byte is one input
// byte. The vectors are made once per layer that keeps a narrow "one_hot"
// buffer: one forward transfer per lane writes a vector into its row of
// that buffer, and a narrow-to-wide copy moves them where the operation
// reads its parameters. A broadcast along z reads "z_broadcast" vectors
// instead, made the same way. Tensor operations carry id 2.
//
// The staged copies and the gather need the DMA: they are refused.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "emit/code_generator.h"
#include "isa/instruction.pb.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"

namespace korvex::codegen {

class NarrowToNarrowCodeGenerator
    : public NarrowToNarrowCodeGeneratorInterface {
 public:
  // The six services of every generator and the three generators the
  // parameter preparation calls, all required (fatal when null, checked in
  // this order) and outliving the generator.
  NarrowToNarrowCodeGenerator(
      const ChipConfig* config, const CompilerOptions* options,
      const Parallelism* parallelism,
      const emit::InstructionEmitter* instruction_emitter,
      tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
      emit::CodeGenerator* tile_code_generator,
      MeshCodeGenerator* mesh_code_generator,
      NarrowWideCodeGenerator* narrow_wide_code_generator);

  // Resets the tile code generator.
  void Reset() override;

  // The one-hot vectors first (when the first tile keeps a narrow "one_hot"
  // buffer), then per tile the shared part of the slices, widened along z
  // to whole lanes as far as each allocation reaches. A tile without a wide
  // "one_hot" buffer, an empty shared part on a tile whose record had one,
  // and slices of no whole lanes are fatal.
  absl::Status Copy(const std::string& name, const LayerTileInfo& tiles,
                    const TileBufferCallback& source,
                    const TileBufferCallback& destination,
                    const TileSyncCallback& sync, const TileSkipCallback& skip,
                    std::vector<isa::InstructionProto>& program) override;
  // Copy when the fill value is empty; FAILED_PRECONDITION "Compiler
  // internal error." otherwise, nothing emitted.
  absl::Status CopyWithFillValue(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // FAILED_PRECONDITION "Compiler internal error.", nothing emitted.
  absl::Status CopyWithHook(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      InstructionHook hook, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // The slices as the callbacks give them, no producer attributes and no
  // output conditions (UNIMPLEMENTED otherwise, nothing emitted). The
  // z-broadcast vectors are made for one- and two-byte elements (INTERNAL
  // "Z broadcast not supported for " otherwise).
  absl::Status BroadcastCopy(
      const std::string& name, bool z_broadcast, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      int32_t input_producer_attribute, int32_t output_producer_attribute,
      const std::vector<emit::SyncFlagAccess>& input_conditions,
      const std::vector<emit::SyncFlagAccess>& output_conditions,
      std::vector<isa::InstructionProto>& program) override;

  // UNIMPLEMENTED "Unimplemented yet".
  absl::StatusOr<tiles::SyncFlagDelta> CopyFromDoubleBuffer(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> flag_refs,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> CopyFromBufferPair(
      const std::string& name, const PositionBufferCallback& source_a,
      const PositionBufferCallback& source_b,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      const PositionSyncCallback& sync, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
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
  // UNIMPLEMENTED "Gather is not implemented in this generation of
  // hardware.".
  absl::Status Gather(const std::string& name, const LayerTileInfo& tiles,
                      const PositionBufferCallback& table,
                      const PositionBufferCallback& indices,
                      const PositionBufferCallback& output, int32_t axis,
                      int32_t register_a, int32_t register_b,
                      int32_t register_c,
                      std::vector<isa::InstructionProto>& program) override;

 private:
  // The one-hot vectors of lane p in row p of every tile's narrow "one_hot"
  // buffer, then in its wide one; nothing when tile (0, 0) keeps none.
  absl::Status PrepareOneHotParameters(
      const std::string& name, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program);
  // The z-broadcast vectors of `element_kind` (0 one-byte, 1 two-byte
  // elements) in every tile's narrow and then wide "z_broadcast" buffer.
  absl::Status PrepareZBroadcastParameters(
      const std::string& name, int32_t element_kind, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program);
  // After the forward transfers into the narrow buffers of `kind`: every
  // tile waits for them, copies its narrow buffer into the wide one, and
  // waits until the copy has landed.
  absl::Status MoveParametersToWide(
      const std::string& name, NarrowMemoryBufferKind narrow_kind,
      WideMemoryBufferKind wide_kind, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program);
  // The copy of `source` into `destination` on `tile` as a tensor operation
  // reading `parameters`, the source repeated over the destination's
  // extents (along z too with `z_broadcast`), added for the tile.
  absl::Status AddCopyOperation(
      const TileInfo& tile, const model::MemoryBuffer& source,
      const model::MemoryBuffer& destination, bool z_broadcast,
      const model::TensorMemoryBuffer& parameters,
      const std::vector<emit::SyncFlagAccess>& conditions);

  emit::CodeGenerator* tile_code_generator_;
  MeshCodeGenerator* mesh_code_generator_;
  NarrowWideCodeGenerator* narrow_wide_code_generator_;
  // Lane width, broadcast step and the pipeline mask of the final waits.
  int32_t lane_bytes_;
  int32_t broadcast_step_;
  uint32_t pipeline_mask_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_NARROW_TO_NARROW_CODE_GENERATOR_H_
