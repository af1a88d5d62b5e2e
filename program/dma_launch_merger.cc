#include "program/dma_launch_merger.h"

#include "absl/strings/str_format.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/operand_visitors.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::program {
namespace {

// Two base annotations name the same base: the same fields present, equal
// where present, and a base id and tag that are not 0.
bool AnnotationsAgree(const isa::InstructionField200Proto& a,
                      const isa::InstructionField200Proto& b) {
  if (a.has_kind() != b.has_kind() || a.has_value() != b.has_value() ||
      a.has_name() != b.has_name() || a.has_part() != b.has_part()) {
    return false;
  }
  if (a.has_kind() && (a.kind() != b.kind() || a.kind() == 0)) return false;
  if (a.has_value() && a.value() != b.value()) return false;
  if (a.has_name() && a.name() != b.name()) return false;
  if (a.has_part() && (a.part() != b.part() || a.part() == 0)) return false;
  return true;
}

bool SameBase(const DescriptorFieldSource& a, const DescriptorFieldSource& b) {
  return a.base_annotation.has_value() && b.base_annotation.has_value() &&
         AnnotationsAgree(*a.base_annotation, *b.base_annotation);
}

uint64_t StartAddress(const DmaLaunchRecord& launch) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(*launch.fields[1].value))
          << 32) |
         static_cast<uint32_t>(*launch.fields[0].value);
}

}  // namespace

DmaLaunchMerger::DmaLaunchMerger(ChunkSpan chunks, int64_t dma_merge_limit,
                                 int64_t kind3_dma_merge_limit,
                                 bool kind3_merge_enabled, int32_t stage)
    : chunks_(chunks),
      dma_merge_limit_(dma_merge_limit),
      kind3_dma_merge_limit_(kind3_dma_merge_limit),
      kind3_merge_enabled_(kind3_merge_enabled),
      stage_(stage) {
  if (stage == 0) return;
  analysis_ = std::make_unique<ProgramAnalysis>(chunks, /*verify=*/false);
  tables_.reserve(chunks.size());
  for (const Chunk& chunk : chunks) {
    tables_.push_back(std::make_unique<ProgramInstructionTable>(chunk));
  }
}

void DmaLaunchMerger::Run() {
  if (stage_ == 0) return;
  const std::vector<const DmaLaunchRecord*> launches = analysis_->AllLaunches();
  for (const DmaLaunchRecord* launch : launches) {
    if (launch->fields[2].value.has_value()) {
      lengths_[launch] = {kUnchanged, *launch->fields[2].value};
    }
  }
  for (int32_t kind = 0; kind < 8; ++kind) {
    if (isa::IsUpperFourOfEight(kind)) continue;
    if (kind == 3 && !kind3_merge_enabled_) continue;
    MergeKind(kind, launches);
  }
}

int32_t DmaLaunchMerger::LaunchLength(const DmaLaunchRecord& launch) const {
  auto it = lengths_.find(&launch);
  if (it == lengths_.end() || it->second.state == kMergedAway) {
    Fatal("DMA launch at " + ToString(launch.launch) +
          " has no length to merge");
  }
  return it->second.length;
}

bool DmaLaunchMerger::LengthKnown(const DmaLaunchRecord& launch) const {
  auto it = lengths_.find(&launch);
  return it != lengths_.end() && it->second.state != kMergedAway;
}

void DmaLaunchMerger::MergeKind(
    int32_t kind, const std::vector<const DmaLaunchRecord*>& launches) {
  const size_t n = launches.size();
  size_t i = 0;
  while (i < n) {
    const DmaLaunchRecord& a = *launches[i];
    if (!IsCandidate(a, kind)) {
      ++i;
      continue;
    }
    // a absorbs the run of touching launches that follows it.
    bool merged_any = false;
    size_t j = i + 1;
    for (; j < n; ++j) {
      const DmaLaunchRecord& b = *launches[j];
      if (!b.kind().has_value() || *b.kind() != kind) {
        // At encoding, a launch of another kind ends the run.
        if (stage_ == 2) continue;
        break;
      }
      if (!analysis_->IsStraightLine(b) ||
          !analysis_->CanMoveLaunch(b, /*strict=*/false) ||
          !CanMergeLaunches(a, b)) {
        break;
      }
      if (VerboseEnabled(8)) {
        auto log = [&](const DmaLaunchRecord& launch) {
          const uint64_t start = StartAddress(launch);
          KORVEX_VLOG(8) << absl::StrFormat(
              "\tPush location: %s, range: [%d, %d)", ToString(launch.launch),
              start, start + static_cast<uint32_t>(LaunchLength(launch)));
        };
        if (!merged_any) log(a);
        log(b);
      }
      MergeLaunches(a, b);
      merged_any = true;
    }
    i = j;
  }
}

