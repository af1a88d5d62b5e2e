#ifndef KORVEX_PROGRAM_NOP_INSERTION_H_
#define KORVEX_PROGRAM_NOP_INSERTION_H_

#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_rebuild.h"
#include "isa/program_successors.h"

// The scalar core issues one bundle per cycle, but load and EUP results
// reach their register some cycles later. NOP insertion puts empty bundles
// right after each producer so that no bundle can read its register before
// the result has arrived, on any path of the flow graph (loop back edges
// and jumps included).

namespace korvex::program {

// A register written late, and the cycles until it holds the result.
struct LatencyHazard {
  int32_t reg = 0;
  int32_t latency = 0;
};

// The load hazard (unless `load_rule` is off), then the EUP hazard, of a
// scalar bundle; none for other instructions.
absl::InlinedVector<LatencyHazard, 2> CollectLatencyHazards(
    bool load_rule, const isa::InstructionProto& instruction);

// Whether `instruction` has a hazard: a scalar bundle with a load slot
// (unless `load_rule` is off) or an EUP slot. Only these can need NOPs.
inline bool WritesLate(bool load_rule,
                       const isa::InstructionProto& instruction) {
  if (!instruction.has_scalar_bundle()) return false;
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  return (load_rule && bundle.has_load()) || bundle.has_eup();
}

// The latency minus the shortest flow distance from the producer to a
// bundle reading the register, or 0 when every reader is at least the
// latency away. Only scalar bundles count as readers; other instructions
// count as distance.
int32_t NopsNeededForHazard(const std::vector<isa::InstructionProto>& program,
                            const isa::InstructionFlowGraph& graph,
                            const LatencyHazard& hazard, int32_t producer);

// The NOPs needed right after instruction `index`: the largest count any of
// its hazards needs.
int32_t NopsNeededAfter(bool load_rule,
                        const std::vector<isa::InstructionProto>& program,
                        const isa::InstructionFlowGraph& graph, int32_t index);
// The same from the program's successors alone.
int32_t NopsNeededAfter(bool load_rule,
                        const std::vector<isa::InstructionProto>& program,
                        const isa::ProgramSuccessors& successors,
                        int32_t index);
// The same on a program in the middle of a rebuild, read as it was.
int32_t NopsNeededAfter(bool load_rule, const isa::ProgramRebuild& program,
                        const isa::ProgramSuccessors& successors,
                        int32_t index);

// Inserts after each producer the largest count any of its hazards needs,
// all distances measured on the program as it was; jumps and loops keep
// their targets and bodies.
void InsertNopsInProgram(bool load_rule,
                         std::vector<isa::InstructionProto>& program);

// Every program of a model, each on its own.
void InsertNops(bool load_rule,
                absl::Span<std::vector<isa::InstructionProto>> programs);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_NOP_INSERTION_H_
