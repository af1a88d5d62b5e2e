/*
 * Answers questions about one move from fixed tables. Two functions work from memory types, giving
 * the instruction kind and, for moves done by DMA, the opcode; two work from a finished
 * instruction, giving the sync flag or counter it advances and the traversal that goes with it.
 * The last two must agree on which side of a mesh transfer counts, so a change to one needs the
 * same change in the other. Nothing is kept between calls.
 */
#include "tiles/movement_graphs/move_classification.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "tiles/movement_graphs/graph_support.h"

namespace korvex::tiles {
namespace {

bool IsRing(int32_t type) {
  return type == kRingMemory || type == kMeshRingMemory;
}
// The link memories are the types 12 to 15, both ends included.
bool IsLink(int32_t type) { return type >= 12 && type <= 15; }
bool IsNarrow(int32_t type) { return type == kNarrowMemoryType; }
bool IsWide(int32_t type) { return type == kWideMoveMemoryType; }

// Being noreturn, this can close a function that returns a value without a return statement after
// it.
[[noreturn]] void Unlisted(int32_t source, int32_t destination) {
  Fatal(absl::StrCat("MEMORY_TYPE_", source, " -> MEMORY_TYPE_", destination));
}

// Flag 0 is a real flag: setting it marks the field as present, which tells it from an update with
// nothing set.
isa::SyncFlagUpdateProto TileFlag(int32_t flag) {
  isa::SyncFlagUpdateProto update;
  update.set_tile_flag(static_cast<isa::TileSyncFlag>(flag));
  return update;
}

isa::SyncFlagUpdateProto GlobalCounter(int32_t counter) {
  isa::SyncFlagUpdateProto update;
  update.set_global_counter(static_cast<isa::GlobalSyncCounter>(counter));
  return update;
}

}  // namespace

int32_t InstructionKindForMove(const MemoryLocation& source,
                               const MemoryLocation& destination,
                               const ChipConfig& config) {
  const int32_t s = source.memory_type;
  const int32_t d = destination.memory_type;
  // Each host memory has one staging memory, three types higher: 2 goes to 5 and 3 to 6. A crossed
  // pair such as 2 to 6 matches nothing and ends in Unlisted.
  if ((s == kHostInputMemory && d == kHostInputMemory + 3) ||
      (s == kHostConstantMemory && d == kHostConstantMemory + 3)) {
    return kSyncWatcherInstruction;
  }
  // Types 5 and 6 are the staging memories the sync watcher fills above, so host data reaches a
  // ring in two moves, for instance 2 to 5 and then 5 to 11.
  if ((s == kScalarMemory || s == 5 || s == 6) && IsRing(d)) {
    return kInfeedInstruction;
  }
  if (IsRing(s) && (d == kHostInputMemory || d == kScalarMemory)) {
    return kOutfeedInstruction;
  }
  if (IsRing(s) && (IsWide(d) || IsNarrow(d))) return kDmaInstruction;
  if (IsWide(s) && (d == kRingMemory || IsNarrow(d))) return kDmaInstruction;
  if (IsNarrow(s) && (IsWide(d) || d == kMeshRingMemory || IsLink(d))) {
    return kDmaInstruction;
  }
  if (IsNarrow(s) && IsNarrow(d)) {
    // A location without a tile is as fatal as two different tiles, since staying on one tile
    // can't then be shown. The presence tests come first so that neither optional is read while
    // empty.
    if (!source.tile || !destination.tile ||
        *source.tile != *destination.tile) {
      Fatal(absl::StrCat(MemoryLocationToString(source), " -> ",
                         MemoryLocationToString(destination)));
    }
    return config.tile_config().narrow_to_narrow_variant()
               ? kDmaInstruction
               : kTensorOperationInstruction;
  }
  if (IsLink(s) && (IsNarrow(d) || IsLink(d))) return kDmaInstruction;
  if (s == kImmediateMemoryType && IsNarrow(d)) return kDmaInstruction;
  Unlisted(s, d);
}

// Sees memory types only, so narrow to narrow gives 6 whatever the tiles are;
// InstructionKindForMove is what checks them. Pairs that another instruction carries, such as ring
// to scalar memory, are fatal here. Opcode 3 is never returned, though MovePathForInstruction has
// a flag for it.
int32_t DmaOpcodeForMove(int32_t source, int32_t destination) {
  if (IsRing(source) && (IsWide(destination) || IsNarrow(destination))) {
    return 2;
  }
  if (IsWide(source) && IsRing(destination)) return 1;
  if (IsWide(source) && IsNarrow(destination)) return 5;
  if (IsNarrow(source)) {
    if (IsWide(destination)) return 4;
    if (IsNarrow(destination)) return 6;
    if (destination == kMeshRingMemory) return 1;
    if (IsLink(destination)) return 0;
  }
  if (IsLink(source) && (IsNarrow(destination) || IsLink(destination))) {
    return 0;
  }
  if (source == kImmediateMemoryType && IsNarrow(destination)) return 0;
  Unlisted(source, destination);
}

// The host queue of the scalar core's parameter memory.
constexpr int32_t kParameterQueue = 0;

// Tensor operations and DMAs advance a flag of the tile, the other kinds a global counter. An
// unlisted kind or DMA opcode is fatal.
isa::SyncFlagUpdateProto MovePathForInstruction(
    const isa::InstructionProto& instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation:
      return TileFlag(0);
    case isa::InstructionProto::kDma: {
      const isa::DmaInstructionProto& dma = instruction.dma();
      switch (dma.dma_opcode()) {
        case 0: {
          // A transfer that is not a mesh one counts as channel 0, so an opcode 0 move out of
          // immediate memory with its write set gives flag 5.
          const int32_t sub_kind =
              dma.transfer_case() == isa::DmaInstructionProto::kMesh
                  ? dma.mesh().channel()
                  : 0;
          // The write decides even when a read is set too: channel 1 with both gives 6, not 8.
          const bool writes = dma.has_write();
          switch (sub_kind) {
            case 0:
              return TileFlag(writes ? 5 : 7);
            case 1:
              return TileFlag(writes ? 6 : 8);
            case 2:
              return TileFlag(writes ? 4 : 10);
            case 3:
              return TileFlag(writes ? 3 : 9);
            default:
              // A channel above 3 yields an update with neither field set, and does not stop the
              // program as an unlisted opcode does.
              return isa::SyncFlagUpdateProto();
          }
        }
        case 1:
          return TileFlag(16);
        case 2:
          return TileFlag(14);
        case 3:
          return TileFlag(15);
        case 4:
          return TileFlag(13);
        case 5: {
          // Loads into the non-linear unit signal their own counter.
          const bool to_nlu =
              dma.transfer_case() == isa::DmaInstructionProto::kNarrowWide &&
              dma.narrow_wide().wide_to_narrow_option();
          return TileFlag(to_nlu ? 12 : 11);
        }
        case 6:
          return TileFlag(20);
        default:
          // Fatal does not return, so control cannot run on into the sync watcher case.
          Fatal(instruction.DebugString());
      }
    }
    // The scalar core's memories keep their rows apart: activation rows
    // arrived from the host (global counter 0) and taken onto the ring (2);
    // parameter rows filled from the host (1) and sent on (3); rows of its
    // scalar memory sent onto the ring (4), as the relay of cached
    // parameters counts them.
    case isa::InstructionProto::kSyncWatcher:
      // Queue 0 counts on 1 and any other queue on 0, so queue number and counter run opposite
      // ways.
      return GlobalCounter(
          instruction.sync_watcher().queue() == kParameterQueue ? 1 : 0);
    case isa::InstructionProto::kInfeed: {
      const isa::InfeedTypeProto& source = instruction.infeed().infeed_type();
      if (source.has_wide_memory()) return GlobalCounter(3);
      if (source.has_scalar_memory()) return GlobalCounter(4);
      // An infeed whose source is neither wide nor scalar memory lands here, one with no source
      // set included.
      return GlobalCounter(2);
    }
    case isa::InstructionProto::kOutfeed:
      return GlobalCounter(7);
    default:
      Fatal(absl::StrCat("instruction kind ", instruction.kind_case()));
  }
}

// The result refers into the instruction, so it must not be used after the instruction is
// destroyed or changed.
const isa::TtuConfigProto& TtuConfigOfInstruction(
    const isa::InstructionProto& instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation:
      return instruction.tensor_operation().memory_write();
    case isa::InstructionProto::kDma: {
      const isa::DmaInstructionProto& dma = instruction.dma();
      if (dma.transfer_case() == isa::DmaInstructionProto::kMesh) {
        // One mesh instruction may receive and send on; the receive
        // signals, as its path (MovePathForInstruction) says.
        KORVEX_CHECK(dma.has_read() || dma.has_write());
        return dma.has_write() ? dma.write() : dma.read();
      }
      // Outside the mesh the write side is returned whatever the opcode, and no check is made that
      // it was set.
      return dma.write();
    }
    case isa::InstructionProto::kSyncWatcher:
      return instruction.sync_watcher().traversal();
    case isa::InstructionProto::kInfeed:
      return instruction.infeed().traversal();
    case isa::InstructionProto::kOutfeed:
      return instruction.outfeed().traversal();
    default:
      Fatal(absl::StrCat("instruction kind ", instruction.kind_case()));
  }
}

}  // namespace korvex::tiles
