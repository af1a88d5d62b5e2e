#ifndef KORVEX_MLIR_TRANSLATE_EXECUTABLE_INFO_H_
#define KORVEX_MLIR_TRANSLATE_EXECUTABLE_INFO_H_

// The record of one compiled executable of an accelerator launch, kept from
// the compile of its die until the launch becomes an offload.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "mlir/IR/Operation.h"
#include "model/shapes/region.h"

namespace mlir::veltran_graph {

enum class ExecutableKind : int32_t {
  kStandAlone = 0,
  kParameterCaching = 1,
  kExecutionOnly = 2,
};

struct ExecutableInfo {
  // A serialized VtsExecutable.
  std::string executable;
  std::vector<std::string> instruction_chunks;
  std::string parameters;
  // Per output layer, the boxes (z first) it is assembled from; only for
  // programs whose outputs are not dense.
  std::vector<std::vector<korvex::model::StridedBox>> output_slices;
  // Per output layer, the launch result's dimensions.
  std::vector<std::vector<int32_t>> output_shapes;
  std::vector<int32_t> output_layer_sizes;
  ExecutableKind kind = ExecutableKind::kStandAlone;
  // The vtg.const_bytes symbols of the chunks, the parameters and the
  // serialized model; empty where there are none.
  std::vector<std::string> instruction_symbols;
  std::string parameters_symbol;
  std::string serialized_model_symbol;
};

// Keyed by the vtl.device_launch_func operation.
using ExecutableInfoMap =
    absl::flat_hash_map<Operation*, std::vector<ExecutableInfo>>;

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_EXECUTABLE_INFO_H_
