#ifndef KORVEX_PROGRAM_LAUNCH_VALUES_H_
#define KORVEX_PROGRAM_LAUNCH_VALUES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "program/launch_tracing.h"
#include "program/program_location.h"
#include "program/scalar_facts.h"

// The traced values of every DMA launch's descriptor words, as the DMA
// hints of executables read them: the constant of each word and the base
// roots of the two address words, with the same checks and the same
// results as ProgramAnalysis gives for them. It leaves out what only the
// passes that move and merge launches need (the region of the sequence,
// what it reads and writes, the lists of contributing definitions), and it
// asks liveness only where a trace crosses into an earlier chunk, so it
// costs a fraction of the full analysis.

namespace korvex::program {

class ChunkAccesses;

// One launch.
struct LaunchValues {
  // The launch's instruction in its chunk.
  int32_t index = 0;
  // Per descriptor word, the traced constant (ProgramAnalysis'
  // DescriptorFieldSource::value): for the address words the offset from
  // the base, present only when a base root of the word's tag lies on the
  // way.
  std::array<std::optional<int32_t>, 4> values;
  // The one base root of each address word's tag, when there is exactly
  // one.
  std::array<std::optional<ProgramLocation>, 2> base_roots;
  // Their annotations; null without a root.
  std::array<const isa::InstructionField200Proto*, 2> base_annotations = {};

  // The launch kind, 0-7.
  const std::optional<int32_t>& kind() const { return values[3]; }
};

class LaunchValueAnalysis {
 public:
  // Analyses the chunks, which must stay alive and unchanged while the
  // analysis is queried. A launch whose words cannot be traced is fatal, as
  // in ProgramAnalysis.
  explicit LaunchValueAnalysis(ConstChunkSpan chunks);
  // The same over chunks that point at their instructions.
  explicit LaunchValueAnalysis(ConstPointerChunkSpan chunks);
  ~LaunchValueAnalysis();

  ConstPointerChunkSpan chunks() const { return chunks_; }
  const isa::InstructionFlowGraph& flow_graph(int32_t chunk) const;
  // The launches of one chunk, by increasing instruction index.
  const std::vector<LaunchValues>& LaunchesInChunk(int32_t chunk) const;
  // The launch at instruction `index` of `chunk`; null when there is none.
  const LaunchValues* LaunchAt(int32_t chunk, int32_t index) const;

 private:
  class TracingQueries;
  // Reads and traces every chunk; the constructors' common part.
  void Analyse();
  // Where one word was stored and from which register.
  struct Store {
    ProgramLocation definition;
    int32_t source_register = 0;
  };
  using Locations = launch_tracing::Locations;

  const ChunkAccesses& Accesses(int32_t chunk) const;
  std::optional<Store> FindStore(int32_t chunk, int32_t launch,
                                 int32_t field) const;
  // The word's value and base root; the Tree forms walk every definition
  // the value can come from, the plain forms the common single chain.
  std::optional<int32_t> TraceValue(const Store& store, int tag) const;
  std::optional<int32_t> TraceValueTree(const Store& store, int tag) const;
  std::optional<ProgramLocation> TraceBaseRoot(const Store& store,
                                               int tag) const;
  std::optional<ProgramLocation> TraceBaseRootTree(const Store& store,
                                                   int tag) const;
  ProgramLocation FindRegisterDefinition(const ProgramLocation& location,
                                         int32_t reg) const;
  Locations CollectRegisterDefinitions(const ProgramLocation& location,
                                       int32_t reg, int kind) const;
  // Whether the register is live at the start of chunk `chunk` (at the end
  // of the program past the last chunk), and at the end of a chunk that is
  // not empty.
  bool LiveAtChunkStart(int32_t chunk, int kind, int32_t reg) const;
  bool LiveAtChunkEnd(int32_t chunk, int kind, int32_t reg) const;
  const ScalarFacts& Facts(const ProgramLocation& location) const;

  // Pointers into the chunks the first constructor was given.
  std::vector<PointerChunk> own_chunks_;
  ConstPointerChunkSpan chunks_;
  // Read when first needed.
  mutable std::vector<std::unique_ptr<ChunkAccesses>> accesses_;
  std::vector<std::vector<LaunchValues>> launches_;
  // Per (kind, register) and chunk, a yes or no once known (-1 before).
  class ChunkMemo {
   public:
    explicit ChunkMemo(int32_t chunks) : chunks_(chunks) {}
    int8_t& At(int kind, int32_t reg, int32_t chunk);

   private:
    static constexpr int32_t kDenseRegisters = 64;
    int32_t chunks_;
    std::vector<int8_t> dense_;
    absl::flat_hash_map<int64_t, std::vector<int8_t>> sparse_;
  };
  mutable ChunkMemo live_at_start_;
  mutable ChunkMemo live_at_end_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_LAUNCH_VALUES_H_
