#include "program/program_analysis.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "isa/instruction_flow_graph.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// The base tag that marks the root of each descriptor word's address: word
// 0 the low word (tag 1), word 1 the high word (tag 2); lengths and kinds
// have no base.
constexpr std::array<int, 4> kFieldTags = {1, 2, 0, 0};

bool HasTag(const isa::InstructionProto& instruction, int tag) {
  return instruction.patch().has_part() && instruction.patch().part() == tag;
}

bool Reads(const isa::InstructionProto& instruction, int kind, int32_t reg) {
  bool reads = false;
  auto check = [&](int32_t read) { reads = reads || read == reg; };
  if (kind == kScalarRegister) {
    isa::MapInstructionOperandsWithCallbackC(check, instruction);
  } else {
    isa::MapInstructionOperandsWithCallbackA(check, instruction);
  }
  return reads;
}

bool IsMoveRegister(const isa::InstructionProto& instruction) {
  return instruction.has_scalar_bundle() &&
         instruction.scalar_bundle().has_alu() &&
         instruction.scalar_bundle().alu().opcode() == isa::ALU_MOVE &&
         !instruction.scalar_bundle().alu().y_is_immediate();
}

// The register an ALU slot's operand y names; none is register 0.
int32_t YRegister(const isa::AluSlotProto& alu) {
  return alu.y_case() == isa::AluSlotProto::kYRegister ? alu.y_register() : 0;
}

int32_t YImmediate(const isa::AluSlotProto& alu) {
  return alu.y_case() == isa::AluSlotProto::kYImmediate ? alu.y_immediate() : 0;
}

}  // namespace

ProgramAnalysis::ProgramAnalysis(ConstChunkSpan chunks, bool verify)
    : chunks_(chunks),
      flow_graphs_(isa::MakeInstructionFlowGraphs(chunks)),
      liveness_(tiles::ComputeInstructionLiveness(chunks)),
      verify_(verify),
      launches_(chunks.size()) {
  register_definitions_.reserve(chunks.size());
  for (const Chunk& chunk : chunks) {
    register_definitions_.push_back(
        std::make_unique<RegisterDefinitions>(chunk));
  }
  BuildLaunchRecords();
  for (std::map<int32_t, DmaLaunchRecord>& launches : launches_) {
    for (auto& [index, record] : launches) CompleteLaunchRecords(record);
  }
}

std::vector<const DmaLaunchRecord*> ProgramAnalysis::AllLaunches() const {
  std::vector<const DmaLaunchRecord*> all;
  for (const std::map<int32_t, DmaLaunchRecord>& launches : launches_) {
    for (const auto& [index, record] : launches) all.push_back(&record);
  }
  return all;
}

const std::map<int32_t, DmaLaunchRecord>& ProgramAnalysis::LaunchesInChunk(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < static_cast<int32_t>(launches_.size()));
  return launches_[chunk];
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

void ProgramAnalysis::BuildLaunchRecords() {
  // The descriptor stores reaching the end of each earlier chunk.
  std::vector<isa::InstructionDataflow::State> end_states;
  for (int32_t p = 0; p < static_cast<int32_t>(chunks_.size()); ++p) {
    const Chunk& chunk = chunks_[p];
    const isa::InstructionDataflow dataflow(chunk);
    for (int32_t j = 0; j < static_cast<int32_t>(chunk.size()); ++j) {
      if (!isa::BundleSlotIsKind6(chunk[j])) continue;
      DmaLaunchRecord& record = launches_[p][j];
      record.launch = {p, j};
      for (int32_t f = 0; f < 4; ++f) {
        std::optional<ProgramLocation> definition;
        auto single = [&](const isa::InstructionDataflow::State& state,
                          int32_t c) {
          auto it = state.find(f);
          if (it == state.end()) return false;
          if (it->second.size() != 1) {
            Fatal(absl::StrFormat(
                "Descriptor word %d has %d reaching stores at the DMA launch "
                "at %s",
                f, it->second.size(), ToString(record.launch)));
          }
          definition = ProgramLocation{c, *it->second.begin()};
          return true;
        };
        if (!single(dataflow.After(j), p)) {
          for (int32_t c = p - 1; c >= 0; --c) {
            if (single(end_states[c], c)) break;
          }
        }
        if (!definition.has_value()) continue;
        const isa::InstructionProto& store =
            InstructionAt(chunks_, *definition);
        KORVEX_CHECK(isa::BundleSlotIsKind5(store));
        DescriptorFieldSource& field = record.fields[f];
        field.has_definition = true;
        field.definition = *definition;
        field.source_register = store.scalar_bundle().store().source_register();
      }
    }
    end_states.push_back(dataflow.EndState());
  }
}

