#include "program/dummy_fence_insertion.h"

#include <algorithm>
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

// From a whole flow graph or from the program's branches alone, on a vector
// or on a rebuild in progress.
template <typename Program, typename Successors>
std::optional<DummyFenceMasks> FenceMasksAfter(const Program& program,
                                               const Successors& graph,
                                               int32_t index) {
  const isa::InstructionProto& first = program[index];
  if (!first.has_sync_flag_operation() ||
      WaitsOnEveryPipeline(first.sync_flag_operation())) {
    return std::nullopt;
  }
  std::optional<DummyFenceMasks> masks;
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
    if (!masks.has_value()) {
      masks.emplace();
      masks->tiles.resize(first.tile_enables_size(), false);
    }
    KORVEX_VLOG(9) << absl::StrFormat("Dummy fence required between:\n%s\n%s",
                                      isa::InstructionText(first),
                                      isa::InstructionText(second));
    // The tiles both enable, and the pipelines the second waits on.
    for (int t = 0; t < first.tile_enables_size(); ++t) {
      if (first.tile_enables(t) && second.tile_enables(t)) {
        masks->tiles[t] = true;
      }
    }
    const isa::SyncFlagOperationProto& waits = second.sync_flag_operation();
    if (masks->pipelines.size() <
        static_cast<size_t>(waits.pipeline_mask_size())) {
      masks->pipelines.resize(waits.pipeline_mask_size(), false);
    }
    for (int l = 0; l < waits.pipeline_mask_size(); ++l) {
      if (waits.pipeline_mask(l)) masks->pipelines[l] = true;
    }
  }
  return masks;
}

}  // namespace

std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const std::vector<isa::InstructionProto>& program,
    const isa::InstructionFlowGraph& graph, int32_t index) {
  return FenceMasksAfter(program, graph, index);
}

std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const std::vector<isa::InstructionProto>& program,
    const isa::ProgramSuccessors& successors, int32_t index) {
  return FenceMasksAfter(program, successors, index);
}

std::optional<DummyFenceMasks> DummyFenceMasksAfter(
    const isa::ProgramRebuild& program,
    const isa::ProgramSuccessors& successors, int32_t index) {
  return FenceMasksAfter(program, successors, index);
}

void MakeDummyFence(const isa::InstructionProto& empty_fence,
                    const DummyFenceMasks& masks,
                    isa::InstructionProto& fence) {
  fence = empty_fence;
  google::protobuf::RepeatedField<bool>& tiles = *fence.mutable_tile_enables();
  tiles.Clear();
  tiles.Add(masks.tiles.begin(), masks.tiles.end());
  isa::SyncFlagOperationProto& operation = *fence.mutable_sync_flag_operation();
  const int waits = std::min(operation.pipeline_mask_size(),
                             static_cast<int>(masks.pipelines.size()));
  for (int l = 0; l < waits; ++l) {
    if (masks.pipelines[l]) operation.set_pipeline_mask(l, true);
  }
}

std::optional<isa::InstructionProto> DummyFenceAfter(
    const isa::InstructionProto& empty_fence,
    const std::vector<isa::InstructionProto>& program,
    const isa::InstructionFlowGraph& graph, int32_t index) {
  const std::optional<DummyFenceMasks> masks =
      DummyFenceMasksAfter(program, graph, index);
  if (!masks.has_value()) return std::nullopt;
  isa::InstructionProto fence;
  MakeDummyFence(empty_fence, *masks, fence);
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
