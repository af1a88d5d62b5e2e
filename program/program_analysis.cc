/*
 * Turns the chunks of a program into one record per DMA launch and answers queries on those
 * records. The constructor first derives per-chunk data (flow graph, operands, scalar facts,
 * definitions, liveness), then finds the launches and the stores feeding them, and finally traces
 * each stored value back to its constants and base root. Tracing may cross into earlier chunks, so
 * the per-chunk data must be complete before it starts. The region bounds and resource lists
 * computed last are what the queries about straight-line code and moving a launch rest on. Those
 * queries are const and read the stored tables without rebuilding them.
 */
#include "program/program_analysis.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/str_format.h"
#include "isa/instruction_flow_graph.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/operand_visitors.h"
#include "program/launch_tracing.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// The base tag that marks the root of each descriptor word's address: word
// 0 the low word (tag 1), word 1 the high word (tag 2); lengths and kinds
// have no base.
constexpr std::array<int, 4> kFieldTags = {1, 2, 0, 0};

// Inserts into a sorted list without repeats.
template <typename List>
void InsertSorted(const ProgramLocation& location, List& locations) {
  // The list must already be sorted, since the binary search both finds the insertion point and
  // detects repeats. Inserting {0, 5} into {0, 3}, {0, 7} lands on {0, 7} and goes in front of it;
  // inserting {0, 7} again changes nothing.
  const auto place =
      std::lower_bound(locations.begin(), locations.end(), location);
  if (place == locations.end() || *place != location) {
    locations.insert(place, location);
  }
}

}  // namespace

ProgramAnalysis::ProgramAnalysis(ConstChunkSpan chunks, bool verify)
    : chunks_(chunks), verify_(verify), launches_(chunks.size()) {
  const int32_t count = static_cast<int32_t>(chunks.size());
  // The tables get their full size up front because the loop below fills them from the last slot
  // down to the first.
  flow_graphs_.resize(count);
  operands_.resize(count);
  liveness_.resize(count);
  register_definitions_.resize(count);
  descriptor_stores_.resize(count);
  facts_.resize(count);
  runs_.resize(count);
  // Chunk by chunk, while its instructions are at hand; the last chunk
  // first, as what chunk k reads first is live at the end of chunk k - 1.
  std::set<int32_t> predicates;
  std::set<int32_t> scalars;
  std::set<int32_t> words;
  for (int32_t k = count - 1; k >= 0; --k) {
    flow_graphs_[k] = std::make_unique<isa::InstructionFlowGraph>(chunks[k]);
    facts_[k].reserve(chunks[k].size());
    // The facts are collected in the same pass that builds the operand lists. Facts() indexes them
    // by instruction index, so facts_[k] needs exactly one entry per instruction, in program
    // order.
    operands_[k] = std::make_unique<isa::ProgramOperands>(
        chunks[k], [&](int32_t, const isa::InstructionProto& instruction) {
          facts_[k].emplace_back(instruction);
        });
    const isa::InstructionFlowGraph& graph = *flow_graphs_[k];
    const isa::ProgramOperands& operands = *operands_[k];
    runs_[k] = std::make_unique<isa::StraightRuns>(graph);
    register_definitions_[k] =
        std::make_unique<RegisterDefinitions>(graph, *runs_[k], operands);
    descriptor_stores_[k] = std::make_unique<isa::ReachingWrites>(
        graph, *runs_[k], operands, isa::kDescriptorWrite);
    // The three sets carry what is live at the end of chunk k. For the last chunk they are still
    // empty, so nothing counts as live after the program ends.
    liveness_[k] = std::make_unique<tiles::InstructionLiveness>(
        graph, operands, predicates, scalars, words);
    // Replaces the sets for the next round, which handles chunk k - 1. This must follow the
    // construction of liveness_[k], which still needs the old contents.
    predicates = liveness_[k]->LiveAt(kPredicateRegister, 0);
    scalars = liveness_[k]->LiveAt(kScalarRegister, 0);
    words = liveness_[k]->LiveAt(kDescriptorField, 0);
  }
  // Finds the launches and their stores for the whole program before any value is traced. From
  // here on the launch vectors no longer change size, so the record pointers that AllLaunches and
  // LaunchAt hand out stay valid as long as the analysis keeps its vectors.
  BuildLaunchRecords();
  for (std::vector<DmaLaunchRecord>& launches : launches_) {
    for (DmaLaunchRecord& record : launches) CompleteLaunchRecords(record);
  }
}

