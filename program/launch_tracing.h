#ifndef KORVEX_PROGRAM_LAUNCH_TRACING_H_
#define KORVEX_PROGRAM_LAUNCH_TRACING_H_

// How a DMA launch's descriptor words are traced back to their values and
// base roots, shared by ProgramAnalysis and LaunchValueAnalysis over their
// own queries. `Queries` answers, for locations of its chunks:
//
//   const ScalarFacts& Facts(const ProgramLocation&) const;
//   // The writes of a register of `kind` that reach the point before the
//   // location, in its chunk, and those reaching the end of a chunk.
//   Writes DefinitionsBefore(const ProgramLocation&, int kind, int32_t reg);
//   Writes DefinitionsAtEnd(int32_t chunk, int kind, int32_t reg) const;
//   bool Predicated(const ProgramLocation&) const;
//   int32_t ChunkSize(int32_t chunk) const;
//   // Liveness: after the last instruction of a chunk that is not empty,
//   // and at the start of the instruction at a location.
//   bool LiveAtChunkEnd(int32_t chunk, int kind, int32_t reg) const;
//   bool LiveBefore(const ProgramLocation&, int kind, int32_t reg) const;
//   bool Reads(const ProgramLocation&, int kind, int32_t reg) const;
//   ConstChunkSpan chunks() const;

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_format.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_queries.h"
#include "isa/reaching_writes.h"
#include "program/program_location.h"
#include "program/resource_kind.h"
#include "program/scalar_facts.h"
#include "support/check.h"

