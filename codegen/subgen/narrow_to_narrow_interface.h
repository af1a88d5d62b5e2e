#ifndef KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_INTERFACE_H_
#define KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_INTERFACE_H_

// Rearranges data inside each tile's narrow memory: slices,
// concatenations, identities, reshapes, broadcasts, gathers, relayouts and
// the distribution of freshly arrived input all go through this one
// sub-generator. Chips with a narrow-to-narrow DMA copy with it; the others
// copy through the compute array. Operations that take a tile table walk
// the tiles of the first tile group (rows, then columns) and copy the
// result to the other groups; each ends by merging its instructions into
// `program`. Instructions the generator fills itself carry the empty name;
// `name`, the layer's, goes to the sub-generators it calls and into its
// refusals.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/code_generator.h"
#include "emit/sync_flag_access.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

using emit::TileCoord;

// The conditions a tile's instruction waits for.
using TileSyncCallback =
    std::function<std::vector<emit::SyncFlagAccess>(const TileInfo&)>;
// True leaves the tile out.
using TileSkipCallback = std::function<bool(const TileInfo&)>;
// A tile position's buffer, and its conditions.
using PositionBufferCallback =
    std::function<model::MemoryBuffer(const TileCoord&)>;
using PositionSyncCallback =
    std::function<std::vector<emit::SyncFlagAccess>(const TileCoord&)>;
// May change a tile's filled instruction before it is added.
using InstructionHook =
    absl::FunctionRef<absl::Status(const TileInfo&, isa::InstructionProto&)>;

class NarrowToNarrowCodeGeneratorInterface : public emit::CodeGenerator {
 public:
  using emit::CodeGenerator::CodeGenerator;

  // On every tile `skip` keeps, the part of the tensor that the source and
  // the destination slices share, unless it already lies in place. A tile
  // is judged on the record at its own position; an empty slice means the
  // tile moves nothing.
  virtual absl::Status Copy(const std::string& name, const LayerTileInfo& tiles,
                            const TileBufferCallback& source,
                            const TileBufferCallback& destination,
                            const TileSyncCallback& sync,
                            const TileSkipCallback& skip,
                            std::vector<isa::InstructionProto>& program) = 0;
  // Copy, filling what the destination's allocation holds beyond the copy
  // with `fill_value` (none when empty).
  virtual absl::Status CopyWithFillValue(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  // CopyWithFillValue, `hook` seeing each tile's instruction before it is
  // added.
  virtual absl::Status CopyWithHook(
      const std::string& name, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      const TileSyncCallback& sync, const TileSkipCallback& skip,
      InstructionHook hook, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  // Each tile's source repeated over its destination (along z with
  // `z_broadcast`). The producer attributes name the loops at which the
  // reads and writes signal (0 for none); every tile waits for the same
  // conditions.
  virtual absl::Status BroadcastCopy(
      const std::string& name, bool z_broadcast, const LayerTileInfo& tiles,
      const TileBufferCallback& source, const TileBufferCallback& destination,
      int32_t input_producer_attribute, int32_t output_producer_attribute,
      const std::vector<emit::SyncFlagAccess>& input_conditions,
      const std::vector<emit::SyncFlagAccess>& output_conditions,
      std::vector<isa::InstructionProto>& program) = 0;

  // Staged copies through double buffers and buffer pairs, tile position
  // by position. Each returns what its instructions will add to the
  // tiles' sync flags, for the caller to apply.
  virtual absl::StatusOr<tiles::SyncFlagDelta> CopyFromDoubleBuffer(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> flag_refs,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> CopyFromBufferPair(
      const std::string& name, const PositionBufferCallback& source_a,
      const PositionBufferCallback& source_b,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      const PositionSyncCallback& sync, absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> CopyToDoubleBuffer(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> input_flag_refs,
      absl::Span<const tiles::SyncFlagRef> output_flag_refs,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> CopyToBufferPair(
      const std::string& name, const PositionBufferCallback& source,
      const PositionBufferCallback& destination_a,
      const PositionBufferCallback& destination_b, int32_t producer_attribute,
      absl::Span<const tiles::SyncFlagRef> input_flag_refs,
      absl::Span<const tiles::SyncFlagRef> output_flag_refs,
      std::vector<isa::InstructionProto>& program) = 0;

  // Rows of `table` chosen by `indices` into `output`, along `axis`,
  // through the three tile registers.
  virtual absl::Status Gather(const std::string& name,
                              const LayerTileInfo& tiles,
                              const PositionBufferCallback& table,
                              const PositionBufferCallback& indices,
                              const PositionBufferCallback& output,
                              int32_t axis, int32_t register_a,
                              int32_t register_b, int32_t register_c,
                              std::vector<isa::InstructionProto>& program) = 0;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_NARROW_TO_NARROW_INTERFACE_H_