// The pointers refer to records owned by this analysis and must not outlive it. The first pass
// only counts, so that the result is allocated once.
std::vector<const DmaLaunchRecord*> ProgramAnalysis::AllLaunches() const {
  std::vector<const DmaLaunchRecord*> all;
  size_t count = 0;
  for (const std::vector<DmaLaunchRecord>& launches : launches_) {
    count += launches.size();
  }
  all.reserve(count);
  for (const std::vector<DmaLaunchRecord>& launches : launches_) {
    for (const DmaLaunchRecord& record : launches) all.push_back(&record);
  }
  return all;
}

const std::vector<DmaLaunchRecord>& ProgramAnalysis::LaunchesInChunk(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < static_cast<int32_t>(launches_.size()));
  return launches_[chunk];
}

const std::vector<int32_t>& ProgramAnalysis::LaunchIndices(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 &&
               chunk < static_cast<int32_t>(launch_indices_.size()));
  return launch_indices_[chunk];
}

const DmaLaunchRecord* ProgramAnalysis::LaunchAt(int32_t chunk,
                                                 int32_t index) const {
  const std::vector<int32_t>& indices = LaunchIndices(chunk);
  // The search relies on the indices being in increasing order, and the position found is also the
  // position of the record in launches_[chunk]. With indices {4, 9}, index 9 gives record 1, while
  // index 5 lands on 9, differs from it and gives null.
  const auto found = std::lower_bound(indices.begin(), indices.end(), index);
  if (found == indices.end() || *found != index) return nullptr;
  return &launches_[chunk][found - indices.begin()];
}

const tiles::InstructionLiveness& ProgramAnalysis::liveness(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < static_cast<int32_t>(liveness_.size()));
  return *liveness_[chunk];
}

const RegisterDefinitions& ProgramAnalysis::register_definitions(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 &&
               chunk < static_cast<int32_t>(register_definitions_.size()));
  return *register_definitions_[chunk];
}

// Fills in the part of each record that needs no value tracing: the launch location and, per
// descriptor word, the store that reaches it with its source register. CompleteLaunchRecords
// builds on these.
void ProgramAnalysis::BuildLaunchRecords() {
  launch_indices_.resize(chunks_.size());
  // The stores of word f reaching the end of chunk c.
  auto end_stores = [&](int32_t c, int32_t f) {
    // An empty chunk has no last instruction to ask about, so it reports no stores and the search
    // goes on to the chunk before it.
    const int32_t size = static_cast<int32_t>(chunks_[c].size());
    return size == 0 ? isa::ReachingWrites::Writes()
                     : descriptor_stores_[c]->After(size - 1, f);
  };
  for (int32_t p = 0; p < static_cast<int32_t>(chunks_.size()); ++p) {
    const isa::ProgramOperands& operands = *operands_[p];
    // A launch reads the four descriptor words.
    for (int32_t j = 0; j < operands.size(); ++j) {
      // Reading any descriptor word is what makes an instruction a launch here. Since j only
      // grows, the index list comes out sorted, as LaunchAt needs.
      if (!operands.Of(isa::kDescriptorRead, j).empty()) {
        launch_indices_[p].push_back(j);
      }
    }
    launches_[p].resize(launch_indices_[p].size());
    for (size_t l = 0; l < launch_indices_[p].size(); ++l) {
      const int32_t j = launch_indices_[p][l];
      DmaLaunchRecord& record = launches_[p][l];
      record.launch = {p, j};
      for (int32_t f = 0; f < 4; ++f) {
        std::optional<ProgramLocation> definition;
        // Returns false when no store was found, so that the caller looks further back. A record
        // has room for one store per word, so several reaching stores, for instance from two
        // branches, are fatal rather than resolved by picking one.
        auto single = [&](const isa::ReachingWrites::Writes& stores,
                          int32_t c) {
          if (stores.empty()) return false;
          if (stores.size() != 1) {
            Fatal(absl::StrFormat(
                "Descriptor word %d has %d reaching stores at the DMA launch "
                "at %s",
                f, stores.size(), ToString(record.launch)));
          }
          definition = ProgramLocation{c, stores.front()};
          return true;
        };
        // The launch's own chunk is asked first, then the earlier ones from nearest to farthest,
        // and the first with a reaching store wins. For a launch in chunk 2 with no store there
        // and an empty chunk 1, the answer comes from the end of chunk 0.
        if (!single(descriptor_stores_[p]->After(j, f), p)) {
          for (int32_t c = p - 1; c >= 0; --c) {
            if (single(end_stores(c, f), c)) break;
          }
        }
        // A word without a store keeps has_definition false. CompleteLaunchRecords then skips its
        // tracing, and IsStraightLine rejects the launch.
        if (!definition.has_value()) continue;
        const ScalarFacts& store = Facts(*definition);
        KORVEX_CHECK(store.Has(ScalarFacts::kDescriptorStore));
        DescriptorFieldSource& field = record.fields[f];
        field.has_definition = true;
        field.definition = *definition;
        field.source_register = store.store_source;
      }
    }
  }
}

