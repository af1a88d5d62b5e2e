#ifndef KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
#define KORVEX_BACKEND_INTERIM_CODE_STAGE_H_

// The code stage of the compile until the model code generator exists:
// every compute node of every layer's lowered tensor graphs becomes its
// tensor operation, on its own tile, with the FIFO waits of its inputs,
// completed from the layer's data types and output stage. Each layer's
// operations are merged per tile into one list (identical operations of
// several tiles become one instruction with their tile enables), the
// lists are numbered, verified and encoded, then dropped (no program or
// package holds them yet); the spill region is laid out over the model's
// layers. The program passes extend it; model code generation replaces it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "emit/instruction_emitter.h"
#include "emit/spill_memory_layout.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::backend {

class ModelCompilation;
class ParameterCachingInfo;

// One block of the spill region.
struct SpillBlockSummary {
  std::string owner;
  emit::SpillMemoryEntry entry;
};

// What the stage produced for one model.
struct InterimCodeSummary {
  // Tensor operations by compute kind, before merging.
  std::map<int32_t, int64_t> operations_by_compute_kind;
  // Instructions after merging identical operations of several tiles.
  int64_t merged_instructions = 0;
  int64_t encoded_bits = 0;
  // The spill region: its blocks by owner layer, in layer order, and size.
  std::vector<SpillBlockSummary> spill_blocks;
  int32_t spill_bytes = 0;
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

// The spill-region layout over the compiled model's layers, each with its
// tiles' output buffers (and input buffers as further buffers).
absl::StatusOr<emit::SpillMemoryLayout> LayOutSpillMemory(
    const tiles::ModelCompileState& state, const CompilerOptions& options);

// The stage: every layer's compute nodes, merged per tile, numbered,
// verified and encoded, and the spill layout; the figures go into the
// compilation's summary.
absl::Status GenerateInterimModelCode(ModelCompilation& compilation,
                                      const ParameterCachingInfo* info);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
