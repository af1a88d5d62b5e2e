#ifndef KORVEX_CODEGEN_MOVEMENT_RING_TO_WIDE_FOR_ALL_CHANNELS_H_
#define KORVEX_CODEGEN_MOVEMENT_RING_TO_WIDE_FOR_ALL_CHANNELS_H_

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "emit/tensor_movement_code_generator.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flags.h"

namespace korvex::codegen {

// The generator's ring receive into the tiles of `tiles`, each tile waiting
// by the same `references`, on whatever channels reach them (on chips with
// virtual channels, those bound to exactly `tiles` beforehand). Returns the
// receive's delta, for the caller to apply or merge.
absl::StatusOr<tiles::SyncFlagDelta> RingToWideForAllChannels(
    emit::TensorMovementCodeGenerator& generator, absl::string_view name,
    int32_t consumer, const tiles::LoopNest& loops, const emit::TileSet& tiles,
    absl::Span<const tiles::SyncFlagRef> references,
    std::vector<isa::InstructionProto>& program);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_RING_TO_WIDE_FOR_ALL_CHANNELS_H_