// The steps depend on each other: tracing yields the contributing locations and base roots, these
// give the region start, and the resource lists, the base data and the straight-line check all
// need the region start.
void ProgramAnalysis::CompleteLaunchRecords(DmaLaunchRecord& record) {
  for (int f = 0; f < 4; ++f) {
    DescriptorFieldSource& field = record.fields[f];
    if (!field.has_definition) continue;
    // The store itself seeds the list, so each defined word has at least one contributing
    // location, which IsStraightLine checks.
    InsertSorted(field.definition, field.contributing);
    TraceFieldValue(field, kFieldTags[f]);
    TraceFieldSources(field, kFieldTags[f]);
  }
  // The earliest of: the address computations without their bases, the
  // length and kind computations, the stores and the launch.
  ProgramLocation start = record.launch;
  auto consider = [&](const ProgramLocation& location) {
    if (location < start) start = location;
  };
  // Compares with the roots of both address words, so a root of word 1 that turns up among the
  // contributions of word 0 is left out as well. An absent root matches nothing.
  auto is_base_root = [&](const ProgramLocation& location) {
    for (int f = 0; f < 2; ++f) {
      if (record.fields[f].base_root == location) return true;
    }
    return false;
  };
  for (int f = 0; f < 4; ++f) {
    for (const ProgramLocation& location : record.fields[f].contributing) {
      // Leaving the roots out lets a base be loaded far ahead of the launch. With a root at {0,
      // 2}, an offset addition at {0, 10}, stores from {0, 12} on and the launch at {0, 16}, the
      // region starts at {0, 10}. For the length and kind words nothing is left out.
      if (f < 2 && is_base_root(location)) continue;
      consider(location);
    }
  }
  for (const DescriptorFieldSource& field : record.fields) {
    if (field.has_definition) consider(field.definition);
  }
  record.region_start = start;

  CollectRegionResources(record);
  DetermineFieldBase(record, 0);
  DetermineFieldBase(record, 1);
  if (verify_ && !IsStraightLine(record)) {
    Fatal("DMA launch at " + ToString(record.launch) +
          " is not straight-line code");
  }
}

// ProgramAnalysis' answers to the questions of the launch tracing.
class ProgramAnalysis::TracingQueries {
 public:
  // Keeps only a reference, so an object is cheap enough to create for each trace but must not
  // outlive the analysis.
  explicit TracingQueries(const ProgramAnalysis& analysis)
      : analysis_(analysis) {}

  const ScalarFacts& Facts(const ProgramLocation& location) const {
    return analysis_.Facts(location);
  }
  launch_tracing::Writes DefinitionsBefore(const ProgramLocation& location,
                                           int kind, int32_t reg) const {
    return analysis_.register_definitions_[location.chunk_index]
        ->ReachingDefinitions(kind, location.inst_index, reg);
  }
  launch_tracing::Writes DefinitionsAtEnd(int32_t chunk, int kind,
                                          int32_t reg) const {
    return analysis_.register_definitions_[chunk]->EndDefinitions(kind, reg);
  }
  bool Predicated(const ProgramLocation& location) const {
    return analysis_.operands_[location.chunk_index]->predicated(
        location.inst_index);
  }
  int32_t ChunkSize(int32_t chunk) const {
    return static_cast<int32_t>(analysis_.chunks_[chunk].size());
  }
  bool LiveAtChunkEnd(int32_t chunk, int kind, int32_t reg) const {
    // The end of a chunk is the point just after its last instruction, so a chunk of 5
    // instructions is asked at index 4.
    return analysis_.liveness_[chunk]->IsLiveAt(kind, ChunkSize(chunk) - 1,
                                                reg);
  }
  bool LiveBefore(const ProgramLocation& location, int kind,
                  int32_t reg) const {
    return analysis_.liveness_[location.chunk_index]->IsLiveBefore(
        kind, location.inst_index, reg);
  }
  // Any kind other than kScalarRegister is looked up as a predicate read, so descriptor words
  // cannot be asked about here.
  bool Reads(const ProgramLocation& location, int kind, int32_t reg) const {
    return analysis_.operands_[location.chunk_index]->Has(
        kind == kScalarRegister ? isa::kScalarRead : isa::kPredicateRead,
        location.inst_index, reg);
  }
  ConstChunkSpan chunks() const { return analysis_.chunks_; }

