#ifndef KORVEX_TILES_INSTRUCTIONS_INSTRUCTION_LIVENESS_H_
#define KORVEX_TILES_INSTRUCTIONS_INSTRUCTION_LIVENESS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_operands.h"

// Which registers of one program are live (read later before being
// overwritten) at the start of each instruction, for three register kinds.
// The register allocator asks whether a register may be released after an
// instruction; the program passes read the sets directly. The sets after
// the last instruction are given (what the next program reads first), and
// the last instruction counts the end of the program as a successor, so a
// register the next program reads stays live to the end.
//
// The registers of all three kinds are numbered densely into one bit set
// per point; the backward fixed point takes one sweep from the end, after
// which only the sources of loop and backward-jump edges whose target grew
// are looked at again.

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
  // Runs the analysis at once. The program is read during construction
  // only.
  InstructionLiveness(const std::vector<isa::InstructionProto>& program,
                      std::set<int32_t> end_predicates,
                      std::set<int32_t> end_scalars,
                      std::set<int32_t> end_descriptor_words);
  // The same from a flow graph and operands of the program made
  // beforehand, which must outlive the object.
  InstructionLiveness(const isa::InstructionFlowGraph& flow,
                      const isa::ProgramOperands& operands,
                      const std::set<int32_t>& end_predicates,
                      const std::set<int32_t>& end_scalars,
                      const std::set<int32_t>& end_descriptor_words);

  int32_t size() const { return size_; }
  // Live at the start of instruction `index`; index size() gives the end
  // sets.
  std::set<int32_t> LiveAt(int row, int32_t index) const;
  // Whether the register is live at the start of instruction `index`
  // (0 <= index <= size()).
  bool IsLiveBefore(int row, int32_t index, int32_t reg) const;
  // Whether the register is live right after instruction `index` (in the
  // set of some successor); 0 <= index < size() (fatal otherwise).
  bool IsLiveAt(int row, int32_t index, int32_t reg) const;

 private:
  void Compute(const isa::ProgramOperands& operands,
               const std::array<const std::set<int32_t>*, kLivenessRows>& ends);
  // Recomputes the set at `index`; whether it grew.
  bool Update(int32_t index);
  // The bit of register `reg` of a row, or -1 when it is never live.
  int32_t BitOf(int row, int32_t reg) const;
  bool Bit(int32_t point, int32_t bit) const {
    return (live_[static_cast<size_t>(point) * words_ + bit / 64] >>
            (bit % 64)) &
           1;
  }

  std::unique_ptr<isa::InstructionFlowGraph> own_flow_;
  const isa::InstructionFlowGraph* flow_;
  int32_t size_;
  // Per row, its registers (those read somewhere or live at the end; a
  // register never read is never live) and the first bit of its run of
  // bits.
  std::array<isa::OperandValueIndex, kLivenessRows> registers_;
  std::array<int32_t, kLivenessRows> first_bit_;
  int32_t words_ = 0;
  // Point i's set is live_[i * words_ .. (i + 1) * words_); point size()
  // holds the end sets.
  std::vector<uint64_t> live_;
  // Per instruction, the bits it reads (gen) and, when unpredicated, those
  // it writes (kill), laid out as live_.
  std::vector<uint64_t> gen_;
  std::vector<uint64_t> kill_;
  std::vector<uint64_t> scratch_;
};

// One analysis per program, the last program first: the sets live at the
// start of program k are the end sets of program k - 1.
std::vector<std::unique_ptr<InstructionLiveness>> ComputeInstructionLiveness(
    absl::Span<const std::vector<isa::InstructionProto>> programs);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_INSTRUCTIONS_INSTRUCTION_LIVENESS_H_
