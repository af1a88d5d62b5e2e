/*
 * Pads programs with empty scalar bundles so that a load or EUP result has time to arrive before a
 * bundle reads its register. Each instruction is turned into hazards (register and latency), a
 * bounded breadth-first walk over its successors finds the nearest reader of each, and the
 * shortfall in distance becomes the NOP count. The query functions share one templated walk, which
 * needs just indexing from the program and SuccessorsInProgram from the graph. Insertion measures
 * a whole program first and edits it afterwards, because every index and distance refers to the
 * unpadded program.
 */
#include "program/nop_insertion.h"

#include <algorithm>
#include <array>

#include "absl/strings/str_format.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_text.h"
#include "isa/operand_visitors.h"
#include "program/empty_bundle.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::program {
namespace {

// Cycles until a result arrives, by opcode. The opcode enums are closed,
// so no other value reaches here.
constexpr std::array<int32_t, 4> kLoadSlotLatency = {1, 2, 2, 2};
// A latency of 1, as for opcode 0, never costs a NOP: the nearest successor is already one cycle
// away.
constexpr std::array<int32_t, 6> kEupSlotLatency = {1, 3, 3, 3, 3, 3};

bool ReadsRegister(const isa::InstructionProto& instruction, int32_t reg) {
  if (!instruction.has_scalar_bundle()) return false;
  bool reads = false;
  isa::MapInstructionOperandsWithCallbackC(
      [&](int32_t read) { reads = reads || read == reg; }, instruction);
  return reads;
}

}  // namespace

absl::InlinedVector<LatencyHazard, 2> CollectLatencyHazards(
    bool load_rule, const isa::InstructionProto& instruction) {
  absl::InlinedVector<LatencyHazard, 2> hazards;
  if (!instruction.has_scalar_bundle()) return hazards;
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  if (bundle.has_load() && load_rule) {
    hazards.push_back({bundle.load().destination_register(),
                       kLoadSlotLatency.at(bundle.load().opcode())});
  }
  if (bundle.has_eup()) {
    hazards.push_back({bundle.eup().destination_register(),
                       kEupSlotLatency.at(bundle.eup().opcode())});
  }
  return hazards;
}

namespace {

// The walks below ask the successors of a few instructions, from a whole
// flow graph or from the program's branches alone, and read the program
// from a vector or from a rebuild in progress.
template <typename Program, typename Successors>
int32_t NopsForHazard(const Program& program, const Successors& graph,
                      const LatencyHazard& hazard, int32_t producer) {
  const int32_t latency = hazard.latency;
  // Also keeps the last-level test below sound, since with a latency of 0 `d + 1` would never
  // equal it.
  if (latency <= 0) return 0;
  // A breadth-first walk of at most `latency` levels; the levels are tiny,
  // so plain vectors serve as the visited set.
  absl::InlinedVector<int32_t, 16> visited = {producer};
  absl::InlinedVector<int32_t, 8> level = {producer};
  absl::InlinedVector<int32_t, 8> next;
  for (int32_t d = 0; d < latency; ++d) {
    if (d >= 1) {
      for (int32_t index : level) {
        // Levels are visited in order of distance, so the first reader found is the nearest and
        // gives the largest shortfall. With latency 3, a reader at distance 1 returns 2 and one at
        // distance 2 returns 1.
        if (ReadsRegister(program[index], hazard.reg)) return latency - d;
      }
    }
    // The next level would lie a full latency away, where the result has arrived, so its
    // successors need not be asked for.
    if (d + 1 == latency) break;
    next.clear();
    for (int32_t index : level) {
      for (int32_t successor : graph.SuccessorsInProgram(index)) {
        // Where paths rejoin, an instruction keeps the level it was first reached on, which is its
        // shortest distance.
        if (std::find(visited.begin(), visited.end(), successor) !=
            visited.end()) {
          continue;
        }
        visited.push_back(successor);
        next.push_back(successor);
      }
    }
    level.swap(next);
  }
  return 0;
}

template <typename Program, typename Successors>
int32_t NopsAfter(bool load_rule, const Program& program,
                  const Successors& graph, int32_t index) {
  int32_t count = 0;
  for (const LatencyHazard& hazard :
       CollectLatencyHazards(load_rule, program[index])) {
    // The maximum, not the sum, because the same NOPs delay the readers of both results: needs of
    // 1 and 2 are met by 2.
    count = std::max(count, NopsForHazard(program, graph, hazard, index));
  }
  if (count == 0) return 0;
  KORVEX_CHECK(program[index].has_scalar_bundle());
  KORVEX_VLOG(8) << absl::StrFormat("Inserting %d NOP(s) after instruction: %s",
                                    count,
                                    isa::InstructionText(program[index]));
  return count;
}

}  // namespace

int32_t NopsNeededForHazard(const std::vector<isa::InstructionProto>& program,
                            const isa::InstructionFlowGraph& graph,
                            const LatencyHazard& hazard, int32_t producer) {
  return NopsForHazard(program, graph, hazard, producer);
}

int32_t NopsNeededAfter(bool load_rule,
                        const std::vector<isa::InstructionProto>& program,
                        const isa::InstructionFlowGraph& graph, int32_t index) {
  return NopsAfter(load_rule, program, graph, index);
}

int32_t NopsNeededAfter(bool load_rule,
                        const std::vector<isa::InstructionProto>& program,
                        const isa::ProgramSuccessors& successors,
                        int32_t index) {
  return NopsAfter(load_rule, program, successors, index);
}

int32_t NopsNeededAfter(bool load_rule, const isa::ProgramRebuild& program,
                        const isa::ProgramSuccessors& successors,
                        int32_t index) {
  return NopsAfter(load_rule, program, successors, index);
}

void InsertNopsInProgram(bool load_rule,
                         std::vector<isa::InstructionProto>& program) {
  std::vector<isa::Insertion> insertions;
  {
    // The graph describes the program before any insertion, so it lives only in this block and is
    // gone when the program changes.
    const isa::InstructionFlowGraph graph(program);
    for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
      const int32_t count = NopsNeededAfter(load_rule, program, graph, i);
      if (count == 0) continue;
      insertions.push_back(
          {i, std::vector<isa::InstructionProto>(count, EmptyScalarBundle())});
    }
  }
  isa::InsertInstructionsAfter(std::move(insertions), program);
}

void InsertNops(bool load_rule,
                absl::Span<std::vector<isa::InstructionProto>> programs) {
  // Each program gets its own flow graph, so no hazard is followed from one program into the next.
  for (std::vector<isa::InstructionProto>& program : programs) {
    InsertNopsInProgram(load_rule, program);
  }
}

}  // namespace korvex::program