void ProgramAnalysis::CompleteLaunchRecords(DmaLaunchRecord& record) {
  for (int f = 0; f < 4; ++f) {
    DescriptorFieldSource& field = record.fields[f];
    if (!field.has_definition) continue;
    field.contributing.insert(field.definition);
    TraceFieldValue(field, kFieldTags[f]);
    TraceFieldSources(field, kFieldTags[f]);
  }

  // The address computations without their bases, the length and kind
  // computations, the stores and the launch.
  std::set<ProgramLocation> region = record.fields[0].contributing;
  region.insert(record.fields[1].contributing.begin(),
                record.fields[1].contributing.end());
  for (int f = 0; f < 2; ++f) {
    if (record.fields[f].base_root.has_value()) {
      region.erase(*record.fields[f].base_root);
    }
  }
  for (int f = 2; f < 4; ++f) {
    region.insert(record.fields[f].contributing.begin(),
                  record.fields[f].contributing.end());
  }
  for (const DescriptorFieldSource& field : record.fields) {
    if (field.has_definition) region.insert(field.definition);
  }
  region.insert(record.launch);
  record.region_start = *region.begin();

  CollectRegionResources(record);
  DetermineFieldBase(record, 0);
  DetermineFieldBase(record, 1);
  if (verify_ && !IsStraightLine(record)) {
    Fatal("DMA launch at " + ToString(record.launch) +
          " is not straight-line code");
  }
}

void ProgramAnalysis::TraceFieldValue(DescriptorFieldSource& field,
                                      int tag) const {
  // The value is the sum of the immediates over every path from the store
  // down to the move-immediates and base roots (an add follows both of its
  // operands). Each definition is evaluated once and its sum reused, which
  // gives the same sum as walking every path; a definition that depends on
  // itself through a loop has no constant value.
  struct Partial {
    bool known = true;
    uint32_t sum = 0;
    bool tagged_root_seen = false;
  };
  std::map<ProgramLocation, Partial> done;
  std::set<ProgramLocation> active;
  std::vector<ProgramLocation> stack = {
      FindRegisterDefinition(field.definition, field.source_register)};
  const ProgramLocation root = stack.front();

  while (!stack.empty()) {
    const ProgramLocation location = stack.back();
    if (done.count(location) > 0) {
      stack.pop_back();
      continue;
    }
    const isa::InstructionProto& instruction = InstructionAt(chunks_, location);
    // What the definition adds itself, and the definitions it reads.
    Partial own;
    std::vector<ProgramLocation> operands;
    if (isa::BundleHasFlaggedSlot(instruction)) {
      own.tagged_root_seen = HasTag(instruction, tag);
    } else if (isa::BundleSlotIsKind15Set(instruction)) {
      own.sum =
          static_cast<uint32_t>(YImmediate(instruction.scalar_bundle().alu()));
    } else if (instruction.has_scalar_bundle() &&
               instruction.scalar_bundle().has_alu() &&
               instruction.scalar_bundle().alu().opcode() == isa::ALU_ADD) {
      const isa::AluSlotProto& alu = instruction.scalar_bundle().alu();
      if (!alu.has_x_register()) {
        Fatal("Add without its first operand at " + ToString(location));
      }
      operands.push_back(FindRegisterDefinition(location, alu.x_register()));
      if (alu.y_is_immediate()) {
        own.sum = static_cast<uint32_t>(YImmediate(alu));
      } else {
        operands.push_back(FindRegisterDefinition(location, YRegister(alu)));
      }
    } else if (IsMoveRegister(instruction)) {
      operands.push_back(FindRegisterDefinition(
          location, YRegister(instruction.scalar_bundle().alu())));
    } else {
      own.known = false;
    }

    if (own.known && active.insert(location).second) {
      // First visit: evaluate the operands first, unless one of them is
      // still being evaluated (the value depends on itself).
      bool cycle = false;
      for (const ProgramLocation& operand : operands) {
        cycle = cycle || active.count(operand) > 0;
      }
      if (cycle) {
        own.known = false;
      } else {
        for (const ProgramLocation& operand : operands) {
          if (done.count(operand) == 0) stack.push_back(operand);
        }
        if (stack.back() != location) continue;
      }
    }
    for (const ProgramLocation& operand : operands) {
      if (!own.known) break;
      const Partial& part = done.at(operand);
      own.known = part.known;
      own.sum += part.sum;
      own.tagged_root_seen = own.tagged_root_seen || part.tagged_root_seen;
    }
    done[location] = own;
    active.erase(location);
    stack.pop_back();
  }

  const Partial& result = done.at(root);
  if (!result.known || (tag != 0 && !result.tagged_root_seen)) {
    field.value.reset();
  } else {
    field.value = static_cast<int32_t>(result.sum);
  }
}

