#include "program/launch_values.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"
#include "isa/instruction_queries.h"
#include "program/chunk_accesses.h"
#include "program/launch_tracing.h"
#include "program/resource_kind.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// The base tag that marks the root of each descriptor word's address: word
// 0 the low word (tag 1), word 1 the high word (tag 2); lengths and kinds
// have no base.
constexpr std::array<int, 4> kFieldTags = {1, 2, 0, 0};

}  // namespace

// The launch tracing's questions, answered from the chunks' accesses.
class LaunchValueAnalysis::TracingQueries {
 public:
  explicit TracingQueries(const LaunchValueAnalysis& analysis)
      : analysis_(analysis) {}

  const ScalarFacts& Facts(const ProgramLocation& location) const {
    return analysis_.Facts(location);
  }
  launch_tracing::Writes DefinitionsBefore(const ProgramLocation& location,
                                           int kind, int32_t reg) const {
    return analysis_.Accesses(location.chunk_index)
        .Before(kind, location.inst_index, reg);
  }
  launch_tracing::Writes DefinitionsAtEnd(int32_t chunk, int kind,
                                          int32_t reg) const {
    return analysis_.Accesses(chunk).AtEnd(kind, reg);
  }
  bool Predicated(const ProgramLocation& location) const {
    return analysis_.Accesses(location.chunk_index)
        .predicated(location.inst_index);
  }
  int32_t ChunkSize(int32_t chunk) const {
    return static_cast<int32_t>(analysis_.chunks_[chunk].size());
  }
  bool LiveAtChunkEnd(int32_t chunk, int kind, int32_t reg) const {
    return analysis_.LiveAtChunkEnd(chunk, kind, reg);
  }
  bool LiveBefore(const ProgramLocation& location, int kind,
                  int32_t reg) const {
    return analysis_.Accesses(location.chunk_index)
        .IsLiveBefore(
            kind, location.inst_index, reg,
            analysis_.LiveAtChunkStart(location.chunk_index + 1, kind, reg));
  }
  bool Reads(const ProgramLocation& location, int kind, int32_t reg) const {
    return analysis_.Accesses(location.chunk_index)
        .Reads(kind, location.inst_index, reg);
  }
  ConstPointerChunkSpan chunks() const { return analysis_.chunks_; }

 private:
  const LaunchValueAnalysis& analysis_;
};

namespace {

std::vector<PointerChunk> PointersInto(ConstChunkSpan chunks) {
  std::vector<PointerChunk> pointers(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    pointers[c].reserve(chunks[c].size());
    for (const isa::InstructionProto& instruction : chunks[c]) {
      pointers[c].push_back(&instruction);
    }
  }
  return pointers;
}

}  // namespace

LaunchValueAnalysis::LaunchValueAnalysis(ConstChunkSpan chunks)
    : own_chunks_(PointersInto(chunks)),
      chunks_(own_chunks_),
      accesses_(chunks.size()),
      launches_(chunks.size()),
      live_at_start_(static_cast<int32_t>(chunks.size())),
      live_at_end_(static_cast<int32_t>(chunks.size())) {
  Analyse();
}

LaunchValueAnalysis::LaunchValueAnalysis(ConstPointerChunkSpan chunks)
    : chunks_(chunks),
      accesses_(chunks.size()),
      launches_(chunks.size()),
      live_at_start_(static_cast<int32_t>(chunks.size())),
      live_at_end_(static_cast<int32_t>(chunks.size())) {
  Analyse();
}

void LaunchValueAnalysis::Analyse() {
  const int32_t count = static_cast<int32_t>(chunks_.size());
  // Chunk by chunk, each traced right after it is read, while what it
  // holds is at hand: a trace looks back into earlier chunks, which are
  // read already, and asks later ones only whether a register stays live,
  // reading them then.
  for (int32_t p = 0; p < count; ++p) {
    const std::vector<int32_t>& launches = Accesses(p).launches();
    std::vector<std::array<std::optional<Store>, 4>> stores(launches.size());
    launches_[p].resize(launches.size());
    for (size_t l = 0; l < launches.size(); ++l) {
      launches_[p][l].index = launches[l];
      for (int32_t f = 0; f < 4; ++f) {
        stores[l][f] = FindStore(p, launches[l], f);
      }
    }
    for (size_t l = 0; l < launches.size(); ++l) {
      LaunchValues& launch = launches_[p][l];
      for (int f = 0; f < 4; ++f) {
        const std::optional<Store>& store = stores[l][f];
        if (!store.has_value()) continue;
        launch.values[f] = TraceValue(*store, kFieldTags[f]);
        std::optional<ProgramLocation> root =
            TraceBaseRoot(*store, kFieldTags[f]);
        if (f < 2 && root.has_value()) {
          launch.base_roots[f] = root;
          launch.base_annotations[f] = Facts(*root).annotation;
        }
      }
      if (!launch.kind().has_value()) {
        Fatal("DMA launch at " + ToString({p, launch.index}) +
              " has no known launch kind");
      }
    }
  }
}

