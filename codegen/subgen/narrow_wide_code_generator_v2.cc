#include "codegen/subgen/narrow_wide_code_generator_v2.h"

#include <algorithm>
#include <numeric>

#include "codegen/subgen/sync_point.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// Flags a narrow-to-wide transfer advances on its tile and bank, and a
// wide-to-narrow transfer on its tile.
constexpr int32_t kNarrowToWideFlag = 13;
constexpr int32_t kWideToNarrowFlag = 11;
// The LoopPosition of the innermost loop and of the double-buffer loop.
constexpr int kInnermostPosition = 1;
constexpr int kDoubleBufferPosition = 2;

bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

// A nest over the narrow buffer's geometry, without loops yet.
LoopNest GeometryNest(const model::MemoryBuffer& narrow) {
  LoopNest nest;
  tiles::InitNestFromBuffer(nest, narrow);
  return nest;
}

}  // namespace

emit::BandwidthModeSelector NarrowWideBandwidthMode(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t row_bytes = tiles.narrow_memory_row_bytes();
  KORVEX_CHECK(row_bytes > 0 && tiles.narrow_transfer_bytes() % row_bytes == 0);
  return emit::BandwidthModeSelector{
      .normal_rows = tiles.narrow_transfer_bytes() / row_bytes,
      .high_bandwidth_rows = tiles.narrow_wide_parallelism(),
      .enabled = false};
}

int32_t DoubleBufferRowStep(int32_t bytes, int32_t row_width,
                            int32_t rows_per_step) {
  KORVEX_CHECK(row_width > 0 && bytes % row_width == 0);
  const int32_t rows = bytes / row_width;
  int32_t step = std::max(rows_per_step, 1);
  while (rows % step != 0) step /= 2;
  return step;
}

NarrowWideCodeGeneratorV2::NarrowWideCodeGeneratorV2(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const emit::InstructionEmitter* instruction_emitter,
    tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager)
    : NarrowWideCodeGenerator(config, options, parallelism, instruction_emitter,
                              sync_flags, id_manager),
      bandwidth_mode_(NarrowWideBandwidthMode(*config)) {}

LoopNest NarrowWideCodeGeneratorV2::RepeatedCopyNest(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  return tiles::InitForRepeatedCopy(narrow, bandwidth_mode_.RowsFor(narrow),
                                    wide, 1);
}

