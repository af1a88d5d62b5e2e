#ifndef KORVEX_TILES_PROGRAM_INSTRUCTION_LIVENESS_H_
#define KORVEX_TILES_PROGRAM_INSTRUCTION_LIVENESS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"

// Which registers of one program are live (read later before being
// overwritten) at the start of each instruction, for three register kinds.
// The register allocator asks whether a register may be released after an
// instruction; the program passes read the sets directly. The sets after
// the last instruction are given (what the next program reads first), and
// the last instruction counts the end of the program as a successor, so a
// register the next program reads stays live to the end.

namespace korvex::tiles {

enum LivenessRow : int {
  kScalarRegisterRow = 0,
  kPredicateRegisterRow = 1,
  // The four descriptor words written by load operation 5 and read by load
  // operation 6 of a scalar bundle.
  kDescriptorWordRow = 2,
};
inline constexpr int kLivenessRows = 3;

class InstructionLiveness {
 public:
  // Runs the analysis at once. `program` must outlive the object.
  InstructionLiveness(const std::vector<isa::InstructionProto>& program,
                      std::set<int32_t> end_predicates,
                      std::set<int32_t> end_scalars,
                      std::set<int32_t> end_descriptor_words);

  int32_t size() const { return static_cast<int32_t>(program_->size()); }
  // Live at the start of instruction `index`; index size() gives the end
  // sets.
  const std::set<int32_t>& LiveAt(int row, int32_t index) const;
  // Whether the register is live right after instruction `index` (in the
  // set of some successor); 0 <= index < size() (fatal otherwise).
  bool IsLiveAt(int row, int32_t index, int32_t reg) const;

 private:
  void Compute();
  bool Update(int32_t index);

  const std::vector<isa::InstructionProto>* program_;
  isa::InstructionFlowGraph flow_;
  // live_[row][i], i = 0..n.
  std::array<std::vector<std::set<int32_t>>, kLivenessRows> live_;
};

// One analysis per program, the last program first: the sets live at the
// start of program k are the end sets of program k - 1.
std::vector<std::unique_ptr<InstructionLiveness>> ComputeInstructionLiveness(
    absl::Span<const std::vector<isa::InstructionProto>> programs);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_PROGRAM_INSTRUCTION_LIVENESS_H_
