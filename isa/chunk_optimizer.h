#ifndef KORVEX_ISA_CHUNK_OPTIMIZER_H_
#define KORVEX_ISA_CHUNK_OPTIMIZER_H_

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "isa/instruction.pb.h"

namespace korvex::isa {

// Program optimisation as the program encoder sees it: it runs over the
// chunks that the encoder has cut, before they are encoded. The program
// passes implement it; an encoder without one optimises nothing.
class ChunkOptimizer {
 public:
  // The stage the encoder asks for.
  static constexpr int32_t kProgramEncoding = 1;

  virtual ~ChunkOptimizer() = default;

  // Whether a call at the stage can change anything. Handing the chunks
  // over costs a copy of the whole program, so the encoder asks first.
  virtual bool ChangesChunks(int32_t requested_stage) const = 0;

  // Edits the chunks in place; `requested_stage` says which of the program's
  // optimisation points calls.
  virtual void OptimizePrograms(
      absl::Span<std::vector<InstructionProto>> chunks,
      int32_t requested_stage) const = 0;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_CHUNK_OPTIMIZER_H_