const ChunkAccesses& LaunchValueAnalysis::Accesses(int32_t chunk) const {
  std::unique_ptr<ChunkAccesses>& accesses = accesses_[chunk];
  if (accesses == nullptr) {
    accesses = std::make_unique<ChunkAccesses>(chunks_[chunk]);
  }
  return *accesses;
}

LaunchValueAnalysis::~LaunchValueAnalysis() = default;

const isa::InstructionFlowGraph& LaunchValueAnalysis::flow_graph(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < static_cast<int32_t>(accesses_.size()));
  return Accesses(chunk).graph();
}

const std::vector<LaunchValues>& LaunchValueAnalysis::LaunchesInChunk(
    int32_t chunk) const {
  KORVEX_CHECK(chunk >= 0 && chunk < static_cast<int32_t>(launches_.size()));
  return launches_[chunk];
}

const LaunchValues* LaunchValueAnalysis::LaunchAt(int32_t chunk,
                                                  int32_t index) const {
  const std::vector<LaunchValues>& launches = LaunchesInChunk(chunk);
  const auto found = std::lower_bound(
      launches.begin(), launches.end(), index,
      [](const LaunchValues& launch, int32_t at) { return launch.index < at; });
  if (found == launches.end() || found->index != index) return nullptr;
  return &*found;
}

const ScalarFacts& LaunchValueAnalysis::Facts(
    const ProgramLocation& location) const {
  return Accesses(location.chunk_index).facts(location.inst_index);
}

std::optional<LaunchValueAnalysis::Store> LaunchValueAnalysis::FindStore(
    int32_t chunk, int32_t launch, int32_t field) const {
  // The one store of the word reaching the launch in its chunk, else at the
  // end of the nearest earlier chunk that has one.
  std::optional<ProgramLocation> definition;
  auto single = [&](const ChunkAccesses::Writes& stores, int32_t c) {
    if (stores.empty()) return false;
    if (stores.size() != 1) {
      Fatal(absl::StrFormat(
          "Descriptor word %d has %d reaching stores at the DMA launch at %s",
          field, stores.size(), ToString({chunk, launch})));
    }
    definition = ProgramLocation{c, stores.front()};
    return true;
  };
  if (!single(Accesses(chunk).After(kDescriptorField, launch, field), chunk)) {
    for (int32_t c = chunk - 1; c >= 0; --c) {
      if (single(Accesses(c).AtEnd(kDescriptorField, field), c)) break;
    }
  }
  if (!definition.has_value()) return std::nullopt;
  const ScalarFacts& store = Facts(*definition);
  KORVEX_CHECK(store.Has(ScalarFacts::kDescriptorStore));
  return Store{*definition, store.store_source};
}

std::optional<int32_t> LaunchValueAnalysis::TraceValue(const Store& store,
                                                       int tag) const {
  // Most values come down one chain of single-operand definitions: walked
  // here without the bookkeeping of the tree walk, which takes over at the
  // first definition with two register operands. A chain that comes back
  // to itself has no constant value.
  absl::InlinedVector<ProgramLocation, 8> chain;
  ProgramLocation location =
      FindRegisterDefinition(store.definition, store.source_register);
  uint32_t sum = 0;
  bool tagged_root_seen = false;
  while (true) {
    if (std::find(chain.begin(), chain.end(), location) != chain.end()) {
      return std::nullopt;
    }
    chain.push_back(location);
    const ScalarFacts& instruction = Facts(location);
    const bool alu = instruction.Has(ScalarFacts::kBundle) &&
                     instruction.Has(ScalarFacts::kAlu);
    if (instruction.Has(ScalarFacts::kFlagged)) {
      tagged_root_seen = instruction.HasTag(tag);
      break;
    }
    if (instruction.Has(ScalarFacts::kMoveImmediate)) {
      sum += static_cast<uint32_t>(instruction.YImmediate());
      break;
    }
    if (alu && instruction.alu_opcode == isa::ALU_ADD) {
      if (!instruction.Has(ScalarFacts::kXRegister)) {
        Fatal("Add without its first operand at " + ToString(location));
      }
      const ProgramLocation operand =
          FindRegisterDefinition(location, instruction.x_register);
      if (!instruction.Has(ScalarFacts::kYIsImmediate)) {
        return TraceValueTree(store, tag);
      }
      sum += static_cast<uint32_t>(instruction.YImmediate());
      location = operand;
    } else if (alu && instruction.alu_opcode == isa::ALU_MOVE &&
               !instruction.Has(ScalarFacts::kYIsImmediate)) {
      location = FindRegisterDefinition(location, instruction.YRegister());
    } else {
      return std::nullopt;
    }
  }
  if (tag != 0 && !tagged_root_seen) return std::nullopt;
  return static_cast<int32_t>(sum);
}

std::optional<int32_t> LaunchValueAnalysis::TraceValueTree(const Store& store,
                                                           int tag) const {
  return launch_tracing::TraceValue(
      TracingQueries(*this),
      FindRegisterDefinition(store.definition, store.source_register), tag);
}

