#ifndef KORVEX_DRIVER_COMPILE_MODELS_H_
#define KORVEX_DRIVER_COMPILE_MODELS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/compile_summary.h"
#include "driver/messages.h"

namespace korvex::driver {

// A compile of all models that every check before the fork has passed:
// what the forked child starts from.
struct PreparedCompile {
  std::vector<std::string> model_paths;
  std::string out_dir;
  CompileRequest request;
  CompileResponse response;  // with the models' validation results
};

// The part of CompileModels before the fork: refuses inputs whose outputs
// would share a name, builds the request (of the files at `model_paths`,
// or of `model_contents` when given, one per path), checks every model (a
// model that is not quantized, already compiled or unparsable ends the
// process with "Invalid model: " and status 1, for an unparsable one with
// the loader's reason on standard error) and refuses what the compile
// cannot carry (carried_inputs.h). Nothing when it refused, after printing
// why (one line on standard error, or the output folder's line on
// standard output).
std::optional<PreparedCompile> PrepareCompile(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool allocator_switch, bool enable_multiple_subgraphs,
    const std::vector<std::string>* model_contents = nullptr);

// The rest: runs `compile` in a forked child that writes each model's
// compiled model and log into the output folder and then prints the
// summary (RunInForkedChild, with `ends_the_run`). Returns 0 when the child
// succeeded, else non-zero after the parent's "Internal compiler error.
// Aborting! ".
int RunPreparedCompile(const PreparedCompile& prepared, bool show_operations,
                       DelegatedCompile compile, bool ends_the_run = true);

// Compiles `model_paths` together: PrepareCompile, then RunPreparedCompile;
// 1 when refused.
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
