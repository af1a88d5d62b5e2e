#ifndef KORVEX_DRIVER_COMPILE_MODELS_H_
#define KORVEX_DRIVER_COMPILE_MODELS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/compile_summary.h"

namespace korvex::driver {

// Compiles `model_paths` together: refuses inputs whose outputs would share
// a name, builds the request, checks every model (a model that is not
// quantized, already compiled or unparsable ends the process with "Invalid
// model: " and status 1, for an unparsable one with the loader's reason on
// standard error), refuses what the compile cannot carry (carried_inputs.h;
// one line on standard error, status 1), then runs `compile` in a forked
// child that prints the summary and writes each model's compiled
// model and log into `out_dir`. Returns 0 when the child succeeded, else
// non-zero after the parent's "Internal compiler error. Aborting! ".
int CompileModels(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool show_operations, bool allocator_switch, bool enable_multiple_subgraphs,
    DelegatedCompile compile);

// The same with the front end's compile.
int CompileModels(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool show_operations, bool allocator_switch,
    bool enable_multiple_subgraphs);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMPILE_MODELS_H_