 private:
  const ProgramAnalysis& analysis_;
};

void ProgramAnalysis::TraceFieldValue(DescriptorFieldSource& field,
                                      int tag) const {
  // Tracing starts at the write of the stored register that reaches the store, not at the store
  // itself. A register without such a write is fatal in FindRegisterDefinition. Tag 0, used for
  // the length and kind, means that no base is expected.
  field.value = launch_tracing::TraceValue(
      TracingQueries(*this),
      FindRegisterDefinition(field.definition, field.source_register), tag);
}

void ProgramAnalysis::TraceFieldSources(DescriptorFieldSource& field,
                                        int tag) const {
  const launch_tracing::Sources sources = launch_tracing::TraceSources(
      TracingQueries(*this), field.definition, field.source_register, tag,
      [&](const ProgramLocation& at, const ProgramLocation& definition) {
        // Equality counts as not preceding too: an instruction that feeds its own operand can do
        // so only through a loop. A use at {0, 8} defined at {0, 12} clears the flag, and nothing
        // sets it again.
        if (!(definition < at)) field.definitions_precede = false;
        InsertSorted(definition, field.contributing);
      });
  if (sources.first.has_value()) {
    const ScalarFacts& first = Facts(*sources.first);
    // A predicated write may leave the older value in place, so its immediate would not be certain
    // to be the stored value.
    if (!first.Has(ScalarFacts::kPredicated) &&
        first.Has(ScalarFacts::kMoveImmediate)) {
      field.immediate_definition = sources.first;
    }
  }
  field.base_root = sources.base_root;
  if (sources.base_root.has_value()) {
    field.base_annotation = InstructionAt(chunks_, *sources.base_root).patch();
  }
}

void ProgramAnalysis::CollectRegionResources(DmaLaunchRecord& record) const {
  // Emptying the lists first makes the result depend on the current region alone.
  for (ResourceList& set : record.written) set.clear();
  for (ResourceList& set : record.read) set.clear();
  // Where each operand role goes.
  const std::array<ResourceList*, isa::kOperandRoles> lists = {
      &record.read[kPredicateRegister], &record.written[kPredicateRegister],
      &record.read[kScalarRegister],    &record.written[kScalarRegister],
      &record.read[kDescriptorField],   &record.written[kDescriptorField]};
  auto add = [&](int32_t chunk, int32_t first, int32_t last) {
    const isa::ProgramOperands& operands = *operands_[chunk];
    for (int32_t i = first; i <= last; ++i) {
      operands.ForEach(i, [&](isa::OperandRole role, int32_t value) {
        // The role is used directly as an index, so the order of the pointers in `lists` must
        // match the numbering of isa::OperandRole. A new or reordered role needs the same change
        // there.
        lists[role]->push_back(value);
      });
    }
  };
  const ProgramLocation& from = record.region_start;
  const ProgramLocation& to = record.launch;
  for (int32_t c = from.chunk_index; c <= to.chunk_index; ++c) {
    const int32_t size = static_cast<int32_t>(chunks_[c].size());
    if (size == 0) continue;
    // Only the first and last chunks are cut. A region from {1, 7} to {3, 2} takes chunk 1 from
    // instruction 7 on, all of chunk 2, and instructions 0 to 2 of chunk 3.
    add(c, c == from.chunk_index ? from.inst_index : 0,
        c == to.chunk_index ? to.inst_index : size - 1);
  }
  // The lists were filled with plain appends, so order and uniqueness are restored here: {5, 2, 5}
  // becomes {2, 5}.
  for (ResourceList* list : lists) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
}

