#ifndef KORVEX_EXECUTABLE_INPUT_LAYER_RECORDS_H_
#define KORVEX_EXECUTABLE_INPUT_LAYER_RECORDS_H_

// The main executable's records of the tensors the host feeds in, one per
// distinct input layer of the model.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "model/graph/layer_graph.h"

namespace korvex::executable {

// How often per run the host exchanges a layer's tensor (more than once
// inside a model-level loop).
using ExchangeCount = std::function<int32_t(const Layer& layer)>;

// One record per input layer in the graph's input order, a name seen
// before skipped. An input of two or more batches carries its shape, and
// needs a minimum runtime version of 11 or more: FAILED_PRECONDITION
// otherwise. A null `exchange_count` counts 1 for every input.
absl::StatusOr<std::vector<ExecutableLayerRecord>> MakeInputLayerRecords(
    const LayerGraph& graph, const ChipConfig& config,
    const CompilerOptions& options, const ExchangeCount& exchange_count);

// The options' flag of a layer: every layer's when asked for, else the
// layers named in the list.
bool LayerOptionFlag(const CompilerOptions& options, const std::string& name);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_INPUT_LAYER_RECORDS_H_
