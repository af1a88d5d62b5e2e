#ifndef KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
#define KORVEX_BACKEND_INTERIM_CODE_STAGE_H_

// The code stage of the compile until the model code generator exists:
// every layer's lowered tensor graphs are scheduled into instructions in
// issue order (moves lowered, compute nodes as tensor operations completed
// from the layer's data types and output stage, equivalent work of several
// tiles shared), with the model's sync-flag mirror advancing layer by
// layer, and completed; each layer's lists form one program framed by a
// load-program and an execute. The model's programs are optimised, spaced
// with NOPs and dummy fences, numbered and encoded, then dropped (no
// package holds them yet); the spill region is laid out over the model's
// layers, every output's record is made from the tile records, and the
// model's sub-generators are built through their factories. Graphs
// that need a layer generator (moves through the ring's local memory, local
// tensor copies that read a generator's per-tile bases) wait for it and are
// skipped. Model code generation replaces it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "emit/instruction_emitter.h"
#include "emit/spill_memory_layout.h"
#include "executable/executable_records.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::executable {
class ParameterCachingInfo;
}  // namespace korvex::executable

namespace korvex::backend {

class ModelCompilation;

// One block of the spill region.
struct SpillBlockSummary {
  std::string owner;
  emit::SpillMemoryEntry entry;
};

// What the stage produced for one model.
struct InterimCodeSummary {
  // Tensor operations by compute kind, before sharing.
  std::map<int32_t, int64_t> operations_by_compute_kind;
  // Instructions of the programs, framing, NOPs and fences included.
  int64_t merged_instructions = 0;
  // The encoded chunks of the programs, framing and padding included.
  int64_t encoded_bits = 0;
  // Each layer's scheduled and completed instructions, in issue order.
  std::vector<std::vector<isa::InstructionProto>> scheduled;
  // Each layer's program as encoded, and its encoded bytes.
  std::vector<std::vector<isa::InstructionProto>> programs;
  std::vector<std::string> encoded;
  // The sync-flag mirror after the last layer.
  std::string sync_flags;
  // Graphs waiting for their layer generator.
  int64_t skipped_graphs = 0;
  // The spill region: its blocks by owner layer, in layer order, and size.
  std::vector<SpillBlockSummary> spill_blocks;
  int32_t spill_bytes = 0;
  // The variants of the model's sub-generators, in the order they are
  // built.
  std::vector<std::string> sub_generators;
  // The executable's record of every output, by output name.
  std::map<std::string, executable::ExecutableLayerRecord> output_records;
};

// A tensor operation and the tile it runs on.
struct TileOperation {
  tiles::TileCoord tile;
  isa::InstructionProto instruction;
};

// The completed tensor operation of every compute node of `graph`, in node
// order, with its node's tile. A failure is a status whose message starts
// with the layer's name.
absl::StatusOr<std::vector<TileOperation>> ComputeNodeOperations(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph);

// ComputeNodeOperations, each operation enabled on its node's tile alone
// with sequence number 0.
absl::StatusOr<std::vector<isa::InstructionProto>> ComputeNodeInstructions(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph);

// The spill-region layout over a model's compilation
// (codegen::LayOutSpillMemory), a failure's message prefixed with the
// model's name and "spill memory".
absl::StatusOr<emit::SpillMemoryLayout> LayOutModelSpillMemory(
    const ModelCompilation& compilation);

// The stage: every layer's compute nodes, merged per tile, numbered,
// verified and encoded, and the spill layout; the figures go into the
// compilation's summary.
absl::Status GenerateInterimModelCode(
    ModelCompilation& compilation,
    const executable::ParameterCachingInfo* info);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
