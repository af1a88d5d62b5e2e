#ifndef KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_

// The executable records of a compiled model's outputs, from where its
// tile records put each output's pieces: one record per OUTPUT layer (read
// from scalar memory when a control or scalar layer produces it) and one
// per output written in shards, by output name.

#include <map>
#include <string>

#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::codegen {

std::map<std::string, executable::ExecutableLayerRecord> ComputeOutputRecords(
    const tiles::ModelCompileState& state, const CompilerOptions& options);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_MODEL_OUTPUT_RECORDS_H_
