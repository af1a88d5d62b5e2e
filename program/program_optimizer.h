#ifndef KORVEX_PROGRAM_PROGRAM_OPTIMIZER_H_
#define KORVEX_PROGRAM_PROGRAM_OPTIMIZER_H_

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/chunk_optimizer.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

// The points of a compile at which programs are optimised.
enum OptimizationStage : int32_t {
  kNoOptimization = 0,
  kAtProgramEncoding = 1,
  kAtCodeGeneration = 2,
};

// The program optimisation of a model's scalar-core code, over a span of
// chunks (instruction lists run one after the other) edited in place. The
// options decide at which of the two calls (end of code generation, or
// each program encoding) DMA launches are merged and hoisted; the scalar
// passes (constant and copy propagation, dead-slot elimination) run at
// every call for which they are switched on, the last chunk first, each
// chunk seeing as live at its end what the chunks after it read.
class ProgramOptimizer : public isa::ChunkOptimizer {
 public:
  ProgramOptimizer(const CompilerOptions& options, const ChipConfig& chip);

  bool ChangesChunks(int32_t requested_stage) const override;
  void OptimizePrograms(absl::Span<std::vector<isa::InstructionProto>> chunks,
                        int32_t requested_stage) const override;

  // The stage at which merging and hoisting run, from the options.
  int32_t ExpectedStage() const;

  int64_t dma_merge_limit() const { return dma_merge_limit_; }
  int64_t kind3_dma_merge_limit() const { return kind3_dma_merge_limit_; }
  bool kind3_merge_enabled() const { return kind3_merge_enabled_; }

 private:
  CompilerOptions options_;
  int64_t dma_merge_limit_;
  int64_t kind3_dma_merge_limit_;
  bool kind3_merge_enabled_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_OPTIMIZER_H_
