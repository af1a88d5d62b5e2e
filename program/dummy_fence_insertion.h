#ifndef KORVEX_PROGRAM_DUMMY_FENCE_INSERTION_H_
#define KORVEX_PROGRAM_DUMMY_FENCE_INSERTION_H_

#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_rebuild.h"
#include "isa/program_successors.h"

// On chips that ask for it, two sync-flag operations that can run one right
// after the other on a common tile need a third one between them when the
// second waits on a pipeline the first does not. Each such first operation
// gets one dummy fence right after it, enabled on every tile it shares with
// a triggering successor and waiting on the union of their pipelines.

namespace korvex::program {

// A dummy fence as what it adds to the chip's empty fence: the tiles the
// first operation shares with its triggering successors, and the
// pipelines those successors wait on.
struct DummyFenceMasks {
  absl::InlinedVector<bool, 16> tiles;
  absl::InlinedVector<bool, 16> pipelines;
};

// The dummy fence instruction `index` needs right after it, if any.
std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const std::vector<isa::InstructionProto>& program,
    const isa::InstructionFlowGraph& graph, int32_t index);
// The same from the program's successors alone.
std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const std::vector<isa::InstructionProto>& program,
    const isa::ProgramSuccessors& successors, int32_t index);
// The same on a program in the middle of a rebuild, read as it was.
std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const isa::ProgramRebuild& program,
    const isa::ProgramSuccessors& successors, int32_t index);

// The fence itself, made in `fence` (which may hold anything before): a
// copy of `empty_fence` enabled on the fence's tiles and also waiting on
// its pipelines.
void MakeDummyFence(const isa::InstructionProto& empty_fence,
                    const DummyFenceMasks& masks, isa::InstructionProto& fence);

// The dummy fence instruction `index` needs right after it, if any.
std::optional<isa::InstructionProto> DummyFenceAfter(
    const isa::InstructionProto& empty_fence,
    const std::vector<isa::InstructionProto>& program,
    const isa::InstructionFlowGraph& graph, int32_t index);

// `empty_fence` is the chip's sync-flag operation that sets and waits on
// nothing (named "::fence"); each dummy fence starts as a copy of it.
void InsertDummyFencesInProgram(const isa::InstructionProto& empty_fence,
                                std::vector<isa::InstructionProto>& program);

// Every program of a model; nothing when the chip does not need dummy
// fences.
void InsertDummyFences(bool required, const isa::InstructionProto& empty_fence,
                       absl::Span<std::vector<isa::InstructionProto>> programs);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_DUMMY_FENCE_INSERTION_H_