void ProgramAnalysis::TraceFieldSources(DescriptorFieldSource& field,
                                        int tag) const {
  // Entries {location, {register, kind}}: a definition and what it defines.
  std::vector<std::pair<ProgramLocation, std::pair<int32_t, int>>> stack;
  std::set<ProgramLocation> visited;
  int processed = 0;
  int tagged_roots = 0;
  AddSourceDefinitions(field.definition, field.source_register, kScalarRegister,
                       field, stack);
  while (!stack.empty()) {
    const auto [location, defined] = stack.back();
    const auto [reg, kind] = defined;
    stack.pop_back();
    if (!visited.insert(location).second) continue;
    const isa::InstructionProto& instruction = InstructionAt(chunks_, location);
    if (processed == 0 && !instruction.has_predicate() &&
        isa::BundleSlotIsKind15Set(instruction)) {
      field.immediate_definition = location;
    }
    if (isa::BundleHasFlaggedSlot(instruction) && HasTag(instruction, tag)) {
      field.base_root = location;
      field.base_annotation = instruction.patch();
      ++tagged_roots;
    }
    if (!instruction.has_scalar_bundle()) {
      Fatal("Traced definition at " + ToString(location) +
            " is not a scalar bundle");
    }
    const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
    if (bundle.has_alu() && bundle.alu().has_destination() &&
        bundle.alu().destination() == reg) {
      const isa::AluSlotProto& alu = bundle.alu();
      if (isa::AluOpcodeInClassA(alu.opcode()) !=
          (kind == kPredicateRegister)) {
        Fatal("ALU operation at " + ToString(location) +
              " writes a register of the other kind");
      }
      if (alu.has_x_register()) {
        AddSourceDefinitions(location, alu.x_register(), kScalarRegister, field,
                             stack);
      }
      if (alu.y_case() == isa::AluSlotProto::kYRegister) {
        AddSourceDefinitions(location, alu.y_register(), kScalarRegister, field,
                             stack);
      }
      if (instruction.has_predicate()) {
        AddSourceDefinitions(location, instruction.predicate().register_(),
                             kPredicateRegister, field, stack);
      }
    }
    ++processed;
  }
  if (tagged_roots > 1) {
    field.base_root.reset();
    field.base_annotation.reset();
  }
}

