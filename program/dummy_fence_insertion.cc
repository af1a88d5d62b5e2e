#include "program/dummy_fence_insertion.h"

#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "isa/instruction_flow_graph.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_text.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::program {
namespace {

bool WaitsOnEveryPipeline(const isa::SyncFlagOperationProto& operation) {
  for (bool waits : operation.pipeline_mask()) {
    if (!waits) return false;
  }
  return true;
}

bool ShareATile(const isa::InstructionProto& a,
                const isa::InstructionProto& b) {
  for (int t = 0; t < a.tile_enables_size(); ++t) {
    if (a.tile_enables(t) && b.tile_enables(t)) return true;
  }
  return false;
}

// The second waits on a pipeline the first does not.
bool WaitsOnMore(const isa::SyncFlagOperationProto& first,
                 const isa::SyncFlagOperationProto& second) {
  for (int l = 0; l < first.pipeline_mask_size(); ++l) {
    if (!first.pipeline_mask(l) && second.pipeline_mask(l)) return true;
  }
  return false;
}

}  // namespace

void MergeDummyFence(const isa::InstructionProto& first,
                     const isa::InstructionProto& second,
                     isa::InstructionProto& fence) {
  for (int t = 0; t < fence.tile_enables_size(); ++t) {
    if (t < first.tile_enables_size() && t < second.tile_enables_size() &&
        first.tile_enables(t) && second.tile_enables(t)) {
      fence.set_tile_enables(t, true);
    }
  }
  isa::SyncFlagOperationProto& operation = *fence.mutable_sync_flag_operation();
  const isa::SyncFlagOperationProto& waits = second.sync_flag_operation();
  for (int l = 0; l < operation.pipeline_mask_size(); ++l) {
    if (l < waits.pipeline_mask_size() && waits.pipeline_mask(l)) {
      operation.set_pipeline_mask(l, true);
    }
  }
}

std::optional<isa::InstructionProto> DummyFenceAfter(
    const isa::InstructionProto& empty_fence,
    const std::vector<isa::InstructionProto>& program,
    const isa::InstructionFlowGraph& graph, int32_t index) {
  const isa::InstructionProto& first = program[index];
  if (!first.has_sync_flag_operation() ||
      WaitsOnEveryPipeline(first.sync_flag_operation())) {
    return std::nullopt;
  }
  std::optional<isa::InstructionProto> fence;
  for (int32_t s : graph.SuccessorsInProgram(index)) {
    const isa::InstructionProto& second = program[s];
    if (!second.has_sync_flag_operation()) continue;
    KORVEX_CHECK(first.tile_enables_size() == second.tile_enables_size());
    if (!ShareATile(first, second)) continue;
    KORVEX_CHECK(first.sync_flag_operation().pipeline_mask_size() ==
                 second.sync_flag_operation().pipeline_mask_size());
    if (!WaitsOnMore(first.sync_flag_operation(),
                     second.sync_flag_operation())) {
      continue;
    }
    if (!fence.has_value()) {
      fence = empty_fence;
      fence->clear_tile_enables();
      for (int t = 0; t < first.tile_enables_size(); ++t) {
        fence->add_tile_enables(false);
      }
    }
    KORVEX_VLOG(9) << absl::StrFormat("Dummy fence required between:\n%s\n%s",
                                      isa::InstructionText(first),
                                      isa::InstructionText(second));
    MergeDummyFence(first, second, *fence);
  }
  return fence;
}

void InsertDummyFencesInProgram(const isa::InstructionProto& empty_fence,
                                std::vector<isa::InstructionProto>& program) {
  std::vector<isa::Insertion> insertions;
  {
    const isa::InstructionFlowGraph graph(program);
    for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
      std::optional<isa::InstructionProto> fence =
          DummyFenceAfter(empty_fence, program, graph, i);
      if (fence.has_value()) insertions.push_back({i, {std::move(*fence)}});
    }
  }
  isa::InsertInstructionsAfter(std::move(insertions), program);
}

void InsertDummyFences(
    bool required, const isa::InstructionProto& empty_fence,
    absl::Span<std::vector<isa::InstructionProto>> programs) {
  if (!required) return;
  for (std::vector<isa::InstructionProto>& program : programs) {
    InsertDummyFencesInProgram(empty_fence, program);
  }
}

}  // namespace korvex::program
