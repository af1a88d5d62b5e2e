#include "program/dma_launch_hoister.h"

#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// A launch of kind 1 whose low address word has base id 4 may not move
// across a global sync token that sets group bit 4.
constexpr int32_t kTokenGuardedBaseId = 4;

}  // namespace

DmaLaunchHoister::DmaLaunchHoister(ChunkSpan chunks, int32_t mode)
    : InstructionHoister(chunks, mode) {
  if (mode == 0) return;
  analysis_ = std::make_unique<ProgramAnalysis>(chunks, /*verify=*/false);
  for (const DmaLaunchRecord* record : analysis_->AllLaunches()) {
    if (!record->kind().has_value()) {
      Fatal("DMA launch at " + ToString(record->launch) +
            " has no known launch kind");
    }
    launches_by_kind_[*record->kind()].insert(record->launch);
    records_[record->launch] = record;
  }
  Run();
}

std::vector<HoistCandidate> DmaLaunchHoister::CollectCandidates() {
  std::vector<HoistCandidate> candidates;
  for (const DmaLaunchRecord* record : analysis_->AllLaunches()) {
    const int32_t kind = *record->kind();
    if (kind == 1 || kind == 2) candidates.push_back({record->launch, kind});
  }
  return candidates;
}

std::optional<ProgramLocation> DmaLaunchHoister::FindTarget(
    const HoistCandidate& candidate) {
  if (isa::IsUpperFourOfEight(static_cast<uint32_t>(candidate.kind))) {
    return std::nullopt;
  }
  const DmaLaunchRecord& record = *records_.at(candidate.location);
  if (!analysis_->IsStraightLine(record) ||
      !analysis_->CanMoveLaunch(record, /*strict=*/true)) {
    return std::nullopt;
  }
  // The launch may not overtake the previous one of its kind (mode 2) or
  // of any kind (mode 1).
  std::optional<ProgramLocation> bound;
  if (mode() == 2) {
    bound = PreviousInSet(launches_by_kind_[candidate.kind], record.launch);
  } else if (mode() == 1) {
    for (const std::set<ProgramLocation>& launches : launches_by_kind_) {
      const std::optional<ProgramLocation> previous =
          PreviousInSet(launches, record.launch);
      if (previous.has_value() && (!bound.has_value() || *bound < *previous)) {
        bound = previous;
      }
    }
  } else {
    Fatal("DMA launch hoisting in unknown mode");
  }
  if (!bound.has_value()) return std::nullopt;
  return FindFirstTarget(*bound, record.launch,
                         [&](const ProgramLocation& target) {
                           return TargetAllowed(record, target);
                         });
}

bool DmaLaunchHoister::TargetAllowed(const DmaLaunchRecord& record,
                                     const ProgramLocation& target) const {
  if (!(target < record.launch) ||
      ControlFlowCrossesRange(target, record.launch) ||
      analysis_->RegionResultsLiveAfterLaunch(target, record.written) ||
      !BaseUnaffected(record, target, 0) ||
      !BaseUnaffected(record, target, 1)) {
    return false;
  }
  if (*record.kind() == 1) {
    const std::optional<isa::InstructionField200Proto>& annotation =
        record.fields[0].base_annotation;
    if (!annotation.has_value()) {
      Fatal("DMA launch at " + ToString(record.launch) +
            " has no base annotation of its low address word");
    }
    if (annotation->kind() == kTokenGuardedBaseId &&
        AnyGlobalSyncTokenInRange(target, record.launch,
                                  TokenSetsGroupBitFour)) {
      return false;
    }
  }
  return true;
}

bool DmaLaunchHoister::BaseUnaffected(const DmaLaunchRecord& record,
                                      const ProgramLocation& target,
                                      int field) const {
  const std::optional<ProgramLocation>& root = record.fields[field].base_root;
  if (!root.has_value()) return false;
  if (target >= *root) return true;
  return analysis_->BaseRegisterHoldsSameBase(record, field, target) &&
         !ControlFlowCrossesRange(target, *root);
}

void DmaLaunchHoister::Apply(const HoistPlanEntry& entry) {
  const DmaLaunchRecord& record = *records_.at(entry.candidate);
  std::vector<isa::InstructionProto> copies;
  // Base roots that lie between the target and the region are computed
  // again in front of the copy.
  for (int f = 0; f < 2; ++f) {
    const std::optional<ProgramLocation>& root = record.fields[f].base_root;
    if (!record.base_before_region[f].value_or(false) || !root.has_value() ||
        !(entry.target < *root)) {
      continue;
    }
    const isa::InstructionProto& original =
        InstructionAt(chunks(), MapToCurrent(*root));
    isa::InstructionProto copy;
    if (original.has_name()) copy.set_name(original.name());
    *copy.mutable_patch() = original.patch();
    int32_t written;
    if (isa::BundleSlotIsKind15Set(original)) {
      *copy.mutable_scalar_bundle()->mutable_alu() =
          original.scalar_bundle().alu();
      written = original.scalar_bundle().alu().destination();
    } else {
      KORVEX_CHECK(isa::BundleSlotIsKind1(original));
      *copy.mutable_scalar_bundle()->mutable_load() =
          original.scalar_bundle().load();
      written = original.scalar_bundle().load().destination_register();
    }
    if (!record.base_register[f].has_value() ||
        *record.base_register[f] != written) {
      Fatal("Base register of the DMA launch at " + ToString(record.launch) +
            " is not what its root writes");
    }
    copies.push_back(std::move(copy));
  }
  ForEachLocation(chunks(), MapToCurrent(record.region_start),
                  MapToCurrent(record.launch),
                  [&](const ProgramLocation& location) {
                    const isa::InstructionProto& instruction =
                        InstructionAt(chunks(), location);
                    if (instruction.has_scalar_bundle()) {
                      copies.push_back(instruction);
                    }
                  });
  InsertAfter(std::move(copies), entry.target);
  isa::InstructionProto& launch =
      MutableInstructionAt(chunks(), MapToCurrent(record.launch));
  if (!isa::BundleSlotIsKind6(launch)) {
    Fatal("DMA launch hoisting lost the launch at " + ToString(record.launch));
  }
  launch.mutable_scalar_bundle()->clear_store();
}

}  // namespace korvex::program
