#ifndef KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_

// The executable records of a compiled model's outputs, from where its
// tile records put each output's pieces: one record per OUTPUT layer (read
// from scalar memory when a control or scalar layer produces it) and one
// per output written in shards, by output name.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::codegen {

// How many times an output is exchanged per run of the model.
using OutputCount = std::function<int32_t(const Layer& output)>;

// The records of the graph's output layers (`outputs`, in the graph's
// order), each sized for the count `count_of` gives it (a shard group's
// first shard's). An output without a compile-target record is fatal.
std::map<std::string, executable::ExecutableLayerRecord> ComputeOutputRecords(
    const tiles::ModelCompileState& state, const CompilerOptions& options,
    const std::vector<Layer*>& outputs, const OutputCount& count_of);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_
