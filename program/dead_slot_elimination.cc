#include "program/dead_slot_elimination.h"

#include <algorithm>
#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "isa/operand_visitors.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::program {

bool RemoveDeadSlots(isa::InstructionProto& instruction,
                     absl::FunctionRef<bool(int, int32_t)> live_after,
                     bool& emptied) {
  emptied = false;
  if (!instruction.has_scalar_bundle()) return false;
  isa::ScalarBundleProto& bundle = *instruction.mutable_scalar_bundle();
  const bool descriptor_store =
      bundle.has_store() &&
      bundle.store().opcode() == isa::STORE_DESCRIPTOR_WORD;
  if (!bundle.has_alu() && !bundle.has_eup() && !bundle.has_load() &&
      !descriptor_store) {
    return false;
  }
  bool changed = false;
  if (bundle.has_alu()) {
    const isa::AluSlotProto& alu = bundle.alu();
    const int kind = isa::AluOpcodeInClassA(alu.opcode()) ? kPredicateRegister
                                                          : kScalarRegister;
    if (!live_after(kind, alu.destination())) {
      bundle.clear_alu();
      changed = true;
    }
  }
  if (bundle.has_eup() &&
      !live_after(kScalarRegister, bundle.eup().destination_register())) {
    bundle.clear_eup();
    changed = true;
  }
  if (bundle.has_load()) {
    const isa::LoadSlotProto& load = bundle.load();
    // Load opcode 3 also writes its address register.
    const bool keep =
        live_after(kScalarRegister, load.destination_register()) ||
        (load.opcode() == isa::LOAD_POST_INCREMENT && load.has_address() &&
         live_after(kScalarRegister, load.address().base_register()));
    if (!keep) {
      bundle.clear_load();
      changed = true;
    }
  }
  if (descriptor_store &&
      !live_after(kDescriptorField,
                  bundle.store().location_case() ==
                          isa::StoreSlotProto::kAbsoluteAddress
                      ? static_cast<int32_t>(bundle.store().absolute_address())
                      : 0)) {
    bundle.clear_store();
    changed = true;
  }
  if (bundle.has_alu() || bundle.has_eup() || bundle.has_load() ||
      bundle.has_store()) {
    return changed;
  }
  KORVEX_VLOG(8) << "Removing empty bundle: "
                 << isa::InstructionText(instruction);
  instruction.clear_kind();
  emptied = true;
  return true;
}

DeadSlotElimination::DeadSlotElimination(
    std::vector<isa::InstructionProto>* instructions,
    std::set<int32_t> live_scalar, std::set<int32_t> live_predicate,
    std::set<int32_t> live_descriptor)
    : instructions_(KORVEX_CHECK_NOTNULL(instructions)) {
  std::vector<isa::InstructionProto>& chunk = *instructions_;
  const int32_t n = static_cast<int32_t>(chunk.size());
  if (n == 0) return;
  // Emptied bundles keep their place (and the flow graph its shape) until
  // the end.
  const isa::InstructionFlowGraph graph(chunk);
  FindRegions(graph);
  {
    const tiles::InstructionLiveness liveness(chunk, live_predicate,
                                              live_scalar, live_descriptor);
    live_in_.resize(n + 1);
    for (int32_t p = 0; p <= n; ++p) {
      for (int kind = 0; kind < kResourceKinds; ++kind) {
        live_in_[p][kind] = liveness.LiveAt(kind, p);
      }
    }
  }

  std::vector<int32_t> emptied_positions;
  for (int32_t p = n - 1; p >= 0; --p) {
    Clean(p, graph);
    auto live_after = [&](int kind, int32_t value) {
      for (int32_t s : graph.SuccessorsInProgram(p)) {
        Clean(s, graph);
        if (live_in_[s][kind].count(value) > 0) return true;
      }
      return p == n - 1 && live_in_[n][kind].count(value) > 0;
    };
    bool emptied = false;
    const bool changed = RemoveDeadSlots(chunk[p], live_after, emptied);
    if (emptied) emptied_positions.push_back(p);
    if (changed) edits_.push_back(p);
    if (region_of_[p] < 0) {
      // Outside loops nothing after p can reach p: its entry set follows
      // from what is live after it.
      live_in_[p] = Transfer(p, graph);
    }
  }
  std::reverse(emptied_positions.begin(), emptied_positions.end());
  KeepBranchTargets(emptied_positions);
  isa::RemoveInstructions(emptied_positions, chunk);
}

