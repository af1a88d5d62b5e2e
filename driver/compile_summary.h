#ifndef KORVEX_DRIVER_COMPILE_SUMMARY_H_
#define KORVEX_DRIVER_COMPILE_SUMMARY_H_

#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "driver/messages.h"

namespace korvex::driver {

// The compile that runs in the forked child: fills everything of `response`
// but its validation results.
using DelegatedCompile =
    absl::FunctionRef<void(const CompileRequest&, CompileResponse*)>;

// The child's side of a compile of all models: runs `compile`, then prints
// the summary and writes each model's compiled model and log into
// `out_dir`. Returns the child's exit status: 0 after the last output,
// kChildFailureReported when an output could not be written (which it
// reports), 1 on a failed compile.
int CompileAndWriteOutputs(const CompileRequest& request,
                           CompileResponse response,
                           const std::vector<std::string>& model_paths,
                           const std::string& out_dir, bool show_operations,
                           DelegatedCompile compile);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMPILE_SUMMARY_H_
