/*
 * Builds the instructions that move data between narrow and wide memory, in either direction, for
 * plain buffers and for buffers walked as two halves. The transfer methods differ in the callback
 * they hand to Transfer, which decides whether a tile and bank take part and prepares both loop
 * nests, the conditions and the flag advance. Transfer turns each prepared result into one
 * instruction and replicates the list to the other tile groups. Wide-side nests come from
 * ParameterNest and HalvesNest; narrow-side nests come from walk methods that the generator
 * variant supplies, as the V1 class does at the end.
 */
#include "codegen/subgen/narrow_wide_code_generator.h"

#include <numeric>

#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "support/check.h"
#include "support/status_macros.h"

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
// The narrow-to-wide transfers over halves place the sync point of the wide nest here, whereas
// HalvesToNarrow places that of the narrow nest on the innermost loop.
constexpr int kDoubleBufferPosition = 2;

// The narrow side's walk of its buffer. Narrow-wide streams address narrow
// memory by row, except the narrow-to-wide form of chips with byte narrow
// addressing, which reads bytes.
LoopNest FromBuffer(const model::MemoryBuffer& narrow, bool byte_addressed) {
  LoopNest nest;
  if (byte_addressed) {
    tiles::InitFromBuffer(nest, narrow, 1);
  } else {
    tiles::InitRowsFromBuffer(nest, narrow, 1);
  }
  return nest;
}

// The first variant's double-buffer walks are in rows and only ever write
// narrow memory, whose wide-to-narrow stream is row-addressed on every chip.
LoopNest DoubleBufferOver(const model::MemoryBuffer& narrow, int32_t bytes) {
  // The nest has to be set up by row before the double-buffer loops are added to it, since the
  // builder extends the nest it is given.
  LoopNest nest;
  tiles::InitNestByRow(nest, narrow);
  tiles::AddDoubleBufferLoopsForGeometry(nest, narrow, bytes);
  return nest;
}

}  // namespace

// Walks the wide buffer with a row loop and notes how many bytes of a row are used. Transfers
// whose wide side is not split into halves use this nest.
LoopNest NarrowWideCodeGenerator::ParameterNest(
    const model::TensorMemoryBuffer& wide) {
  LoopNest nest;
  tiles::InitNestByRow(nest, wide);
  tiles::AddRowLoop(nest, wide);
  // With a ZOutPerRow of 4 and line_bytes of 32, used is 128, and that value goes into the nest's
  // attribute.
  const int32_t used = wide.ZOutPerRow() * wide.line_bytes;
  if (used > 0) {
    // The kind is set on the last loop of the nest, so the row loop must already have been added.
    // When used is zero, both the kind and the value stay unset.
    nest.loops.back().attributes.Set(tiles::kAccessBytesKind);
    nest.SetAttribute16(used);
  }
  return nest;
}

// Treats one wide buffer as a double buffer by cutting its rows in two and walking bytes through
// the parts.
LoopNest NarrowWideCodeGenerator::HalvesNest(
    const model::TensorMemoryBuffer& wide, int32_t bytes) {
  // An odd row count gives the extra row to the second part: 7 rows split into 3 starting at row 0
  // and 4 starting at row 3. Taking the second count as rows - rows / 2 keeps the two parts
  // adjacent and covering every row.
  const int32_t rows = wide.RequiredRows();
  return tiles::InitForCopy(tiles::SplitRows(wide, 0, rows / 2),
                            tiles::SplitRows(wide, rows / 2, rows - rows / 2),
                            bytes);
}

