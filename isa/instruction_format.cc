#include "isa/instruction_format.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "isa/log2_ceiling.h"
#include "support/check.h"

namespace korvex::isa {
namespace {

constexpr int32_t kNoWidth = -1000;

int32_t WidthOf(int64_t count) {
  return std::max(
      0, Log2Ceiling(static_cast<uint64_t>(std::max<int64_t>(count, 0))));
}

}  // namespace

InstructionFormat::InstructionFormat(const IsaConfig& config)
    : config_(config),
      tile_count_(std::max(config.tile_rows, 0) *
                  std::max(config.tile_columns, 0)),
      memory_size_(config.narrow_memory_bytes_override > 0
                       ? config.narrow_memory_bytes_override
                       : config.narrow_memory_bytes),
      id_manager_(config.tile_rows, config.tile_columns) {
  const int64_t unified_bits = UnifiedBits();
  instruction_memory_size_ =
      config_.unified_memory && !config_.instruction_memory_from_words &&
              config_.instruction_bits > 0
          ? static_cast<int32_t>(unified_bits / config_.instruction_bits)
          : config_.instruction_memory_words;

  // Widths whose computation divides inexactly stay unset; asking for them
  // is then a broken contract (NarrowMemoryWords checks it on query).
  const bool words_exact =
      config_.narrow_memory_row_bytes > 0 &&
      config_.narrow_memory_bytes % config_.narrow_memory_row_bytes == 0;
  const int64_t words = words_exact ? config_.narrow_memory_bytes /
                                          config_.narrow_memory_row_bytes
                                    : 0;
  const int32_t word_width = words_exact ? WidthOf(words) : kNoWidth;
  const int32_t byte_width = WidthOf(memory_size_);
  for (int kind : {4, 5, 8, 9, 12}) operand_widths_[kind] = word_width;
  for (int kind : {6, 7, 10, 11, 14}) operand_widths_[kind] = byte_width;

  // Kind 0.
  int32_t kind0 = word_width;
  if (words_exact && config_.unified_memory &&
      config_.unified_secondary_access_bits > 0) {
    kind0 = WidthOf(std::max<int64_t>(
        words, unified_bits / config_.unified_secondary_access_bits));
  }
  operand_widths_[0] = kind0;

  // Kind 1.
  int32_t kind1;
  if (config_.unified_memory) {
    kind1 = config_.scalar_memory_row_bits > 0
                ? WidthOf(unified_bits / config_.scalar_memory_row_bits)
                : kNoWidth;
  } else {
    kind1 = WidthOf(
        std::max({config_.activation_memory_rows, config_.parameter_memory_rows,
                  config_.scalar_memory_rows}));
  }
  operand_widths_[1] = kind1;

  // Kind 2.
  if (config_.operand_2_unified_range) {
    const int64_t a = config_.activation_memory_row_bits > 0
                          ? unified_bits / config_.activation_memory_row_bits
                          : 0;
    const int64_t b = config_.parameter_memory_row_bits > 0
                          ? unified_bits / config_.parameter_memory_row_bits
                          : 0;
    operand_widths_[2] = WidthOf(std::max(a, b));
  } else {
    operand_widths_[2] = kind1;
  }

  // Kind 3.
  if (config_.unified_memory) {
    const int32_t granule = config_.unified_primary_access_bits;
    operand_widths_[3] = granule > 0 && unified_bits % granule == 0
                             ? WidthOf(unified_bits / granule)
                             : kNoWidth;
  } else {
    operand_widths_[3] = config_.scalar_side_address_bits;
  }

  operand_widths_[13] = config_.operand_address_bits_b;
  operand_widths_[15] = config_.operand_address_bits_a;
  operand_widths_[16] = config_.operand_value_count_137;
}

int64_t InstructionFormat::NarrowMemoryWords() const {
  if (config_.narrow_memory_row_bytes <= 0 ||
      config_.narrow_memory_bytes % config_.narrow_memory_row_bytes != 0) {
    Fatal("Narrow memory size is not a whole number of rows");
  }
  return config_.narrow_memory_bytes / config_.narrow_memory_row_bytes;
}

int32_t InstructionFormat::OperandWidth(int32_t kind) const {
  if (kind < 0 || kind > 16) {
    Fatal(absl::StrCat("No operand width for stream kind ", kind));
  }
  const int32_t width = operand_widths_[kind];
  if (width == kNoWidth) {
    NarrowMemoryWords();  // Names the inexact division.
    Fatal(absl::StrCat("No operand width for stream kind ", kind));
  }
  return width;
}

int32_t InstructionFormat::TraversalLoopCount(int32_t kind) const {
  if (kind >= 4 && kind <= 7) return config_.tile_dma_loop_count;
  if (kind >= 8 && kind <= 11) return config_.narrow_memory_dma_loop_count;
  if (kind == 12) return config_.mesh_dma_loop_count;
  if (kind >= 13 && kind <= 15) return config_.tensor_operand_loop_count;
  if (kind == 16) return config_.global_index_loop_count;
  return config_.scalar_loop_count;
}

TtuKind InstructionFormat::DmaReadOperandKind(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 0:
      return kTileDmaMesh;
    case 1:
      return config_.dma_types_1_3_kind_7 ? kTilePrologueByteNarrowAddressDma
                                          : kTilePrologueDma;
    case 4:
      if (config_.prologue_dma_kinds) {
        return config_.byte_narrow_addressing
                   ? kTilePrologueByteNarrowAddressDmaNarrowMemory
                   : kTilePrologueDmaNarrowMemory;
      }
      return config_.byte_narrow_addressing
                 ? kTileByteNarrowAddressDmaNarrowMemory
                 : kTileDmaNarrowMemory;
    case 5:
      return kTileDma;
    case 6:
      return kTileByteNarrowAddressDma;
    default:
      Fatal(absl::StrCat("DMA opcode ", dma_opcode, " has no read stream"));
  }
}

