#include "codegen/movement/ring_to_wide_for_all_channels.h"

#include <numeric>

namespace korvex::codegen {

absl::StatusOr<tiles::SyncFlagDelta> RingToWideForAllChannels(
    emit::TensorMovementCodeGenerator& generator, absl::string_view name,
    int32_t consumer, const tiles::LoopNest& loops,
    const emit::TileSet& tiles,
    absl::Span<const tiles::SyncFlagRef> references,
    std::vector<isa::InstructionProto>& program) {
  std::vector<int32_t> channels(
      generator.instruction_emitter().isa().virtual_channel_count);
  std::iota(channels.begin(), channels.end(), 0);
  const std::vector<tiles::SyncFlagRef> waits(references.begin(),
                                              references.end());
  return generator.EmitRingToWide(
      name, consumer, loops, tiles,
      [&](const emit::TileCoord&) { return waits; }, channels, program);
}

}  // namespace korvex::codegen