void ProgramAnalysis::DetermineFieldBase(DmaLaunchRecord& record,
                                         int field) const {
  // This is fatal whether or not verify_ is set. It also covers a launch without a store of word
  // 3, whose value was never traced.
  if (!record.kind().has_value()) {
    Fatal("DMA launch at " + ToString(record.launch) +
          " has no known launch kind");
  }
  // For these kinds base_register and base_before_region stay empty. BaseRegisterHoldsSameBase
  // then answers false, and RegionReadsOutsideValues permits no base register.
  if (isa::IsUpperFourOfEight(static_cast<uint32_t>(*record.kind()))) return;
  const std::optional<ProgramLocation>& root = record.fields[field].base_root;
  if (!root.has_value()) return;
  record.base_before_region[field] = *root < record.region_start;
  const ScalarFacts& instruction = Facts(*root);
  // A base root is either a move-immediate or an absolute load, and the two keep their destination
  // register in different facts.
  if (instruction.Has(ScalarFacts::kMoveImmediate)) {
    record.base_register[field] = instruction.alu_destination;
  } else {
    KORVEX_CHECK(instruction.Has(ScalarFacts::kLoadAbsolute));
    record.base_register[field] = instruction.load_destination;
  }
}

// Checks the record's own data first and walks the region's control flow only when that passes.
// The first loop also ensures that every word has a store, which the later loops rely on when they
// look at field.definition.
bool ProgramAnalysis::IsStraightLine(const DmaLaunchRecord& record) const {
  for (const DescriptorFieldSource& field : record.fields) {
    if (!field.has_definition || !(field.definition < record.launch) ||
        !field.definitions_precede) {
      return false;
    }
  }
  if (Facts(record.launch).Has(ScalarFacts::kPredicated)) return false;
  for (const DescriptorFieldSource& field : record.fields) {
    if (Facts(field.definition).Has(ScalarFacts::kPredicated)) return false;
  }
  for (const DescriptorFieldSource& field : record.fields) {
    KORVEX_CHECK(!field.contributing.empty());
  }
  return !AnyLocation(chunks_, record.region_start, record.launch,
                      [&](const ProgramLocation& location) {
                        const isa::InstructionFlowGraph& graph =
                            *flow_graphs_[location.chunk_index];
                        const int32_t index = location.inst_index;
                        // The region start may be reached from several places, as the sequence
                        // still runs whole from there. A second way into any later instruction
                        // would skip part of it.
                        if (location != record.region_start &&
                            graph.Predecessors(index).size() > 1) {
                          return true;
                        }
                        // The launch ends the region, so where control goes after it does not
                        // matter.
                        if (location != record.launch) {
                          // The successors, the exit after the last instruction
                          // included, must be the next instruction alone.
                          const absl::Span<const int32_t> inside =
                              graph.SuccessorsInProgram(index);
                          const bool exit = index == graph.size() - 1;
                          const size_t count = inside.size() + (exit ? 1 : 0);
                          // The exit is treated as a successor with index graph.size(). In a chunk
                          // of 10, instruction 9 without other successors has count 1 and first
                          // 10, which equals index + 1 and passes. If it can also jump back to 3,
                          // count is 2 and the region is not straight.
                          const int32_t first =
                              inside.empty() ? graph.size() : inside.front();
                          if (count > 1 || (count == 1 && first != index + 1))
                            return true;
                        }
                        return false;
                      });
}

bool ProgramAnalysis::BaseRegisterHoldsSameBase(
    const DmaLaunchRecord& record, int field,
    const ProgramLocation& location) const {
  KORVEX_CHECK(field == 0 || field == 1);
  if (!record.base_register[field].has_value()) return false;
  const int32_t reg = *record.base_register[field];
  // A dead register has no reader left that could see a wrong base, so its contents do not matter.
  if (!liveness_[location.chunk_index]->IsLiveAt(kScalarRegister,
                                                 location.inst_index, reg)) {
    return true;
  }
  const DescriptorFieldSource& source = record.fields[field];
  KORVEX_CHECK(source.base_root.has_value() &&
               source.base_annotation.has_value());
  const RegisterDefinitions::Definitions after =
      register_definitions_[location.chunk_index]->DefinitionsAfter(
          kScalarRegister, location.inst_index, reg);
  // The register is live here, so some definition in this chunk must reach this point; a caller
  // may not ask where the live value comes only from an earlier chunk.
  KORVEX_CHECK(!after.empty());
  const int tag = kFieldTags[field];
  // Every reaching definition has to agree, since any of them may have run. It must be flagged,
  // carry the same annotation kind as the record's root and have the word's tag: 1 for word 0, 2
  // for word 1. A single mismatch on one path gives false.
  for (int32_t d : after) {
    const ScalarFacts& facts = Facts({location.chunk_index, d});
    if (!facts.Has(ScalarFacts::kFlagged) ||
        chunks_[location.chunk_index][d].patch().kind() !=
            source.base_annotation->kind() ||
        !facts.HasTag(tag)) {
      return false;
    }
  }
  return true;
}

