#ifndef KORVEX_PROGRAM_PROGRAM_ANALYSIS_H_
#define KORVEX_PROGRAM_PROGRAM_ANALYSIS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/functional/function_ref.h"
#include "isa/instruction.pb.h"
#include "isa/program_operands.h"
#include "isa/reaching_writes.h"
#include "program/program_location.h"
#include "program/program_ranges.h"
#include "program/register_definitions.h"
#include "program/resource_kind.h"
#include "program/scalar_facts.h"
#include "tiles/instructions/instruction_liveness.h"

// The DMA launches of a program's scalar-core code. The scalar core starts
// a transfer by storing the four descriptor words (0 and 1 the low and high
// word of the start address, 2 the length, 3 the launch kind) and then
// issuing the launch, which reads all four. For every launch the analysis
// records where each word was stored, which instructions computed the
// stored value, the value itself when it is a constant (for the address
// words: the offset from the tagged base that produced it), the base root
// of the address words, and the stretch of the program the whole sequence
// occupies with what it reads and writes. The passes that merge and hoist
// launches, and the DMA hints of executables, read these records.
//
// The analysis describes the chunks as they were when it was built; users
// that edit the chunks afterwards translate its locations themselves.
//
// Each chunk's instructions are read once into flat operand lists, which
// the flow graph's liveness, register definitions and descriptor-word
// stores share; a launch's record is traced through point queries of
// those.

namespace korvex::program {

// Register numbers or descriptor words per ResourceKind, each list sorted
// without repeats.
using ResourceList = absl::InlinedVector<int32_t, 8>;
using ResourceSets = std::array<ResourceList, kResourceKinds>;

// Where one descriptor word of a launch comes from.
struct DescriptorFieldSource {
  // Whether some store of the word reaches the launch. Generated programs
  // always store all four words; a launch missing one is never moved or
  // merged.
  bool has_definition = false;
  // The store of the word that reaches the launch, and the register it
  // stores.
  ProgramLocation definition;
  int32_t source_register = 0;
  // The annotation of the word's base root (address words only).
  std::optional<isa::InstructionField200Proto> base_annotation;
  // The traced constant: the sum of the immediates down to the
  // move-immediates and base roots. For the address words, the offset from
  // the base, present only when a base root of the word's tag lies on the
  // way.
  std::optional<int32_t> value;
  // The latest write of the stored register, when it is an unpredicated
  // move-immediate.
  std::optional<ProgramLocation> immediate_definition;
  // Cleared when a traced definition lies at or after the instruction
  // whose operand it defines (it comes back through a loop).
  bool definitions_precede = true;
  // The store and every definition its value was computed from, in
  // increasing order.
  absl::InlinedVector<ProgramLocation, 4> contributing;
  // The word's one base root of its tag, when there is exactly one.
  std::optional<ProgramLocation> base_root;
};

struct DmaLaunchRecord {
  std::array<DescriptorFieldSource, 4> fields;
  ProgramLocation launch;
  // The earliest instruction of the launch sequence.
  ProgramLocation region_start;
  // For the address words 0 and 1: the register the base root writes, and
  // whether the root lies before the region.
  std::array<std::optional<int32_t>, 2> base_register;
  std::array<std::optional<bool>, 2> base_before_region;
  // What the region, from region_start to the launch, writes and reads, per
  // ResourceKind.
  ResourceSets written;
  ResourceSets read;

  // The launch kind, 0-7, when it is a known constant.
  const std::optional<int32_t>& kind() const { return fields[3].value; }
};

class ProgramAnalysis {
 public:
  // Analyses the chunks, which must stay alive and unchanged while the
  // analysis is queried. With `verify`, a launch that is not straight-line
  // code is fatal.
  ProgramAnalysis(ConstChunkSpan chunks, bool verify);

  // Every launch, chunks in order and by index inside a chunk.
  std::vector<const DmaLaunchRecord*> AllLaunches() const;
  // The launches of one chunk, by increasing instruction index.
  const std::vector<DmaLaunchRecord>& LaunchesInChunk(int32_t chunk) const;
  // Their instruction indices, in the same order.
  const std::vector<int32_t>& LaunchIndices(int32_t chunk) const;
  // The launch at instruction `index` of `chunk`; null when there is none.
  const DmaLaunchRecord* LaunchAt(int32_t chunk, int32_t index) const;

  // The sequence runs straight from its region start to the launch: every
  // word is stored before the launch from values defined before their use,
  // nothing of it is predicated, and no control flow enters or leaves it.
  bool IsStraightLine(const DmaLaunchRecord& record) const;
  // The sequence could run elsewhere: it holds no other launch (and, when
  // `strict`, no load or plain store other than a base root), reads nothing
  // computed before it apart from base registers whose roots precede it,
  // and writes nothing still live after the launch.
  bool CanMoveLaunch(const DmaLaunchRecord& record, bool strict) const;
  // Whether, just after `location`, the base register of address word
  // `field` (0 or 1) holds the base of that word's root, or is dead.
  bool BaseRegisterHoldsSameBase(const DmaLaunchRecord& record, int field,
                                 const ProgramLocation& location) const;
  void ForEachInstructionInRegion(
      const DmaLaunchRecord& record,
      absl::FunctionRef<void(const isa::InstructionProto&,
                             const ProgramLocation&)>
          visitor) const;
  bool RegionReadsOutsideValues(const DmaLaunchRecord& record) const;
  // Whether something of `written` is live just after `location`.
  bool RegionResultsLiveAfterLaunch(const ProgramLocation& location,
                                    const ResourceSets& written) const;
  // The first unpredicated write of scalar register `reg` that reaches the
  // point before `location`, in its chunk or else at the end of the nearest
  // earlier chunk that has one; finding none is fatal.
  ProgramLocation FindRegisterDefinition(const ProgramLocation& location,
                                         int32_t reg) const;

  ConstChunkSpan chunks() const { return chunks_; }
  const FlowGraphs& flow_graphs() const { return flow_graphs_; }
  const tiles::InstructionLiveness& liveness(int32_t chunk) const;
  const RegisterDefinitions& register_definitions(int32_t chunk) const;

 private:
  const ScalarFacts& Facts(const ProgramLocation& location) const {
    return facts_[location.chunk_index][location.inst_index];
  }

  void BuildLaunchRecords();
  void CompleteLaunchRecords(DmaLaunchRecord& record);
  void TraceFieldValue(DescriptorFieldSource& field, int tag) const;
  void TraceFieldSources(DescriptorFieldSource& field, int tag) const;
  class TracingQueries;
  void CollectRegionResources(DmaLaunchRecord& record) const;
  void DetermineFieldBase(DmaLaunchRecord& record, int field) const;

  ConstChunkSpan chunks_;
  FlowGraphs flow_graphs_;
  std::vector<std::unique_ptr<isa::StraightRuns>> runs_;
  std::vector<std::unique_ptr<isa::ProgramOperands>> operands_;
  std::vector<std::unique_ptr<tiles::InstructionLiveness>> liveness_;
  std::vector<std::unique_ptr<RegisterDefinitions>> register_definitions_;
  std::vector<std::unique_ptr<isa::ReachingWrites>> descriptor_stores_;
  std::vector<std::vector<ScalarFacts>> facts_;
  bool verify_;
  std::vector<std::vector<DmaLaunchRecord>> launches_;
  std::vector<std::vector<int32_t>> launch_indices_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_ANALYSIS_H_
