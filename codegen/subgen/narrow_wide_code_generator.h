#ifndef KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_H_

// Copies between the narrow memory (activations) and the wide memory
// (parameter-shaped buffers) of the same tile: one narrow-to-wide or
// wide-to-narrow instruction per tile of the first tile group (per bank
// where the operation says so), copied to the other groups and merged into
// the layer program. Callers name the buffers and the sync conditions tile
// by tile; most operations return what their instructions will add to the
// tiles' sync flags, for the caller to apply.
//
// The variants differ in how the narrow side is walked. Instructions carry
// the empty name; a primitive's failure is returned at once, the
// instructions of earlier tiles left unfinalised in the generator's list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "emit/code_generator.h"
#include "emit/sync_flag_access.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flags.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

using emit::TileCoord;
using tiles::SyncFlagRef;
using tiles::TileBankKey;

class NarrowWideCodeGenerator : public emit::CodeGenerator {
 public:
  // A tile's (and bank's) buffer; an empty interval in a narrow buffer's
  // slice, or in a wide buffer's layout, leaves the tile out where the
  // operation says so.
  using NarrowBankCallback =
      std::function<model::MemoryBuffer(const TileBankKey&)>;
  using WideBankCallback =
      std::function<model::TensorMemoryBuffer(const TileBankKey&)>;
  using NarrowPositionCallback =
      std::function<model::MemoryBuffer(const TileCoord&)>;
  using WidePositionCallback =
      std::function<model::TensorMemoryBuffer(const TileCoord&)>;
  // True leaves the tile out.
  using PositionSkipCallback = std::function<bool(const TileCoord&)>;
  // The bytes a tile moves; 0 or less leaves it out.
  using PositionByteCountCallback = std::function<int32_t(const TileCoord&)>;
  // The conditions of one side on a tile and bank.
  using BankSyncCallback = std::function<std::vector<emit::SyncFlagAccess>(
      const TileCoord&, int32_t)>;

  using emit::CodeGenerator::CodeGenerator;

  // Every bank of every tile: the narrow slice into the wide buffer's
  // layout. Delta: flag 13 of the tile and bank, by the wide nest's passes
  // from its sync point (moved to `attribute`; 0 for none).
  absl::StatusOr<tiles::SyncFlagDelta> NarrowToWide(
      const std::string& name, const NarrowBankCallback& narrow,
      std::optional<int32_t> option, const WideBankCallback& wide,
      int32_t attribute, absl::Span<const SyncFlagRef> narrow_references,
      const std::vector<emit::SyncFlagAccess>& wide_conditions,
      std::vector<isa::InstructionProto>& program);
  // The narrow slice into the two halves of the wide buffer, alternately,
  // on one bank. Delta: flag 13 of the tile and bank.
  absl::StatusOr<tiles::SyncFlagDelta> NarrowToWideDoubleBuffer(
      const std::string& name, const NarrowPositionCallback& narrow,
      std::optional<int32_t> option, const WidePositionCallback& wide,
      const std::vector<emit::SyncFlagAccess>& narrow_conditions,
      const BankSyncCallback& wide_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program);
  // The wide buffer's layout into the narrow slice.
  absl::Status WideToNarrow(
      const std::string& name, const WidePositionCallback& wide,
      const NarrowPositionCallback& narrow, int32_t attribute,
      const std::vector<emit::SyncFlagAccess>& wide_conditions,
      const std::vector<emit::SyncFlagAccess>& narrow_conditions,
      std::vector<isa::InstructionProto>& program);
  // The two halves of the wide buffer, alternately, into the narrow slice.
  // Delta: flag 11 of the tile, by the narrow nest's passes from
  // `attribute`.
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrow(
      const std::string& name, const WidePositionCallback& wide,
      const NarrowPositionCallback& narrow, int32_t attribute,
      absl::Span<const SyncFlagRef> wide_references,
      absl::Span<const SyncFlagRef> narrow_references,
      std::vector<isa::InstructionProto>& program);
  // The wide buffer's layout into the two halves of the narrow buffer;
  // every tile the skip callback keeps takes part, whatever its slice.
  absl::Status WideToNarrowDoubleBuffer(
      const std::string& name, const PositionSkipCallback& skip,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      int32_t attribute, absl::Span<const SyncFlagRef> wide_references,
      absl::Span<const SyncFlagRef> narrow_references,
      std::vector<isa::InstructionProto>& program);
  // Halves of the wide buffer into halves of the narrow buffer, for the
  // tile's byte count. Delta: flag 11 of the tile.
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrowDoubleBuffer(
      const std::string& name, const PositionByteCountCallback& bytes,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      const BankSyncCallback& wide_conditions,
      const BankSyncCallback& narrow_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program);
  // Halves of the wide buffer into two narrow buffers, alternately.
  // Delta: flag 11 of the tile.
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrowPair(
      const std::string& name, const PositionByteCountCallback& bytes,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      const NarrowPositionCallback& second_narrow,
      const BankSyncCallback& wide_conditions,
      const BankSyncCallback& narrow_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program);
  // Halves of the narrow buffer into halves of the wide buffer. Delta: flag
  // 13 of the tile, by the wide nest's passes from its double-buffer loop.
  virtual absl::StatusOr<tiles::SyncFlagDelta>
  NarrowDoubleBufferToWideDoubleBuffer(
      const std::string& name, const PositionByteCountCallback& bytes,
      const NarrowPositionCallback& narrow, std::optional<int32_t> option,
      const WidePositionCallback& wide,
      const BankSyncCallback& narrow_conditions,
      const BankSyncCallback& wide_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program);