// Asks prepare for each pair of first-group tile and listed bank, and emits at most one
// instruction per pair. The first emitter error ends the walk, before anything has been merged
// into program. The delta is the sum of the advances that the prepared transfers ask for.
absl::StatusOr<tiles::SyncFlagDelta> NarrowWideCodeGenerator::Transfer(
    bool to_wide, std::optional<int32_t> option,
    absl::Span<const int32_t> banks, const Prepare& prepare,
    std::vector<InstructionProto>& program) {
  tiles::SyncFlagDelta delta(config());
  for (const TileCoord& tile : partition_tiles()) {
    for (int32_t bank : banks) {
      std::optional<TileTransfer> transfer = prepare(tile, bank);
      // A skipped pair adds no instruction and no advance, so the flags count only transfers that
      // were emitted.
      if (!transfer.has_value()) continue;
      InstructionProto instruction;
      // The two emitter calls take source before destination, so nests and conditions swap places
      // between the branches. Only the narrow-to-wide form takes option and the bank; for the
      // other direction the bank matters only when the instruction is added to the list.
      if (to_wide) {
        KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToWide(
            "", transfer->narrow, option, transfer->wide,
            transfer->narrow_conditions, transfer->wide_conditions,
            transfer->bank, instruction));
      } else {
        KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToNarrow(
            "", transfer->wide, transfer->narrow, transfer->wide_conditions,
            transfer->narrow_conditions, instruction));
      }
      emit::SetInstructionId(1, instruction);
      // The list takes a span of banks, and this one views the single bank held in transfer, which
      // outlives the call.
      instruction_list().Add(0, tile, {&transfer->bank, 1}, instruction);
      // A transfer without a delta flag still emits its instruction but leaves the delta
      // unchanged; WideToNarrow and WideToNarrowDoubleBuffer work this way.
      if (transfer->delta_flag.has_value()) {
        delta.AddOnTiles(parallelism(), *transfer->delta_flag, tile.first,
                         tile.second, transfer->delta_bank,
                         static_cast<int32_t>(transfer->delta_count));
      }
    }
  }
  // The loop covered the first tile group only, so the copies for the other groups are made here,
  // before Finalize merges the list into program.
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return delta;
}