TtuKind InstructionFormat::DmaWriteOperandKind(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 0:
      return kTileDmaMesh;
    case 2:
    case 3:
      return config_.dma_types_1_3_kind_7 ? kTilePrologueByteNarrowAddressDma
                                          : kTilePrologueDma;
    case 4:
      return config_.prologue_dma_kinds ? kTilePrologueDma : kTileDma;
    case 5:
      return kTilePrologueDmaNarrowMemory;
    case 6:
      return kTileByteNarrowAddressDma;
    default:
      Fatal(absl::StrCat("DMA opcode ", dma_opcode, " has no write stream"));
  }
}

bool InstructionFormat::DmaKindFlag(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 0:
    case 5:
      return false;
    case 1:
    case 2:
    case 3:
      return config_.dma_types_1_3_kind_7;
    case 4:
      return config_.byte_narrow_addressing;
    case 6:
      return config_.dma_type_6_flag;
    default:
      Fatal(absl::StrCat("Unknown DMA opcode ", dma_opcode));
  }
}

int32_t InstructionFormat::DmaSharedSyncFlagBudget(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 0:
      return config_.mesh_sync_flag_budget;
    case 4:
    case 5:
      return config_.narrow_wide_sync_flag_budget;
    default:
      Fatal(absl::StrCat("No shared sync-flag budget for DMA opcode ",
                         dma_opcode));
  }
}

int32_t InstructionFormat::DmaReadSyncFlagBudget(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 1:
      return config_.ring_read_sync_flag_budget;
    case 2:
    case 3:
      return 0;
    case 6:
      return config_.narrow_read_sync_flag_budget;
    default:
      Fatal(
          absl::StrCat("No read sync-flag budget for DMA opcode ", dma_opcode));
  }
}

int32_t InstructionFormat::DmaWriteSyncFlagBudget(int32_t dma_opcode) const {
  switch (dma_opcode) {
    case 1:
      return 0;
    case 2:
    case 3:
      return config_.ring_write_sync_flag_budget;
    case 6:
      return config_.narrow_write_sync_flag_budget;
    default:
      Fatal(absl::StrCat("No write sync-flag budget for DMA opcode ",
                         dma_opcode));
  }
}

int32_t InstructionFormat::AluImmediateBitOffset() const {
  const int pr = FieldWidth(config_.predicate_register_count);
  const int r = FieldWidth(config_.scalar_register_count);
  const int ih = config_.scalar_operand_high_bits;
  const int store_opcode = FieldWidth(config_.load_store_op_count);
  return (pr + 2) + 1 + config_.opcode_bits + (2 + r + r + ih) +
         (store_opcode + r + ih + r) + (config_.alu_opcode_bits + 1 + r + r);
}

int32_t TraversalLoopCount(const InstructionFormat& format, int32_t kind) {
  return format.TraversalLoopCount(kind);
}
int32_t DmaSharedSyncFlagBudget(const InstructionFormat& format,
                                int32_t dma_opcode) {
  return format.DmaSharedSyncFlagBudget(dma_opcode);
}
int32_t DmaReadSyncFlagBudget(const InstructionFormat& format,
                              int32_t dma_opcode) {
  return format.DmaReadSyncFlagBudget(dma_opcode);
}
int32_t DmaWriteSyncFlagBudget(const InstructionFormat& format,
                               int32_t dma_opcode) {
  return format.DmaWriteSyncFlagBudget(dma_opcode);
}

int32_t OperandKindCode(int32_t kind) {
  static constexpr int32_t kCodes[17] = {0, 1, 1, 3, 0, 2, 0, 2, 0,
                                         2, 0, 2, 0, 0, 0, 4, 5};
  if (kind < 0 || kind > 16) {
    Fatal(absl::StrCat("No layout code for stream kind ", kind));
  }
  return kCodes[kind];
}

bool IsBelow16(int32_t kind) { return kind >= 0 && kind < 16; }

bool DmaSharesSyncFlagBudget(int32_t dma_opcode) {
  return dma_opcode == 0 || dma_opcode == 4 || dma_opcode == 5;
}

}  // namespace korvex::isa