void ProgramAnalysis::AddSourceDefinitions(
    const ProgramLocation& location, int32_t reg, int kind,
    DescriptorFieldSource& field,
    std::vector<std::pair<ProgramLocation, std::pair<int32_t, int>>>& stack)
    const {
  for (const ProgramLocation& definition :
       CollectRegisterDefinitions(location, reg, kind)) {
    if (!(definition < location)) field.definitions_precede = false;
    field.contributing.insert(definition);
    stack.push_back({definition, {reg, kind}});
  }
}

std::set<ProgramLocation> ProgramAnalysis::CollectRegisterDefinitions(
    const ProgramLocation& location, int32_t reg, int kind) const {
  std::set<ProgramLocation> definitions;
  for (int32_t i :
       register_definitions_[location.chunk_index]->ReachingDefinitions(
           kind, location.inst_index, reg)) {
    definitions.insert({location.chunk_index, i});
  }
  // Values flowing in from earlier chunks, while the register stays live
  // across the chunk boundary and the earliest definition found so far
  // does not settle it.
  for (int32_t c = location.chunk_index; c >= 1; --c) {
    const Chunk& previous = chunks_[c - 1];
    if (!previous.empty() &&
        !liveness_[c - 1]->IsLiveAt(
            kind, static_cast<int32_t>(previous.size()) - 1, reg)) {
      break;
    }
    if (!definitions.empty()) {
      const ProgramLocation& earliest = *definitions.begin();
      if (liveness_[earliest.chunk_index]
                  ->LiveAt(kind, earliest.inst_index)
                  .count(reg) == 0 ||
          Reads(InstructionAt(chunks_, earliest), kind, reg)) {
        break;
      }
    }
    const RegisterDefinitions::State& end =
        register_definitions_[c - 1]->EndState(kind);
    auto it = end.find(reg);
    if (it == end.end()) continue;
    for (int32_t i : it->second) definitions.insert({c - 1, i});
  }
  return definitions;
}

void ProgramAnalysis::CollectRegionResources(DmaLaunchRecord& record) const {
  for (std::set<int32_t>& set : record.written) set.clear();
  for (std::set<int32_t>& set : record.read) set.clear();
  ForEachInstructionInRegion(
      record,
      [&](const isa::InstructionProto& instruction, const ProgramLocation&) {
        auto into = [](std::set<int32_t>& set) {
          return [&set](int32_t value) { set.insert(value); };
        };
        isa::MapInstructionOperandsWithCallbackD(
            into(record.written[kScalarRegister]), instruction);
        isa::MapInstructionOperandsWithCallbackB(
            into(record.written[kPredicateRegister]), instruction);
        isa::MapInstructionKind30Index(into(record.written[kDescriptorField]),
                                       instruction);
        isa::MapInstructionOperandsWithCallbackC(
            into(record.read[kScalarRegister]), instruction);
        isa::MapInstructionOperandsWithCallbackA(
            into(record.read[kPredicateRegister]), instruction);
        isa::MapInstructionIndices4(into(record.read[kDescriptorField]),
                                    instruction);
      });
}

void ProgramAnalysis::DetermineFieldBase(DmaLaunchRecord& record,
                                         int field) const {
  if (!record.kind().has_value()) {
    Fatal("DMA launch at " + ToString(record.launch) +
          " has no known launch kind");
  }
  if (isa::IsUpperFourOfEight(static_cast<uint32_t>(*record.kind()))) return;
  const std::optional<ProgramLocation>& root = record.fields[field].base_root;
  if (!root.has_value()) return;
  record.base_before_region[field] = *root < record.region_start;
  const isa::InstructionProto& instruction = InstructionAt(chunks_, *root);
  if (isa::BundleSlotIsKind15Set(instruction)) {
    record.base_register[field] =
        instruction.scalar_bundle().alu().destination();
  } else {
    KORVEX_CHECK(isa::BundleSlotIsKind1(instruction));
    record.base_register[field] =
        instruction.scalar_bundle().load().destination_register();
  }
}