absl::StatusOr<tiles::SyncFlagDelta> NarrowWideCodeGeneratorV2::NarrowToWide(
    const std::string& name, const NarrowBankCallback& narrow,
    std::optional<int32_t> option, const WideBankCallback& wide,
    int32_t attribute, absl::Span<const SyncFlagRef> narrow_references,
    const std::vector<emit::SyncFlagAccess>& wide_conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  std::vector<int32_t> banks(instruction_list().bank_count());
  std::iota(banks.begin(), banks.end(), 0);
  return Transfer(
      true, option, banks,
      [&](const TileCoord& tile, int32_t bank) -> std::optional<TileTransfer> {
        const TileBankKey key{tile.first, tile.second, bank};
        const model::TensorMemoryBuffer w = wide(key);
        if (!w.LayoutIsComplete()) return std::nullopt;
        const model::MemoryBuffer n = narrow(key);
        if (SliceEmpty(n)) return std::nullopt;
        TileTransfer transfer;
        transfer.narrow = RepeatedCopyNest(n, w);
        transfer.wide = ParameterNest(w);
        MoveSyncPoint(transfer.wide, attribute);
        transfer.narrow_conditions =
            sync_flags().Values(narrow_references, key, true);
        transfer.wide_conditions = wide_conditions;
        transfer.bank = bank;
        transfer.delta_flag = kNarrowToWideFlag;
        transfer.delta_bank = bank;
        transfer.delta_count = transfer.wide.IterationsFromAttribute10();
        return transfer;
      },
      program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV2::NarrowToWideDoubleBuffer(
    const std::string& name, const NarrowPositionCallback& narrow,
    std::optional<int32_t> option, const WidePositionCallback& wide,
    const std::vector<emit::SyncFlagAccess>& narrow_conditions,
    const BankSyncCallback& wide_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  Required(wide_conditions);
  return Transfer(
      true, option, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const model::TensorMemoryBuffer w = wide(tile);
        if (!w.LayoutIsComplete()) return std::nullopt;
        TileTransfer transfer;
        transfer.narrow = RepeatedCopyNest(n, w);
        transfer.wide = HalvesNest(w, SliceBytes(n));
        MoveSyncPoint(transfer.wide, kDoubleBufferPosition);
        transfer.narrow_conditions = narrow_conditions;
        transfer.wide_conditions = wide_conditions(tile, bank);
        transfer.bank = bank;
        transfer.delta_flag = kNarrowToWideFlag;
        transfer.delta_bank = bank;
        transfer.delta_count = transfer.wide.IterationsFromAttribute10();
        return transfer;
      },
      program);
}

absl::Status NarrowWideCodeGeneratorV2::WideToNarrow(
    const std::string& name, const WidePositionCallback& wide,
    const NarrowPositionCallback& narrow, int32_t attribute,
    const std::vector<emit::SyncFlagAccess>& wide_conditions,
    const std::vector<emit::SyncFlagAccess>& narrow_conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  return Transfer(
             false, std::nullopt, {0},
             [&](const TileCoord& tile,
                 int32_t) -> std::optional<TileTransfer> {
               const model::MemoryBuffer n = narrow(tile);
               if (SliceEmpty(n)) return std::nullopt;
               const model::TensorMemoryBuffer w = wide(tile);
               TileTransfer transfer;
               transfer.narrow = RepeatedCopyNest(n, w);
               MoveSyncPoint(transfer.narrow, attribute);
               transfer.wide = ParameterNest(w);
               transfer.narrow_conditions = narrow_conditions;
               transfer.wide_conditions = wide_conditions;
               return transfer;
             },
             program)
      .status();
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV2::WideDoubleBufferToNarrow(
    const std::string& name, const WidePositionCallback& wide,
    const NarrowPositionCallback& narrow, int32_t attribute,
    absl::Span<const SyncFlagRef> wide_references,
    absl::Span<const SyncFlagRef> narrow_references,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  return Transfer(
      false, std::nullopt, {0},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const model::TensorMemoryBuffer w = wide(tile);
        const TileBankKey key{tile.first, tile.second, std::nullopt};
        TileTransfer transfer;
        transfer.narrow = RepeatedCopyNest(n, w);
        MoveSyncPoint(transfer.narrow, attribute);
        transfer.wide = HalvesNest(w, SliceBytes(n));
        transfer.wide_conditions =
            sync_flags().Values(wide_references, key, true);
        transfer.narrow_conditions =
            sync_flags().Values(narrow_references, key, true);
        transfer.delta_flag = kWideToNarrowFlag;
        transfer.delta_count =
            transfer.narrow.IterationsFromAttribute(attribute);
        return transfer;
      },
      program);
}

absl::Status NarrowWideCodeGeneratorV2::WideToNarrowDoubleBuffer(
    const std::string& name, const PositionSkipCallback& skip,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    int32_t attribute, absl::Span<const SyncFlagRef> wide_references,
    absl::Span<const SyncFlagRef> narrow_references,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(skip);
  Required(narrow);
  Required(wide);
  const int32_t row_bytes = config().tile_config().narrow_memory_row_bytes();
  return Transfer(
             false, std::nullopt, {0},
             [&](const TileCoord& tile,
                 int32_t) -> std::optional<TileTransfer> {
               if (skip(tile)) return std::nullopt;
               const model::TensorMemoryBuffer w = wide(tile);
               const model::MemoryBuffer n = narrow(tile);
               const int32_t rows = bandwidth_mode_.RowsFor(n);
               const int64_t unit = int64_t{rows} * row_bytes;
               KORVEX_CHECK(IsPowerOfTwo(unit));
               const int64_t bytes =
                   (w.ParameterBytes() + unit - 1) / unit * unit;
               const TileBankKey key{tile.first, tile.second, std::nullopt};
               TileTransfer transfer;
               transfer.narrow = GeometryNest(n);
               tiles::AddDoubleBufferLoops(transfer.narrow, n, rows,
                                           static_cast<int32_t>(bytes));
               MoveSyncPoint(transfer.narrow, attribute);
               transfer.wide = ParameterNest(w);
               transfer.wide_conditions =
                   sync_flags().Values(wide_references, key, true);
               transfer.narrow_conditions =
                   sync_flags().Values(narrow_references, key, true);
               return transfer;
             },
             program)
      .status();
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV2::WideDoubleBufferToNarrowDoubleBuffer(
    const std::string& name, const PositionByteCountCallback& bytes,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    const BankSyncCallback& wide_conditions,
    const BankSyncCallback& narrow_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(bytes);
  Required(narrow);
  Required(wide);
  Required(wide_conditions);
  Required(narrow_conditions);
  return Transfer(
      false, std::nullopt, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const int32_t count = bytes(tile);
        if (count <= 0) return std::nullopt;
        const model::TensorMemoryBuffer w = wide(tile);
        TileTransfer transfer;
        transfer.narrow = GeometryNest(n);
        tiles::AddDoubleBufferLoops(
            transfer.narrow, n,
            DoubleBufferRowStep(count, n.row_width, bandwidth_mode_.RowsFor(n)),
            count);
        MoveSyncPoint(transfer.narrow, kInnermostPosition);
        transfer.wide = HalvesNest(w, count);
        transfer.wide_conditions = wide_conditions(tile, bank);
        transfer.narrow_conditions = narrow_conditions(tile, bank);
        transfer.bank = bank;
        transfer.delta_flag = kWideToNarrowFlag;
        transfer.delta_count =
            transfer.narrow.IterationsFromAttribute(kInnermostPosition);
        return transfer;
      },
      program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV2::WideDoubleBufferToNarrowPair(
    const std::string& name, const PositionByteCountCallback& bytes,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    const NarrowPositionCallback& second_narrow,
    const BankSyncCallback& wide_conditions,
    const BankSyncCallback& narrow_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(bytes);
  Required(narrow);
  Required(second_narrow);
  Required(wide);
  Required(wide_conditions);
  Required(narrow_conditions);
  return Transfer(
      false, std::nullopt, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const model::MemoryBuffer second = second_narrow(tile);
        if (SliceEmpty(second)) return std::nullopt;
        const int32_t count = bytes(tile);
        if (count <= 0) return std::nullopt;
        const model::TensorMemoryBuffer w = wide(tile);
        const int32_t rows = std::min(bandwidth_mode_.RowsFor(n),
                                      bandwidth_mode_.RowsFor(second));
        TileTransfer transfer;
        transfer.narrow = GeometryNest(n);
        tiles::AddBatchDoubleBufferLoops(
            transfer.narrow, n, second,
            DoubleBufferRowStep(count, n.row_width, rows), count);
        MoveSyncPoint(transfer.narrow, kInnermostPosition);
        transfer.wide = HalvesNest(w, count);
        transfer.wide_conditions = wide_conditions(tile, bank);
        transfer.narrow_conditions = narrow_conditions(tile, bank);
        transfer.bank = bank;
        transfer.delta_flag = kWideToNarrowFlag;
        transfer.delta_count =
            transfer.narrow.IterationsFromAttribute(kInnermostPosition);
        return transfer;
      },
      program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV2::NarrowDoubleBufferToWideDoubleBuffer(
    const std::string& name, const PositionByteCountCallback& bytes,
    const NarrowPositionCallback& narrow, std::optional<int32_t> option,
    const WidePositionCallback& wide, const BankSyncCallback& narrow_conditions,
    const BankSyncCallback& wide_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(bytes);
  Required(narrow);
  Required(wide);
  Required(narrow_conditions);
  Required(wide_conditions);
  return Transfer(
      true, option, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const int32_t count = bytes(tile);
        if (count <= 0) return std::nullopt;
        TileTransfer transfer;
        transfer.narrow = GeometryNest(n);
        tiles::AddDoubleBufferLoops(
            transfer.narrow, n,
            DoubleBufferRowStep(count, n.row_width, bandwidth_mode_.RowsFor(n)),
            count);
        transfer.wide = HalvesNest(wide(tile), count);
        MoveSyncPoint(transfer.wide, kDoubleBufferPosition);
        transfer.narrow_conditions = narrow_conditions(tile, bank);
        transfer.wide_conditions = wide_conditions(tile, bank);
        transfer.bank = bank;
        transfer.delta_flag = kNarrowToWideFlag;
        transfer.delta_count = transfer.wide.IterationsFromAttribute10();
        return transfer;
      },
      program);
}

}  // namespace korvex::codegen