void DeadSlotElimination::KeepBranchTargets(std::vector<int32_t>& emptied) {
  std::vector<isa::InstructionProto>& chunk = *instructions_;
  const int32_t n = static_cast<int32_t>(chunk.size());
  std::vector<bool> jump_target(n, false);
  std::vector<std::pair<int32_t, int32_t>> loops;  // {loop, body end}
  for (int32_t j = 0; j < n; ++j) {
    if (chunk[j].has_jump()) {
      const int32_t target = j + chunk[j].jump().target();
      if (target >= 0 && target < n) jump_target[target] = true;
    } else if (chunk[j].has_loop()) {
      loops.push_back({j, j + chunk[j].loop().body_length()});
    }
  }
  // Decided from the end, as removing one bundle at a time would: a bundle
  // stays when it is the whole body left of the loop right before it, when
  // it is a jump's target and the last instruction left, or when it is a
  // jump's target and the last instruction left of a loop body (a jump to
  // the end of an iteration would otherwise leave the loop).
  std::vector<int32_t> removed_from(n + 1, 0);  // removed in [k, n)
  std::vector<bool> removed(n, false);
  for (int32_t p : emptied) removed[p] = true;
  for (int32_t p = n - 1; p >= 0; --p) {
    if (removed[p]) {
      const bool last_left = removed_from[p + 1] == n - 1 - p;
      bool whole_body = false;
      if (p >= 1 && chunk[p - 1].has_loop()) {
        const int32_t end = p - 1 + chunk[p - 1].loop().body_length();
        whole_body = end >= p && end < n &&
                     removed_from[p + 1] - removed_from[end + 1] == end - p;
      }
      bool body_end = false;
      if (jump_target[p]) {
        for (const auto& [loop, end] : loops) {
          if (loop < p && end >= p && end < n &&
              removed_from[p + 1] - removed_from[end + 1] == end - p) {
            body_end = true;
          }
        }
      }
      if ((last_left && jump_target[p]) || whole_body || body_end) {
        // An empty bundle that reads nothing, not even a predicate.
        removed[p] = false;
        chunk[p].clear_predicate();
        chunk[p].mutable_scalar_bundle();
      }
    }
    removed_from[p] = removed_from[p + 1] + (removed[p] ? 1 : 0);
  }
  emptied.erase(std::remove_if(emptied.begin(), emptied.end(),
                               [&](int32_t p) { return !removed[p]; }),
                emptied.end());
}

void DeadSlotElimination::FindRegions(const isa::InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  // Every backward edge spans from its target to its source; overlapping
  // spans form one region, inside which liveness goes round.
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (int32_t u = 0; u < n; ++u) {
    for (int32_t v : graph.SuccessorsInProgram(u)) {
      if (v <= u) spans.push_back({v, u});
    }
  }
  std::sort(spans.begin(), spans.end());
  region_of_.assign(n, -1);
  for (const auto& [first, last] : spans) {
    if (!regions_.empty() && first <= regions_.back().last) {
      regions_.back().last = std::max(regions_.back().last, last);
    } else {
      regions_.push_back({first, last, 0});
    }
  }
  for (int32_t r = 0; r < static_cast<int32_t>(regions_.size()); ++r) {
    for (int32_t p = regions_[r].first; p <= regions_[r].last; ++p) {
      region_of_[p] = r;
    }
  }
}

DeadSlotElimination::LiveSets DeadSlotElimination::Transfer(
    int32_t p, const isa::InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  LiveSets live;
  auto merge = [&](int32_t s) {
    Clean(s, graph);
    for (int kind = 0; kind < kResourceKinds; ++kind) {
      live[kind].insert(live_in_[s][kind].begin(), live_in_[s][kind].end());
    }
  };
  for (int32_t s : graph.SuccessorsInProgram(p)) merge(s);
  if (p == n - 1) merge(n);
  const isa::InstructionProto& instruction = (*instructions_)[p];
  // An emptied bundle waiting for removal passes liveness through.
  if (instruction.kind_case() == isa::InstructionProto::KIND_NOT_SET) {
    return live;
  }
  if (!instruction.has_predicate()) {
    auto erase = [](std::set<int32_t>& set) {
      return [&set](int32_t value) { set.erase(value); };
    };
    isa::MapInstructionOperandsWithCallbackB(erase(live[kPredicateRegister]),
                                             instruction);
    isa::MapInstructionOperandsWithCallbackD(erase(live[kScalarRegister]),
                                             instruction);
    isa::MapInstructionKind30Index(erase(live[kDescriptorField]), instruction);
  }
  auto insert = [](std::set<int32_t>& set) {
    return [&set](int32_t value) { set.insert(value); };
  };
  isa::MapInstructionOperandsWithCallbackA(insert(live[kPredicateRegister]),
                                           instruction);
  isa::MapInstructionOperandsWithCallbackC(insert(live[kScalarRegister]),
                                           instruction);
  isa::MapInstructionIndices4(insert(live[kDescriptorField]), instruction);
  return live;
}

void DeadSlotElimination::Clean(int32_t p,
                                const isa::InstructionFlowGraph& graph) {
  if (p >= graph.size() || region_of_[p] < 0) return;
  Region& region = regions_[region_of_[p]];
  // Edits come at decreasing positions: the first one since the last
  // solution tells whether any of them was at or after the region's start.
  if (edits_.size() > region.edits_seen &&
      edits_[region.edits_seen] >= region.first) {
    SolveRegion(region, graph);
  }
}

void DeadSlotElimination::SolveRegion(Region& region,
                                      const isa::InstructionFlowGraph& graph) {
  region.edits_seen = edits_.size();
  // Edges leave a region only forwards, to instructions already walked.
  for (int32_t p = region.first; p <= region.last; ++p) {
    for (int32_t s : graph.SuccessorsInProgram(p)) {
      if (s > region.last) Clean(s, graph);
    }
  }
  for (int32_t p = region.first; p <= region.last; ++p) {
    for (std::set<int32_t>& set : live_in_[p]) set.clear();
  }
  // From empty sets upwards to the least solution, as the full analysis.
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t p = region.last; p >= region.first; --p) {
      LiveSets live = Transfer(p, graph);
      for (int kind = 0; kind < kResourceKinds; ++kind) {
        if (live[kind].size() != live_in_[p][kind].size()) changed = true;
      }
      live_in_[p] = std::move(live);
    }
  }
}

}  // namespace korvex::program
