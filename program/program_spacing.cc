#include "program/program_spacing.h"

#include <optional>
#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/instruction_prefetch.h"
#include "isa/program_rebuild.h"
#include "isa/program_successors.h"
#include "program/dummy_fence_insertion.h"
#include "program/empty_bundle.h"
#include "program/nop_insertion.h"

namespace korvex::program {
namespace {

// How many instructions ahead the walks ask for the instructions, and for
// the slots they point to (read from an instruction already asked for).
constexpr int32_t kInstructionsAhead = 16;
constexpr int32_t kSlotsAhead = 8;

// The decisions read each bundle's slots, which lie apart from the
// instructions: ask for them ahead.
template <typename Program>
void PrefetchSlots(const Program& program, int32_t n, int32_t i) {
  if (i + kSlotsAhead < n && program[i + kSlotsAhead].has_scalar_bundle()) {
    isa::PrefetchPart(program[i + kSlotsAhead].scalar_bundle());
  }
}

// The walk that moves the instructions also reads every line of each:
// ask for the instructions ahead as well.
template <typename Program>
void PrefetchInstructionsAndSlots(const Program& program, int32_t n,
                                  int32_t i) {
  if (i + kInstructionsAhead < n) {
    isa::PrefetchInstruction(program[i + kInstructionsAhead]);
  }
  PrefetchSlots(program, n, i);
}

// What goes after each point of a program: NOPs, or a fence and the
// successors that need it.
struct Decisions {
  std::vector<isa::InsertionPoint> points;
  // Per point, its fence in `fences`, or -1 for NOPs.
  std::vector<int32_t> fence_of_point;
  std::vector<DummyFenceMasks> fences;
};

Decisions Decide(bool load_rule, bool fences_required,
                 const isa::ProgramSuccessors& successors,
                 const std::vector<isa::InstructionProto>& program) {
  Decisions decisions;
  const int32_t n = static_cast<int32_t>(program.size());
  for (int32_t i = 0; i < n; ++i) {
    PrefetchSlots(program, n, i);
    // A NOP producer is a scalar bundle, a fence follows a sync-flag
    // operation: at most one of them applies.
    const isa::InstructionProto& instruction = program[i];
    if (instruction.has_scalar_bundle()) {
      if (!WritesLate(load_rule, instruction)) continue;
      const int32_t nops = NopsNeededAfter(load_rule, program, successors, i);
      if (nops > 0) {
        decisions.points.push_back({i, nops});
        decisions.fence_of_point.push_back(-1);
      }
      continue;
    }
    if (!fences_required || !instruction.has_sync_flag_operation()) {
      continue;
    }
    std::optional<DummyFenceMasks> fence =
        DummyFenceMasksAfter(program, successors, i);
    if (!fence.has_value()) continue;
    decisions.points.push_back({i, 1});
    decisions.fence_of_point.push_back(
        static_cast<int32_t>(decisions.fences.size()));
    decisions.fences.push_back(std::move(*fence));
  }
  return decisions;
}

// One rebuild, in place when the program has room for it; the instructions
// are made in their final places.
void Insert(const Decisions& decisions,
            const isa::InstructionProto& empty_fence,
            std::vector<isa::InstructionProto>& program) {
  isa::InsertInstructionsAfter(
      decisions.points,
      [&](size_t point, int32_t, isa::InstructionProto& instruction) {
        const int32_t fence = decisions.fence_of_point[point];
        if (fence >= 0) {
          MakeDummyFence(empty_fence, decisions.fences[fence], instruction);
        } else {
          // The instruction is empty: made like the NOP, not copied.
          MakeEmptyScalarBundle(instruction);
        }
      },
      program);
}

// Decides each instruction's points right before it moves into the new
// program, and makes them after it there: one pass over the program.
// Nothing moves before the first point.
void SpaceWhileMoving(bool load_rule, bool fences_required,
                      const isa::InstructionProto& empty_fence,
                      std::vector<isa::InstructionProto>& program) {
  isa::ProgramRebuild rebuild(program, program.size() / 4);
  // The successors are read from the program's branches as the walk
  // reaches them; only producers and sync-flag operations ask.
  const isa::ProgramSuccessors successors(rebuild);
  const int32_t n = rebuild.size();
  // Decides the points of instruction `i`, lets `move` move it (told
  // whether there are any), then makes them right after it; false when
  // there are none.
  auto insert_after = [&](int32_t i, auto move) {
    PrefetchInstructionsAndSlots(rebuild, n, i);
    const isa::InstructionProto& instruction = rebuild[i];
    int32_t nops = 0;
    std::optional<DummyFenceMasks> fence;
    if (WritesLate(load_rule, instruction)) {
      nops = NopsNeededAfter(load_rule, rebuild, successors, i);
    } else if (fences_required && instruction.has_sync_flag_operation()) {
      fence = DummyFenceMasksAfter(rebuild, successors, i);
    }
    const bool points = nops > 0 || fence.has_value();
    move(points);
    for (int32_t k = 0; k < nops; ++k) {
      MakeEmptyScalarBundle(rebuild.InsertAfterLastMoved());
    }
    if (fence.has_value()) {
      MakeDummyFence(empty_fence, *fence, rebuild.InsertAfterLastMoved());
    }
    return points;
  };
  int32_t i = 0;
  for (; i < n; ++i) {
    if (insert_after(i, [&](bool points) {
          if (points) rebuild.MoveThrough(i);
        })) {
      break;
    }
  }
  for (++i; i < n; ++i) {
    insert_after(i, [&](bool) { rebuild.MoveNext(); });
  }
  if (successors.Finish()) {
    rebuild.Finish();
    return;
  }
  // A loop whose body ends before it added an edge the walk had passed:
  // back to the program as it was, and decide again with every edge.
  rebuild.Undo();
  Insert(Decide(load_rule, fences_required, successors, program), empty_fence,
         program);
}

}  // namespace

void InsertNopsAndDummyFences(
    bool load_rule, bool fences_required,
    const isa::InstructionProto& empty_fence,
    absl::Span<std::vector<isa::InstructionProto>> programs) {
  for (std::vector<isa::InstructionProto>& program : programs) {
    // Without any room, a single insertion moves every instruction: the
    // decisions are made on the way. With room, the insertions may fit in
    // place.
    if (program.capacity() == program.size()) {
      SpaceWhileMoving(load_rule, fences_required, empty_fence, program);
      continue;
    }
    // The successors are read from the program's branches as the walk
    // reaches them; only producers and sync-flag operations ask.
    const isa::ProgramSuccessors successors(program);
    Decisions decisions =
        Decide(load_rule, fences_required, successors, program);
    // A loop whose body ends before it can add an edge the walk has passed.
    if (!successors.Finish()) {
      decisions = Decide(load_rule, fences_required, successors, program);
    }
    Insert(decisions, empty_fence, program);
  }
}

}  // namespace korvex::program