bool ProgramAnalysis::IsStraightLine(const DmaLaunchRecord& record) const {
  for (const DescriptorFieldSource& field : record.fields) {
    if (!field.has_definition || !(field.definition < record.launch) ||
        !field.definitions_precede) {
      return false;
    }
  }
  if (InstructionAt(chunks_, record.launch).has_predicate()) return false;
  for (const DescriptorFieldSource& field : record.fields) {
    if (InstructionAt(chunks_, field.definition).has_predicate()) return false;
  }
  for (const DescriptorFieldSource& field : record.fields) {
    KORVEX_CHECK(!field.contributing.empty());
  }
  return !AnyLocation(
      chunks_, record.region_start, record.launch,
      [&](const ProgramLocation& location) {
        const isa::InstructionFlowGraph& graph =
            *flow_graphs_[location.chunk_index];
        if (location != record.region_start &&
            graph.Predecessors(location.inst_index).size() > 1) {
          return true;
        }
        if (location != record.launch) {
          const std::vector<int32_t> successors =
              graph.Successors(location.inst_index);
          if (successors.size() > 1 ||
              (successors.size() == 1 &&
               successors.front() != location.inst_index + 1)) {
            return true;
          }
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
  if (!liveness_[location.chunk_index]->IsLiveAt(kScalarRegister,
                                                 location.inst_index, reg)) {
    return true;
  }
  const DescriptorFieldSource& source = record.fields[field];
  KORVEX_CHECK(source.base_root.has_value() &&
               source.base_annotation.has_value());
  const RegisterDefinitions::State& after =
      register_definitions_[location.chunk_index]->After(kScalarRegister,
                                                         location.inst_index);
  auto it = after.find(reg);
  KORVEX_CHECK(it != after.end());
  const int tag = kFieldTags[field];
  for (int32_t d : it->second) {
    const isa::InstructionProto& definition = chunks_[location.chunk_index][d];
    if (!isa::BundleHasFlaggedSlot(definition) ||
        definition.patch().kind() != source.base_annotation->kind() ||
        !HasTag(definition, tag)) {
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

bool ProgramAnalysis::RegionReadsOutsideValues(
    const DmaLaunchRecord& record) const {
  std::set<int32_t> allowed;
  for (int f = 0; f < 2; ++f) {
    if (record.base_before_region[f].value_or(false)) {
      KORVEX_CHECK(record.base_register[f].has_value());
      allowed.insert(*record.base_register[f]);
    }
  }
  const tiles::InstructionLiveness& liveness =
      *liveness_[record.region_start.chunk_index];
  for (int kind = 0; kind < kResourceKinds; ++kind) {
    const std::set<int32_t>& live =
        liveness.LiveAt(kind, record.region_start.inst_index);
    for (int32_t value : record.read[kind]) {
      if (live.count(value) == 0) continue;
      if (kind != kScalarRegister || allowed.count(value) == 0) return true;
    }
  }
  return false;
}

bool ProgramAnalysis::RegionResultsLiveAfterLaunch(
    const ProgramLocation& location,
    const std::array<std::set<int32_t>, kResourceKinds>& written) const {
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
        if (isa::BundleSlotIsKind6(instruction)) ++launches;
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
  return !RegionResultsLiveAfterLaunch(record.launch, record.written);
}

ProgramLocation ProgramAnalysis::FindRegisterDefinition(
    const ProgramLocation& location, int32_t reg) const {
  InstructionAt(chunks_, location);
  for (int32_t i :
       register_definitions_[location.chunk_index]->ReachingDefinitions(
           kScalarRegister, location.inst_index, reg)) {
    if (!chunks_[location.chunk_index][i].has_predicate()) {
      return {location.chunk_index, i};
    }
  }
  for (int32_t c = location.chunk_index - 1; c >= 0; --c) {
    const RegisterDefinitions::State& end =
        register_definitions_[c]->EndState(kScalarRegister);
    auto it = end.find(reg);
    if (it == end.end()) continue;
    for (int32_t i : it->second) {
      if (!chunks_[c][i].has_predicate()) return {c, i};
    }
  }
  Fatal(absl::StrFormat("No unpredicated write of register %d reaches %s", reg,
                        ToString(location)));
}

}  // namespace korvex::program
