#ifndef KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_
#define KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_

// The narrow-wide copies of chips with a high-bandwidth narrow path (tile
// option 129 of 2 or more): the narrow side moves as many rows per step as
// the bandwidth mode allows for its buffer, and a double-buffered transfer
// takes the largest such step that divides its rows. Unlike the first
// variant it also copies between narrow and wide double buffers.

#include <cstdint>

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

 protected:
  // The narrow side moves as many rows per step as the bandwidth mode
  // allows for its buffer, in every walk.
  tiles::LoopNest ReplicateWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const override;
  tiles::LoopNest SliceWalk(const model::MemoryBuffer& narrow,
                            const model::TensorMemoryBuffer& wide,
                            bool to_wide) const override;
  // The wide buffer's parameters rounded up to whole steps; the step times
  // the narrow row width must be a power of two (fatal otherwise).
  tiles::LoopNest ParameterHalvesWalk(
      const model::MemoryBuffer& narrow,
      const model::TensorMemoryBuffer& wide) const override;
  // The largest step that divides the rows, of the smaller of the two
  // buffers' steps for a pair.
  tiles::LoopNest HalvesWalk(const model::MemoryBuffer& narrow,
                             int32_t bytes) const override;
  tiles::LoopNest PairHalvesWalk(const model::MemoryBuffer& narrow,
                                 const model::MemoryBuffer& second,
                                 int32_t bytes) const override;
  // The wide side is asked first: a tile whose wide layout is incomplete
  // is left out before its narrow buffer is looked at.
  bool AsksWideFirst() const override { return true; }
  // The second narrow buffer is asked right after the first and also
  // leaves the tile out when its slice is empty.
  bool SkipsEmptySecondNarrow() const override { return true; }

 private:
  // The narrow side of a single (not double-buffered) transfer.
  tiles::LoopNest RepeatedCopyNest(const model::MemoryBuffer& narrow,
                                   const model::TensorMemoryBuffer& wide) const;

  emit::BandwidthModeSelector bandwidth_mode_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_NARROW_WIDE_CODE_GENERATOR_V2_H_
