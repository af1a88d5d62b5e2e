#include "codegen/movement/ring_to_wide_for_all_channels.h"

namespace korvex::codegen {

absl::StatusOr<tiles::SyncFlagDelta> RingToWideForAllChannels(
    emit::TensorMovementCodeGenerator& generator, absl::string_view name,
    int32_t consumer, const tiles::LoopNest& loops, const emit::TileSet& tiles,
    absl::Span<const tiles::SyncFlagRef> references,
    std::vector<isa::InstructionProto>& program) {
  const std::vector<tiles::SyncFlagRef> waits(references.begin(),
                                              references.end());
  // The receive takes the channels bound to the tiles from the channel
  // manager; the list handed on is the instruction list's bank list, which
  // stays the generator's own default: channel numbers are no banks, and
  // past the tile's thread count they would stop the compiler.
  return generator.EmitRingToWide(
      name, consumer, loops, tiles,
      [&](const emit::TileCoord&) { return waits; }, {}, program);
}

}  // namespace korvex::codegen
