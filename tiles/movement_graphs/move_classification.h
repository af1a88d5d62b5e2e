#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_MOVE_CLASSIFICATION_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_MOVE_CLASSIFICATION_H_

// For the passes that manage sync flags: which instruction does the work of
// a move between two memories, with which DMA opcode, and which sync-flag
// counter an instruction advances. Pairs the tables do not list are fatal.

#include <cstdint>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Instruction kinds, as numbered by the instruction's kind oneof.
inline constexpr int32_t kTensorOperationInstruction = 20;
inline constexpr int32_t kDmaInstruction = 21;
inline constexpr int32_t kSyncWatcherInstruction = 32;
inline constexpr int32_t kInfeedInstruction = 35;
inline constexpr int32_t kOutfeedInstruction = 36;

// Narrow memory to narrow memory must stay on one tile; it is a DMA when
// the chip has the narrow-to-narrow DMA, else a tensor operation.
int32_t InstructionKindForMove(const MemoryLocation& source,
                               const MemoryLocation& destination,
                               const ChipConfig& config);
int32_t DmaOpcodeForMove(int32_t source_memory_type,
                         int32_t destination_memory_type);

// The tile sync flag or global counter the instruction advances.
isa::SyncFlagUpdateProto MovePathForInstruction(
    const isa::InstructionProto& instruction);
// The traversal configuration of the instruction's synchronised side (the
// default instance when unset).
const isa::TtuConfigProto& TtuConfigOfInstruction(
    const isa::InstructionProto& instruction);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_MOVE_CLASSIFICATION_H_
