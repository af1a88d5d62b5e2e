#ifndef KORVEX_ISA_INSTRUCTION_FORMAT_H_
#define KORVEX_ISA_INSTRUCTION_FORMAT_H_

#include <cstdint>
#include <vector>

#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "isa/isa_config.h"

namespace korvex::isa {

// The stream kinds of traversal units: they fix a stream's loop count and
// address width.
enum TtuKind : int32_t {
  kOutfeed = 0,
  kScalar = 1,
  kPopInput = 2,
  kPrologueScalar = 3,
  kTileDma = 4,
  kTilePrologueDma = 5,
  kTileByteNarrowAddressDma = 6,
  kTilePrologueByteNarrowAddressDma = 7,
  kTileDmaNarrowMemory = 8,
  kTilePrologueDmaNarrowMemory = 9,
  kTileByteNarrowAddressDmaNarrowMemory = 10,
  kTilePrologueByteNarrowAddressDmaNarrowMemory = 11,
  kTileDmaMesh = 12,
  kWideMemory = 13,
  kNarrowMemory = 14,
  kMainOperation = 15,
  kGlobalIndex = 16,
};

// The instruction-format view of a chip configuration: widths, loop counts
// and stream kinds that every instruction layout depends on. The queries
// answer only the kinds and opcodes that the layouts define; any other
// argument is a broken contract and ends the process.
class InstructionFormat {
 public:
  explicit InstructionFormat(const IsaConfig& config);
  virtual ~InstructionFormat() = default;

  const IsaConfig& config() const { return config_; }

  // Address width in bits of a stream of `kind`.
  int32_t OperandWidth(int32_t kind) const;
  // Number of loops of a stream of `kind`.
  int32_t TraversalLoopCount(int32_t kind) const;

  TtuKind DmaReadOperandKind(int32_t dma_opcode) const;
  TtuKind DmaWriteOperandKind(int32_t dma_opcode) const;
  // Whether the opcode's streams must carry a block range.
  bool DmaKindFlag(int32_t dma_opcode) const;

  int32_t DmaSharedSyncFlagBudget(int32_t dma_opcode) const;
  int32_t DmaReadSyncFlagBudget(int32_t dma_opcode) const;
  int32_t DmaWriteSyncFlagBudget(int32_t dma_opcode) const;

  // Tile count T (rows x columns).
  int32_t tile_count() const { return tile_count_; }
  // Memory size used for byte-addressed kinds (the narrow memory size).
  int32_t memory_size() const { return memory_size_; }
  // Instruction-memory capacity S in instruction slots.
  int32_t instruction_memory_size() const { return instruction_memory_size_; }
  // Banks when there are two or more, else 0: the length of per-bank lists.
  int32_t bank_list_length() const {
    return config_.threads_per_tile >= 2 ? config_.threads_per_tile : 0;
  }
  // The tile numberings of the chip's tile array.
  const IdManager& id_manager() const { return id_manager_; }
  // Ring id of every position (tiles row-major, then the scalar core).
  const std::vector<int32_t>& ring_ids() const {
    return id_manager_.ring_ids();
  }

  // Bits that precede the ALU immediate inside an encoded scalar bundle.
  int32_t AluImmediateBitOffset() const;

 private:
  // Words of C3.40 / C3.20; the division must be exact.
  int64_t NarrowMemoryWords() const;
  // Bits of the unified memory.
  int64_t UnifiedBits() const { return config_.unified_memory_bits; }

  IsaConfig config_;
  int32_t tile_count_ = 0;
  int32_t memory_size_ = 0;
  int32_t instruction_memory_size_ = 0;
  IdManager id_manager_;
  int32_t operand_widths_[17] = {};
};

// Loop count of a stream kind (free-function form used by the layouts).
int32_t TraversalLoopCount(const InstructionFormat& format, int32_t kind);
int32_t DmaSharedSyncFlagBudget(const InstructionFormat& format,
                                int32_t dma_opcode);
int32_t DmaReadSyncFlagBudget(const InstructionFormat& format,
                              int32_t dma_opcode);
int32_t DmaWriteSyncFlagBudget(const InstructionFormat& format,
                               int32_t dma_opcode);

// Layout code of a stream kind 0-16: codes 2 and 3 carry the outer-row
// window in the encoded stream.
int32_t OperandKindCode(int32_t kind);
// Kinds 0-15 carry the offset fields; kind 16 must not.
bool IsBelow16(int32_t kind);
// DMA opcodes whose read and write sync lists share one budget: 0, 4, 5.
bool DmaSharesSyncFlagBudget(int32_t dma_opcode);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_FORMAT_H_