bool DmaLaunchMerger::IsCandidate(const DmaLaunchRecord& launch,
                                  int32_t kind) const {
  return analysis_->IsStraightLine(launch) &&
         analysis_->CanMoveLaunch(launch, /*strict=*/false) &&
         launch.kind().has_value() && *launch.kind() == kind &&
         CanAdjustLength(launch);
}

bool DmaLaunchMerger::CanAdjustLength(const DmaLaunchRecord& launch) const {
  const DescriptorFieldSource& length = launch.fields[2];
  if (!length.immediate_definition.has_value()) return false;
  const ProgramLocation& move = *length.immediate_definition;
  if (move.chunk_index != length.definition.chunk_index) {
    Fatal("Length of the DMA launch at " + ToString(launch.launch) +
          " comes from another chunk than its store");
  }
  const ProgramInstructionTable::Readers& readers =
      tables_[move.chunk_index]->ScalarReaders(move.inst_index,
                                               length.source_register);
  if (readers.empty()) {
    Fatal("Length of the DMA launch at " + ToString(launch.launch) +
          " is read by nothing");
  }
  if (readers.size() > 1) return false;
  int reads = 0;
  isa::MapInstructionOperandsWithCallbackC(
      [&](int32_t reg) { reads += reg == length.source_register ? 1 : 0; },
      chunks_[move.chunk_index][*readers.begin()]);
  if (reads > 1) return false;
  return !analysis_->liveness(move.chunk_index)
              .IsLiveAt(kScalarRegister, length.definition.inst_index,
                        length.source_register);
}

bool DmaLaunchMerger::CanMergeLaunches(const DmaLaunchRecord& a,
                                       const DmaLaunchRecord& b) const {
  if (!a.kind().has_value() || !b.kind().has_value() || *a.kind() != *b.kind())
    return false;
  const int32_t kind = *a.kind();
  if (stage_ == 1 && a.launch.chunk_index != b.launch.chunk_index) {
    return false;
  }
  if (kind < 0 || kind >= 4 || (kind == 3 && !kind3_merge_enabled_)) {
    return false;
  }
  if (!SameBase(a.fields[0], b.fields[0]) ||
      !SameBase(a.fields[1], b.fields[1])) {
    return false;
  }
  for (const DmaLaunchRecord* launch : {&a, &b}) {
    if (!launch->fields[0].value.has_value() ||
        !launch->fields[1].value.has_value() || !LengthKnown(*launch)) {
      return false;
    }
  }
  if (StartAddress(a) + static_cast<uint32_t>(LaunchLength(a)) !=
      StartAddress(b)) {
    return false;
  }
  const int32_t sum =
      static_cast<int32_t>(static_cast<uint32_t>(LaunchLength(a)) +
                           static_cast<uint32_t>(LaunchLength(b)));
  const int64_t limit = kind == 3 ? kind3_dma_merge_limit_ : dma_merge_limit_;
  if (static_cast<uint64_t>(limit) <
      static_cast<uint64_t>(static_cast<int64_t>(sum))) {
    return false;
  }
  if (!(a.launch < b.launch)) return false;
  if ((kind == 1 || kind == 3) &&
      AnyGlobalSyncTokenInRange(chunks_, a.launch, b.launch,
                                TokenSetsGroupBitFour)) {
    return false;
  }
  return !ControlFlowCrossesRange(chunks_, analysis_->flow_graphs(), a.launch,
                                  b.launch);
}

void DmaLaunchMerger::MergeLaunches(const DmaLaunchRecord& a,
                                    const DmaLaunchRecord& b) {
  const int32_t length =
      static_cast<int32_t>(static_cast<uint32_t>(LaunchLength(a)) +
                           static_cast<uint32_t>(LaunchLength(b)));
  isa::InstructionProto& move =
      MutableInstructionAt(chunks_, *a.fields[2].immediate_definition);
  if (!isa::BundleSlotIsKind15Set(move)) {
    Fatal("Length of the DMA launch at " + ToString(a.launch) +
          " is no longer a move-immediate");
  }
  move.mutable_scalar_bundle()->mutable_alu()->set_y_immediate(length);
  lengths_[&a] = {kLengthChanged, length};

  isa::InstructionProto& launch = MutableInstructionAt(chunks_, b.launch);
  if (!isa::BundleSlotIsKind6(launch)) {
    Fatal("DMA launch at " + ToString(b.launch) + " is gone");
  }
  launch.mutable_scalar_bundle()->clear_store();
  lengths_[&b].state = kMergedAway;
}

}  // namespace korvex::program