  // The wide nests: the buffer's rows once, and a copy alternating between
  // its two halves of rows (rows / 2 and the rest).
  static tiles::LoopNest ParameterNest(const model::TensorMemoryBuffer& wide);
  static tiles::LoopNest HalvesNest(const model::TensorMemoryBuffer& wide,
                                    int32_t bytes);

 protected:
  // The variant's walks of the narrow side, in the copies above: the
  // slice into a wide layout on every bank (NarrowToWide) ...
  virtual tiles::LoopNest ReplicateWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const = 0;
  // ... the slice into (`to_wide`) or out of wide halves or a wide layout
  // (NarrowToWideDoubleBuffer, WideToNarrow, WideDoubleBufferToNarrow) ...
  virtual tiles::LoopNest SliceWalk(const model::MemoryBuffer& narrow,
                                    const model::TensorMemoryBuffer& wide,
                                    bool to_wide) const = 0;
  // ... the two halves of the narrow buffer taking the wide buffer's
  // parameters (WideToNarrowDoubleBuffer) ...
  virtual tiles::LoopNest ParameterHalvesWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const = 0;
  // ... its two halves for `bytes` (the copies between double buffers) ...
  virtual tiles::LoopNest HalvesWalk(const model::MemoryBuffer& narrow,
                                     int32_t bytes) const = 0;
  // ... and two buffers alternately for `bytes` (WideDoubleBufferToNarrowPair).
  virtual tiles::LoopNest PairHalvesWalk(const model::MemoryBuffer& narrow,
                                         const model::MemoryBuffer& second,
                                         int32_t bytes) const = 0;

  // The order in which a variant asks for a tile's buffers; a tile left
  // out by an earlier answer is never asked the later ones. NarrowToWide
  // asks the wide side first, else the narrow side first.
  virtual bool AsksWideFirst() const = 0;
  // WideDoubleBufferToNarrowPair asks the second narrow buffer right after
  // the first and leaves the tile out when its slice is empty, else asks it
  // last and takes it whatever it holds.
  virtual bool SkipsEmptySecondNarrow() const = 0;

 private:
  // What one tile (and bank) moves.
  struct TileTransfer {
    tiles::LoopNest narrow;
    tiles::LoopNest wide;
    std::vector<emit::SyncFlagAccess> narrow_conditions;
    std::vector<emit::SyncFlagAccess> wide_conditions;
    // The bank the instruction is added for.
    int32_t bank = 0;
    // The flag the transfer advances on the tile (and bank), and by how
    // much.
    std::optional<int32_t> delta_flag;
    std::optional<int32_t> delta_bank;
    int64_t delta_count = 0;
  };
  // The tile's transfer, or none to leave it out.
  using Prepare =
      std::function<std::optional<TileTransfer>(const TileCoord&, int32_t)>;

  // For every tile of the first group and every listed bank: the tile's
  // transfer as one primitive (narrow-to-wide with `to_wide`, with the
  // option; else wide-to-narrow), added with id 1 for the tile and the
  // transfer's bank; then the lists are copied to the other groups and
  // merged into `program`. Returns the transfers' flag advances.
  absl::StatusOr<tiles::SyncFlagDelta> Transfer(
      bool to_wide, std::optional<int32_t> option,
      absl::Span<const int32_t> banks, const Prepare& prepare,
      std::vector<isa::InstructionProto>& program);
  // The halves of the wide buffer into the halves of the narrow buffer, or
  // into it and `second_narrow` alternately when given.
  absl::StatusOr<tiles::SyncFlagDelta> HalvesToNarrow(
      const PositionByteCountCallback& bytes, const WidePositionCallback& wide,
      const NarrowPositionCallback& narrow,
      const NarrowPositionCallback* second_narrow,
      const BankSyncCallback& wide_conditions,
      const BankSyncCallback& narrow_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program);
};

// Walks the narrow side slice by slice, or over the halves of a
// double buffer; has no narrow-to-wide copy between double buffers.
class NarrowWideCodeGeneratorV1 : public NarrowWideCodeGenerator {
 public:
  using NarrowWideCodeGenerator::NarrowWideCodeGenerator;

  // UNIMPLEMENTED "Not yet implemented", nothing emitted.
  absl::StatusOr<tiles::SyncFlagDelta> NarrowDoubleBufferToWideDoubleBuffer(
      const std::string& name, const PositionByteCountCallback& bytes,
      const NarrowPositionCallback& narrow, std::optional<int32_t> option,
      const WidePositionCallback& wide,
      const BankSyncCallback& narrow_conditions,
      const BankSyncCallback& wide_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program) override;

 protected:
  // The slice's partial replicate walk into the wide layout.
  tiles::LoopNest ReplicateWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const override;
  // Row by row, except a copy into wide memory on chips with byte narrow
  // addressing, which reads bytes.
  tiles::LoopNest SliceWalk(const model::MemoryBuffer& narrow,
                            const model::TensorMemoryBuffer& wide,
                            bool to_wide) const override;
  tiles::LoopNest ParameterHalvesWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const override;
  tiles::LoopNest HalvesWalk(const model::MemoryBuffer& narrow,
                             int32_t bytes) const override;
  tiles::LoopNest PairHalvesWalk(const model::MemoryBuffer& narrow,
                                 const model::MemoryBuffer& second,
                                 int32_t bytes) const override;
  bool AsksWideFirst() const override { return false; }
  bool SkipsEmptySecondNarrow() const override { return false; }
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_H_