std::optional<ProgramLocation> LaunchValueAnalysis::TraceBaseRoot(
    const Store& store, int tag) const {
  // As TraceValue: one chain of single definitions here, the tree walk from
  // the first point where the definitions branch.
  absl::InlinedVector<ProgramLocation, 8> visited;
  std::optional<ProgramLocation> root;
  int tagged_roots = 0;
  Locations next = CollectRegisterDefinitions(
      store.definition, store.source_register, kScalarRegister);
  int32_t reg = store.source_register;
  int kind = kScalarRegister;
  while (!next.empty()) {
    if (next.size() > 1) return TraceBaseRootTree(store, tag);
    const ProgramLocation location = next.front();
    if (std::find(visited.begin(), visited.end(), location) != visited.end()) {
      break;
    }
    visited.push_back(location);
    const ScalarFacts& instruction = Facts(location);
    if (instruction.Has(ScalarFacts::kFlagged) && instruction.HasTag(tag)) {
      root = location;
      ++tagged_roots;
    }
    if (!instruction.Has(ScalarFacts::kBundle)) {
      Fatal("Traced definition at " + ToString(location) +
            " is not a scalar bundle");
    }
    next.clear();
    if (!instruction.Has(ScalarFacts::kAlu) ||
        !instruction.Has(ScalarFacts::kAluDestination) ||
        instruction.alu_destination != reg) {
      break;
    }
    if (isa::AluOpcodeInClassA(instruction.alu_opcode) !=
        (kind == kPredicateRegister)) {
      Fatal("ALU operation at " + ToString(location) +
            " writes a register of the other kind");
    }
    // The operands' definitions, in the tree walk's order.
    auto add = [&](int32_t operand, int operand_kind) {
      for (const ProgramLocation& definition :
           CollectRegisterDefinitions(location, operand, operand_kind)) {
        next.push_back(definition);
        reg = operand;
        kind = operand_kind;
      }
    };
    if (instruction.Has(ScalarFacts::kXRegister)) {
      add(instruction.x_register, kScalarRegister);
    }
    if (instruction.Has(ScalarFacts::kYRegister)) {
      add(instruction.y, kScalarRegister);
    }
    if (instruction.Has(ScalarFacts::kPredicated)) {
      add(instruction.predicate_register, kPredicateRegister);
    }
  }
  if (tagged_roots > 1) return std::nullopt;
  return root;
}

std::optional<ProgramLocation> LaunchValueAnalysis::TraceBaseRootTree(
    const Store& store, int tag) const {
  return launch_tracing::TraceSources(
             TracingQueries(*this), store.definition, store.source_register,
             tag, [](const ProgramLocation&, const ProgramLocation&) {})
      .base_root;
}

ProgramLocation LaunchValueAnalysis::FindRegisterDefinition(
    const ProgramLocation& location, int32_t reg) const {
  return launch_tracing::FindRegisterDefinition(TracingQueries(*this), location,
                                                reg);
}

LaunchValueAnalysis::Locations LaunchValueAnalysis::CollectRegisterDefinitions(
    const ProgramLocation& location, int32_t reg, int kind) const {
  return launch_tracing::CollectRegisterDefinitions(TracingQueries(*this),
                                                    location, reg, kind);
}

int8_t& LaunchValueAnalysis::ChunkMemo::At(int kind, int32_t reg,
                                           int32_t chunk) {
  if (reg >= 0 && reg < kDenseRegisters && kind >= 0 && kind < 2) {
    if (dense_.empty()) dense_.assign(2 * kDenseRegisters * chunks_, -1);
    return dense_[(kind * kDenseRegisters + reg) * chunks_ + chunk];
  }
  const int64_t key =
      (static_cast<int64_t>(static_cast<uint32_t>(reg)) << 2) | kind;
  return sparse_.try_emplace(key, chunks_, int8_t{-1}).first->second[chunk];
}

bool LaunchValueAnalysis::LiveAtChunkStart(int32_t chunk, int kind,
                                           int32_t reg) const {
  const int32_t count = static_cast<int32_t>(accesses_.size());
  if (chunk >= count) return false;
  if (const int8_t known = live_at_start_.At(kind, reg, chunk); known >= 0) {
    return known != 0;
  }
  // The chunks from `chunk` on up to the first one already known, solved
  // from the last of them back.
  int32_t last = chunk;
  while (last < count && live_at_start_.At(kind, reg, last) < 0) ++last;
  for (int32_t c = last - 1; c >= chunk; --c) {
    const bool end = c + 1 < count && live_at_start_.At(kind, reg, c + 1) != 0;
    live_at_start_.At(kind, reg, c) =
        Accesses(c).IsLiveBefore(kind, 0, reg, end) ? 1 : 0;
  }
  return live_at_start_.At(kind, reg, chunk) != 0;
}

bool LaunchValueAnalysis::LiveAtChunkEnd(int32_t chunk, int kind,
                                         int32_t reg) const {
  int8_t& known = live_at_end_.At(kind, reg, chunk);
  if (known < 0) {
    const ChunkAccesses& accesses = Accesses(chunk);
    known = accesses.IsLiveAt(kind, accesses.size() - 1, reg,
                              LiveAtChunkStart(chunk + 1, kind, reg))
                ? 1
                : 0;
  }
  return known != 0;
}

}  // namespace korvex::program
