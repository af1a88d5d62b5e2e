#ifndef KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
#define KORVEX_BACKEND_INTERIM_CODE_STAGE_H_

// The code stage of the compile until the model code generator exists:
// every compute node of every layer's lowered tensor graphs becomes its
// tensor operation, on its own tile, with the FIFO waits of its inputs,
// completed from the layer's data types and output stage, verified and
// encoded, then dropped (no program or package holds it yet). The
// generator services and the program passes extend it; model code
// generation replaces it.

#include <cstdint>
#include <map>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "emit/instruction_emitter.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/layer.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::backend {

class ModelCompilation;
class ParameterCachingInfo;

// What the stage produced for one model.
struct InterimCodeSummary {
  // Tensor operations by compute kind.
  std::map<int32_t, int64_t> operations_by_compute_kind;
  int64_t encoded_bits = 0;
};

// The completed tensor operation of every compute node of `graph`, in node
// order, each enabled on its node's tile with sequence number 0. A failure
// is a status whose message starts with the layer's name.
absl::StatusOr<std::vector<isa::InstructionProto>> ComputeNodeInstructions(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph);

// The stage: every layer's compute nodes, verified and encoded; the figures
// go into the compilation's summary.
absl::Status GenerateInterimModelCode(ModelCompilation& compilation,
                                      const ParameterCachingInfo* info);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_INTERIM_CODE_STAGE_H_