namespace korvex::program::launch_tracing {

using Writes = isa::ReachingWrites::Writes;
using Locations = absl::InlinedVector<ProgramLocation, 4>;

// The first unpredicated write of scalar register `reg` that reaches the
// point before `location`, in its chunk or else at the end of the nearest
// earlier chunk that has one; finding none is fatal.
template <typename Queries>
ProgramLocation FindRegisterDefinition(const Queries& queries,
                                       const ProgramLocation& location,
                                       int32_t reg) {
  InstructionAt(queries.chunks(), location);
  for (int32_t i : queries.DefinitionsBefore(location, kScalarRegister, reg)) {
    if (!queries.Predicated({location.chunk_index, i})) {
      return {location.chunk_index, i};
    }
  }
  for (int32_t c = location.chunk_index - 1; c >= 0; --c) {
    for (int32_t i : queries.DefinitionsAtEnd(c, kScalarRegister, reg)) {
      if (!queries.Predicated({c, i})) return {c, i};
    }
  }
  Fatal(absl::StrFormat("No unpredicated write of register %d reaches %s", reg,
                        ToString(location)));
}

// The writes of the register reaching the point before `location`, in
// increasing order, those of earlier chunks included while the register
// stays live into the chunk and the earliest definition found so far does
// not settle it.
template <typename Queries>
Locations CollectRegisterDefinitions(const Queries& queries,
                                     const ProgramLocation& location,
                                     int32_t reg, int kind) {
  Locations definitions;
  for (int32_t i : queries.DefinitionsBefore(location, kind, reg)) {
    definitions.push_back({location.chunk_index, i});
  }
  for (int32_t c = location.chunk_index; c >= 1; --c) {
    if (queries.ChunkSize(c - 1) != 0 &&
        !queries.LiveAtChunkEnd(c - 1, kind, reg)) {
      break;
    }
    if (!definitions.empty()) {
      const ProgramLocation& earliest = definitions.front();
      if (!queries.LiveBefore(earliest, kind, reg) ||
          queries.Reads(earliest, kind, reg)) {
        break;
      }
    }
    // Chunk c - 1 lies before everything found so far.
    Locations earlier;
    for (int32_t i : queries.DefinitionsAtEnd(c - 1, kind, reg)) {
      earlier.push_back({c - 1, i});
    }
    earlier.insert(earlier.end(), definitions.begin(), definitions.end());
    definitions.swap(earlier);
  }
  return definitions;
}

// The traced constant of a word whose stored value `first` defines (the
// first unpredicated write of the stored register): the sum of the
// immediates over every path down to the move-immediates and base roots
// (an add follows both of its operands). Each definition is evaluated once
// and its sum reused, which gives the same sum as walking every path; a
// definition that depends on itself through a loop has no constant value.
// For an address word (tag 1 or 2), present only when a base root of the
// tag lies on the way.
template <typename Queries>
std::optional<int32_t> TraceValue(const Queries& queries,
                                  const ProgramLocation& first, int tag) {
  struct Partial {
    bool known = true;
    uint32_t sum = 0;
    bool tagged_root_seen = false;
  };
  // Chains are a few definitions long: small lists searched in order.
  absl::InlinedVector<std::pair<ProgramLocation, Partial>, 8> done;
  absl::InlinedVector<ProgramLocation, 8> active;
  auto find_done = [&](const ProgramLocation& location) -> const Partial* {
    for (const auto& [at, partial] : done) {
      if (at == location) return &partial;
    }
    return nullptr;
  };
  auto is_active = [&](const ProgramLocation& location) {
    return std::find(active.begin(), active.end(), location) != active.end();
  };
  absl::InlinedVector<ProgramLocation, 8> stack = {first};
  const ProgramLocation root = first;

  while (!stack.empty()) {
    const ProgramLocation location = stack.back();
    if (find_done(location) != nullptr) {
      stack.pop_back();
      continue;
    }
    const ScalarFacts& instruction = queries.Facts(location);
    // What the definition adds itself, and the definitions it reads.
    Partial own;
    absl::InlinedVector<ProgramLocation, 2> operands;
    const bool alu = instruction.Has(ScalarFacts::kBundle) &&
                     instruction.Has(ScalarFacts::kAlu);
    if (instruction.Has(ScalarFacts::kFlagged)) {
      own.tagged_root_seen = instruction.HasTag(tag);
    } else if (instruction.Has(ScalarFacts::kMoveImmediate)) {
      own.sum = static_cast<uint32_t>(instruction.YImmediate());
    } else if (alu && instruction.alu_opcode == isa::ALU_ADD) {
      if (!instruction.Has(ScalarFacts::kXRegister)) {
        Fatal("Add without its first operand at " + ToString(location));
      }
      operands.push_back(
          FindRegisterDefinition(queries, location, instruction.x_register));
      if (instruction.Has(ScalarFacts::kYIsImmediate)) {
        own.sum = static_cast<uint32_t>(instruction.YImmediate());
      } else {
        operands.push_back(
            FindRegisterDefinition(queries, location, instruction.YRegister()));
      }
    } else if (alu && instruction.alu_opcode == isa::ALU_MOVE &&
               !instruction.Has(ScalarFacts::kYIsImmediate)) {
      operands.push_back(
          FindRegisterDefinition(queries, location, instruction.YRegister()));
    } else {
      own.known = false;
    }

    if (own.known && !is_active(location)) {
      active.push_back(location);
      // First visit: evaluate the operands first, unless one of them is
      // still being evaluated (the value depends on itself).
      bool cycle = false;
      for (const ProgramLocation& operand : operands) {
        cycle = cycle || is_active(operand);
      }
      if (cycle) {
        own.known = false;
      } else {
        for (const ProgramLocation& operand : operands) {
          if (find_done(operand) == nullptr) stack.push_back(operand);
        }
        if (stack.back() != location) continue;
      }
    }
    for (const ProgramLocation& operand : operands) {
      if (!own.known) break;
      const Partial* part = find_done(operand);
      KORVEX_CHECK(part != nullptr);
      own.known = part->known;
      own.sum += part->sum;
      own.tagged_root_seen = own.tagged_root_seen || part->tagged_root_seen;
    }
    done.push_back({location, own});
    active.erase(std::remove(active.begin(), active.end(), location),
                 active.end());
    stack.pop_back();
  }

  const Partial& result = *find_done(root);
  if (!result.known || (tag != 0 && !result.tagged_root_seen)) {
    return std::nullopt;
  }
  return static_cast<int32_t>(result.sum);
}

// What TraceSources found.
struct Sources {
  // The one base root of the tag among the definitions, when there is
  // exactly one.
  std::optional<ProgramLocation> base_root;
  // The first definition looked at: the latest write of the stored
  // register.
  std::optional<ProgramLocation> first;
};

// Every definition the value stored at `store` from `source_register` can
// come from, each looked at once; `on_definition(at, definition)` hears of
// each definition found for an operand of the instruction at `at`.
template <typename Queries, typename OnDefinition>
Sources TraceSources(const Queries& queries, const ProgramLocation& store,
                     int32_t source_register, int tag,
                     OnDefinition on_definition) {
  // Entries {location, {register, kind}}: a definition and what it defines.
  absl::InlinedVector<std::pair<ProgramLocation, std::pair<int32_t, int>>, 8>
      stack;
  auto add = [&](const ProgramLocation& at, int32_t reg, int kind) {
    for (const ProgramLocation& definition :
         CollectRegisterDefinitions(queries, at, reg, kind)) {
      on_definition(at, definition);
      stack.push_back({definition, {reg, kind}});
    }
  };
  absl::InlinedVector<ProgramLocation, 8> visited;
  Sources sources;
  int tagged_roots = 0;
  add(store, source_register, kScalarRegister);
  while (!stack.empty()) {
    const auto [location, defined] = stack.back();
    const auto [reg, kind] = defined;
    stack.pop_back();
    if (std::find(visited.begin(), visited.end(), location) != visited.end()) {
      continue;
    }
    visited.push_back(location);
    if (!sources.first.has_value()) sources.first = location;
    const ScalarFacts& instruction = queries.Facts(location);
    if (instruction.Has(ScalarFacts::kFlagged) && instruction.HasTag(tag)) {
      sources.base_root = location;
      ++tagged_roots;
    }
    if (!instruction.Has(ScalarFacts::kBundle)) {
      Fatal("Traced definition at " + ToString(location) +
            " is not a scalar bundle");
    }
    if (instruction.Has(ScalarFacts::kAlu) &&
        instruction.Has(ScalarFacts::kAluDestination) &&
        instruction.alu_destination == reg) {
      if (isa::AluOpcodeInClassA(instruction.alu_opcode) !=
          (kind == kPredicateRegister)) {
        Fatal("ALU operation at " + ToString(location) +
              " writes a register of the other kind");
      }
      if (instruction.Has(ScalarFacts::kXRegister)) {
        add(location, instruction.x_register, kScalarRegister);
      }
      if (instruction.Has(ScalarFacts::kYRegister)) {
        add(location, instruction.y, kScalarRegister);
      }
      if (instruction.Has(ScalarFacts::kPredicated)) {
        add(location, instruction.predicate_register, kPredicateRegister);
      }
    }
  }
  if (tagged_roots > 1) sources.base_root.reset();
  return sources;
}

}  // namespace korvex::program::launch_tracing

#endif  // KORVEX_PROGRAM_LAUNCH_TRACING_H_
