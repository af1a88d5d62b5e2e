#ifndef KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_
#define KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_

// The narrow-wide copies of chips with a high-bandwidth narrow path (tile
// option 129 of 2 or more): the narrow side moves as many rows per step as
// the bandwidth mode allows for its buffer, and a double-buffered transfer
// takes the largest such step that divides its rows. Unlike the first
// variant it also copies between narrow and wide double buffers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "emit/bandwidth_mode_selector.h"

namespace korvex::codegen {

// The rows per step of a chip's narrow-wide copies: tile option 22 over
// tile option 20 (which must divide, fatal otherwise) normally, option 129
// in high-bandwidth mode, adjusted to each buffer's slice.
emit::BandwidthModeSelector NarrowWideBandwidthMode(const ChipConfig& config);

// The step of a double-buffered transfer of `bytes` (whole narrow rows of
// `row_width`, fatal otherwise): `rows_per_step` halved until it divides
// the transfer's rows.
int32_t DoubleBufferRowStep(int32_t bytes, int32_t row_width,
                            int32_t rows_per_step);

class NarrowWideCodeGeneratorV2 : public NarrowWideCodeGenerator {
 public:
  NarrowWideCodeGeneratorV2(const ChipConfig* config,
                            const CompilerOptions* options,
                            const Parallelism* parallelism,
                            const emit::InstructionEmitter* instruction_emitter,
                            tiles::SyncFlags* sync_flags,
                            const isa::IdManager* id_manager);

  const emit::BandwidthModeSelector& bandwidth_mode() const {
    return bandwidth_mode_;
  }

  // The wide side is asked first; a tile whose wide layout is incomplete
  // is left out before its narrow buffer is looked at.
  absl::StatusOr<tiles::SyncFlagDelta> NarrowToWide(
      const std::string& name, const NarrowBankCallback& narrow,
      std::optional<int32_t> option, const WideBankCallback& wide,
      int32_t attribute, absl::Span<const SyncFlagRef> narrow_references,
      const std::vector<emit::SyncFlagAccess>& wide_conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> NarrowToWideDoubleBuffer(
      const std::string& name, const NarrowPositionCallback& narrow,
      std::optional<int32_t> option, const WidePositionCallback& wide,
      const std::vector<emit::SyncFlagAccess>& narrow_conditions,
      const BankSyncCallback& wide_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status WideToNarrow(
      const std::string& name, const WidePositionCallback& wide,
      const NarrowPositionCallback& narrow, int32_t attribute,
      const std::vector<emit::SyncFlagAccess>& wide_conditions,
      const std::vector<emit::SyncFlagAccess>& narrow_conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrow(
      const std::string& name, const WidePositionCallback& wide,
      const NarrowPositionCallback& narrow, int32_t attribute,
      absl::Span<const SyncFlagRef> wide_references,
      absl::Span<const SyncFlagRef> narrow_references,
      std::vector<isa::InstructionProto>& program) override;
  // The narrow double buffer's step times its row width must be a power of
  // two (fatal otherwise).
  absl::Status WideToNarrowDoubleBuffer(
      const std::string& name, const PositionSkipCallback& skip,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      int32_t attribute, absl::Span<const SyncFlagRef> wide_references,
      absl::Span<const SyncFlagRef> narrow_references,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrowDoubleBuffer(
      const std::string& name, const PositionByteCountCallback& bytes,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      const BankSyncCallback& wide_conditions,
      const BankSyncCallback& narrow_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program) override;
  // The second narrow buffer is asked right after the first and also
  // leaves the tile out when its slice is empty; the step suits both.
  absl::StatusOr<tiles::SyncFlagDelta> WideDoubleBufferToNarrowPair(
      const std::string& name, const PositionByteCountCallback& bytes,
      const WidePositionCallback& wide, const NarrowPositionCallback& narrow,
      const NarrowPositionCallback& second_narrow,
      const BankSyncCallback& wide_conditions,
      const BankSyncCallback& narrow_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program) override;
  // Delta: flag 13 of the tile, by the wide nest's passes from its
  // double-buffer loop.
  absl::StatusOr<tiles::SyncFlagDelta> NarrowDoubleBufferToWideDoubleBuffer(
      const std::string& name, const PositionByteCountCallback& bytes,
      const NarrowPositionCallback& narrow, std::optional<int32_t> option,
      const WidePositionCallback& wide,
      const BankSyncCallback& narrow_conditions,
      const BankSyncCallback& wide_conditions, int32_t bank,
      std::vector<isa::InstructionProto>& program) override;

 private:
  // The narrow side of a single (not double-buffered) transfer.
  tiles::LoopNest RepeatedCopyNest(const model::MemoryBuffer& narrow,
                                   const model::TensorMemoryBuffer& wide) const;

  emit::BandwidthModeSelector bandwidth_mode_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_