void ProgramAnalysis::ForEachInstructionInRegion(
    const DmaLaunchRecord& record,
    absl::FunctionRef<void(const isa::InstructionProto&,
                           const ProgramLocation&)>
        visitor) const {
  ForEachLocation(chunks_, record.region_start, record.launch,
                  [&](const ProgramLocation& location) {
                    visitor(InstructionAt(chunks_, location), location);
                  });
}

// Treats a value as coming from outside when the region reads it and it is live just before the
// region start. A register that straight-line code writes before reading is not live there and is
// passed over.
bool ProgramAnalysis::RegionReadsOutsideValues(
    const DmaLaunchRecord& record) const {
  absl::InlinedVector<int32_t, 2> allowed;
  for (int f = 0; f < 2; ++f) {
    // A root inside the region moves along with it, so its register needs no exemption. Only a
    // root that precedes the region leaves its register to be read from outside.
    if (record.base_before_region[f].value_or(false)) {
      KORVEX_CHECK(record.base_register[f].has_value());
      allowed.push_back(*record.base_register[f]);
    }
  }
  const tiles::InstructionLiveness& liveness =
      *liveness_[record.region_start.chunk_index];
  for (int kind = 0; kind < kResourceKinds; ++kind) {
    for (int32_t value : record.read[kind]) {
      if (!liveness.IsLiveBefore(kind, record.region_start.inst_index, value)) {
        continue;
      }
      // The exemption holds for scalar registers only. The kind is tested first because numbers
      // overlap between kinds: predicate register 3 must not pass because scalar register 3 is a
      // base.
      if (kind != kScalarRegister ||
          std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        return true;
      }
    }
  }
  return false;
}

// The location and the set are independent arguments, so a caller can test the results of one
// region at a different point of the program.
bool ProgramAnalysis::RegionResultsLiveAfterLaunch(
    const ProgramLocation& location, const ResourceSets& written) const {
  const tiles::InstructionLiveness& liveness = *liveness_[location.chunk_index];
  for (int kind = 0; kind < kResourceKinds; ++kind) {
    for (int32_t value : written[kind]) {
      if (liveness.IsLiveAt(kind, location.inst_index, value)) return true;
    }
  }
  return false;
}

bool ProgramAnalysis::CanMoveLaunch(const DmaLaunchRecord& record,
                                    bool strict) const {
  int launches = 0;
  bool plain_memory_access = false;
  ForEachInstructionInRegion(
      record,
      [&](const isa::InstructionProto& instruction, const ProgramLocation&) {
        // The record's own launch lies in the region and is counted too, so 1 is the normal result
        // and 2 or more means that another launch is in the way.
        if (isa::BundleSlotIsKind6(instruction)) ++launches;
        // Flagged bundles are exempt, which lets the loads of base roots through. Of the rest, any
        // load counts, and so does any store other than those that write a descriptor word or
        // issue the launch, as these belong to the sequence itself.
        if (strict && !isa::BundleHasFlaggedSlot(instruction) &&
            instruction.has_scalar_bundle()) {
          const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
          if (bundle.has_load() ||
              (bundle.has_store() &&
               bundle.store().opcode() != isa::STORE_DESCRIPTOR_WORD &&
               bundle.store().opcode() != isa::ISSUE_DESCRIPTOR)) {
            plain_memory_access = true;
          }
        }
      });
  if (launches >= 2 || plain_memory_access) return false;
  if (RegionReadsOutsideValues(record)) return false;
  // Results still needed after the launch would be missing or late if the sequence ran elsewhere,
  // so even one live result forbids the move.
  return !RegionResultsLiveAfterLaunch(record.launch, record.written);
}

ProgramLocation ProgramAnalysis::FindRegisterDefinition(
    const ProgramLocation& location, int32_t reg) const {
  return launch_tracing::FindRegisterDefinition(TracingQueries(*this), location,
                                                reg);
}

}  // namespace korvex::program