// Unlike the other transfers, this one runs over every bank of the instruction list, and both
// buffers are looked up per tile and bank. Its wide side is a plain row walk, and attribute names
// the loop of that walk which carries the sync point.
absl::StatusOr<tiles::SyncFlagDelta> NarrowWideCodeGenerator::NarrowToWide(
    const std::string& name, const NarrowBankCallback& narrow,
    std::optional<int32_t> option, const WideBankCallback& wide,
    int32_t attribute, absl::Span<const SyncFlagRef> narrow_references,
    const std::vector<emit::SyncFlagAccess>& wide_conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  // A bank_count of 4 gives the banks 0, 1, 2 and 3.
  std::vector<int32_t> banks(instruction_list().bank_count());
  std::iota(banks.begin(), banks.end(), 0);
  // The variant chooses which callback is asked first. Both tests apply in either order, but the
  // first one to fail keeps the other callback from being called for that tile and bank.
  const bool wide_first = AsksWideFirst();
  return Transfer(
      true, option, banks,
      [&](const TileCoord& tile, int32_t bank) -> std::optional<TileTransfer> {
        const TileBankKey key{tile.first, tile.second, bank};
        // Optional because it is filled at one of two places below. Whichever order is chosen, it
        // holds a value once both tests have passed.
        std::optional<model::MemoryBuffer> n;
        if (!wide_first) {
          n = narrow(key);
          if (SliceEmpty(*n)) return std::nullopt;
        }
        const model::TensorMemoryBuffer w = wide(key);
        if (!w.LayoutIsComplete()) return std::nullopt;
        if (wide_first) {
          n = narrow(key);
          if (SliceEmpty(*n)) return std::nullopt;
        }
        TileTransfer transfer;
        transfer.narrow = ReplicateWalk(*n, w);
        transfer.wide = ParameterNest(w);
        MoveSyncPoint(transfer.wide, attribute);
        // The narrow conditions are looked up for this tile and bank, while the wide conditions
        // are the same list for each transfer.
        transfer.narrow_conditions =
            sync_flags().Values(narrow_references, key, true);
        transfer.wide_conditions = wide_conditions;
        transfer.bank = bank;
        transfer.delta_flag = kNarrowToWideFlag;
        transfer.delta_bank = bank;
        // Counted after MoveSyncPoint has changed the wide nest, so the advance matches the nest
        // that the instruction is built from.
        transfer.delta_count = transfer.wide.IterationsFromAttribute10();
        return transfer;
      },
      program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGenerator::NarrowToWideDoubleBuffer(
    const std::string& name, const NarrowPositionCallback& narrow,
    std::optional<int32_t> option, const WidePositionCallback& wide,
    const std::vector<emit::SyncFlagAccess>& narrow_conditions,
    const BankSyncCallback& wide_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(narrow);
  Required(wide);
  Required(wide_conditions);
  // The braces make a temporary array that the banks span views. It lives until the full
  // expression ends, which is long enough because Transfer has finished using it by then.
  return Transfer(
      true, option, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const model::TensorMemoryBuffer w = wide(tile);
        if (!w.LayoutIsComplete()) return std::nullopt;
        TileTransfer transfer;
        transfer.narrow = SliceWalk(n, w, true);
        // The narrow slice fixes the amount moved, so the two halves of the wide buffer are walked
        // for exactly that many bytes.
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

// Reports no flag advances: the callback sets no delta flag, and only the status of Transfer's
// result is passed on. The conditions are fixed lists shared by the tiles.
absl::Status NarrowWideCodeGenerator::WideToNarrow(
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
               transfer.narrow = SliceWalk(n, w, false);
               // For wide-to-narrow transfers the sync point sits on the narrow nest, the side
               // being written; narrow-to-wide transfers put it on the wide nest.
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
NarrowWideCodeGenerator::WideDoubleBufferToNarrow(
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
        // The key carries no bank, since this transfer runs once per tile; both sets of flag
        // references are resolved with it.
        const TileBankKey key{tile.first, tile.second, std::nullopt};
        TileTransfer transfer;
        transfer.narrow = SliceWalk(n, w, false);
        MoveSyncPoint(transfer.narrow, attribute);
        transfer.wide = HalvesNest(w, SliceBytes(n));
        transfer.wide_conditions =
            sync_flags().Values(wide_references, key, true);
        transfer.narrow_conditions =
            sync_flags().Values(narrow_references, key, true);
        transfer.delta_flag = kWideToNarrowFlag;
        // Uses the attribute given to MoveSyncPoint on this same nest. Changing one without the
        // other would make the reported advance disagree with the instruction.
        transfer.delta_count =
            transfer.narrow.IterationsFromAttribute(attribute);
        return transfer;
      },
      program);
}

absl::Status NarrowWideCodeGenerator::WideToNarrowDoubleBuffer(
    const std::string& name, const PositionSkipCallback& skip,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    int32_t attribute, absl::Span<const SyncFlagRef> wide_references,
    absl::Span<const SyncFlagRef> narrow_references,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(skip);
  Required(narrow);
  Required(wide);
  return Transfer(
             false, std::nullopt, {0},
             [&](const TileCoord& tile,
                 int32_t) -> std::optional<TileTransfer> {
               // This is the only test in the callback, so a tile that skip keeps always yields a
               // transfer. Callers must have skip return true for tiles that have nothing to move.
               if (skip(tile)) return std::nullopt;
               const model::TensorMemoryBuffer w = wide(tile);
               const model::MemoryBuffer n = narrow(tile);
               const TileBankKey key{tile.first, tile.second, std::nullopt};
               TileTransfer transfer;
               // Here the narrow side is the double buffer and the wide side a plain row walk. V1
               // sizes the narrow walk by the wide buffer's ParameterBytes.
               transfer.narrow = ParameterHalvesWalk(n, w);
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

// Common body of the two transfers from wide halves into a narrow staging area. A null
// second_narrow means one narrow buffer holding both halves; otherwise the two narrow buffers form
// the pair. The byte count comes from its own callback, not from a slice, and sizes both nests.
absl::StatusOr<tiles::SyncFlagDelta> NarrowWideCodeGenerator::HalvesToNarrow(
    const PositionByteCountCallback& bytes, const WidePositionCallback& wide,
    const NarrowPositionCallback& narrow,
    const NarrowPositionCallback* second_narrow,
    const BankSyncCallback& wide_conditions,
    const BankSyncCallback& narrow_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  Required(bytes);
  Required(narrow);
  if (second_narrow != nullptr) Required(*second_narrow);
  Required(wide);
  Required(wide_conditions);
  Required(narrow_conditions);
  // The variant decides how a pair's second buffer is treated. If this is true, it is fetched
  // before the byte count and an empty slice skips the tile; if false, it is fetched only once the
  // count is known to be positive, and goes into the walk without an emptiness test.
  const bool second_early =
      second_narrow != nullptr && SkipsEmptySecondNarrow();
  return Transfer(
      false, std::nullopt, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        std::optional<model::MemoryBuffer> second;
        if (second_early) {
          second = (*second_narrow)(tile);
          if (SliceEmpty(*second)) return std::nullopt;
        }
        const int32_t count = bytes(tile);
        // A zero or negative count skips the tile before the wide buffer or any conditions are
        // asked for.
        if (count <= 0) return std::nullopt;
        if (second_narrow != nullptr && !second_early) {
          second = (*second_narrow)(tile);
        }
        TileTransfer transfer;
        transfer.narrow = second.has_value() ? PairHalvesWalk(n, *second, count)
                                             : HalvesWalk(n, count);
        // The pass count below reads the same position, so the two must change together.
        MoveSyncPoint(transfer.narrow, kInnermostPosition);
        transfer.wide = HalvesNest(wide(tile), count);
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
NarrowWideCodeGenerator::WideDoubleBufferToNarrowDoubleBuffer(
    const std::string& name, const PositionByteCountCallback& bytes,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    const BankSyncCallback& wide_conditions,
    const BankSyncCallback& narrow_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  return HalvesToNarrow(bytes, wide, narrow, nullptr, wide_conditions,
                        narrow_conditions, bank, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGenerator::WideDoubleBufferToNarrowPair(
    const std::string& name, const PositionByteCountCallback& bytes,
    const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
    const NarrowPositionCallback& second_narrow,
    const BankSyncCallback& wide_conditions,
    const BankSyncCallback& narrow_conditions, int32_t bank,
    std::vector<InstructionProto>& program) {
  (void)name;
  // Passing the address of the reference parameter is enough, because HalvesToNarrow uses it only
  // during this call.
  return HalvesToNarrow(bytes, wide, narrow, &second_narrow, wide_conditions,
                        narrow_conditions, bank, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGenerator::NarrowDoubleBufferToWideDoubleBuffer(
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
  // Both sides are halves of a double buffer, each walked for the same count of bytes, and the
  // sync point goes on the wide nest's double-buffer loop.
  return Transfer(
      true, option, {bank},
      [&](const TileCoord& tile, int32_t) -> std::optional<TileTransfer> {
        const model::MemoryBuffer n = narrow(tile);
        if (SliceEmpty(n)) return std::nullopt;
        const int32_t count = bytes(tile);
        if (count <= 0) return std::nullopt;
        TileTransfer transfer;
        transfer.narrow = HalvesWalk(n, count);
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

LoopNest NarrowWideCodeGeneratorV1::ReplicateWalk(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  return tiles::InitPartialReplicate(narrow, wide, false);
}

// Byte addressing needs both conditions: the transfer reads narrow memory and the chip has byte
// narrow addressing. A wide-to-narrow transfer on such a chip still walks rows. The wide buffer
// plays no part in this variant.
LoopNest NarrowWideCodeGeneratorV1::SliceWalk(const model::MemoryBuffer& narrow,
                                              const model::TensorMemoryBuffer&,
                                              bool to_wide) const {
  return FromBuffer(
      narrow, to_wide && config().tile_config().has_byte_narrow_addressing());
}

LoopNest NarrowWideCodeGeneratorV1::ParameterHalvesWalk(
    const model::MemoryBuffer& narrow,
    const model::TensorMemoryBuffer& wide) const {
  return DoubleBufferOver(narrow, wide.ParameterBytes());
}

LoopNest NarrowWideCodeGeneratorV1::HalvesWalk(
    const model::MemoryBuffer& narrow, int32_t bytes) const {
  return DoubleBufferOver(narrow, bytes);
}

// The nest is set up from the first buffer whatever the two sizes are, and the builder then adds
// loops that span both.
LoopNest NarrowWideCodeGeneratorV1::PairHalvesWalk(
    const model::MemoryBuffer& narrow, const model::MemoryBuffer& second,
    int32_t bytes) const {
  LoopNest nest;
  tiles::InitNestByRow(nest, narrow);
  tiles::AddDoubleBufferLoopsForRows(nest, narrow, second, bytes);
  return nest;
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowWideCodeGeneratorV1::NarrowDoubleBufferToWideDoubleBuffer(
    const std::string&, const PositionByteCountCallback&,
    const NarrowPositionCallback&, std::optional<int32_t>,
    const WidePositionCallback&, const BankSyncCallback&,
    const BankSyncCallback&, int32_t, std::vector<InstructionProto>&) {
  // Returns before any callback is called and leaves program untouched. It also keeps this
  // variant's row-based HalvesWalk from being used to read narrow memory, which the base method
  // would do.
  return absl::UnimplementedError("Not yet implemented");
}

}  // namespace korvex::codegen
