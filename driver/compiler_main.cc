#include "driver/compiler_main.h"

#include "driver/carried_inputs.h"
#include "driver/command_line.h"
#include "driver/compile_models.h"
#include "driver/console.h"
#include "driver/forked_run.h"
#include "driver/segmented_compile.h"
#include "support/termination_cleanup.h"

namespace korvex::driver {

namespace {

int RunCommandLine(const std::vector<std::string>& args) {
  // Interrupted runs leave no temporaries and no model without its log;
  // one that has succeeded is not ended by a signal before it ends.
  InstallTerminationCleanup();
  HoldTerminationAfterTheRun();
  const CommandLine command_line = ParseCommandLine(args);
  Print(stdout, command_line.standard_output);
  Print(stderr, command_line.standard_error);
  const CommandLineOptions& options = command_line.options;
  if (command_line.intermediate_tensor_count_differs) {
    // Often a tensor name holding the lists' separator.
    const std::string note = CutTensorNameNoteOfFiles(
        options.model_paths, options.intermediate_tensors);
    if (!note.empty()) PrintLine(stderr, note);
  }
  if (command_line.exit_status.has_value()) return *command_line.exit_status;

  if (options.num_segments >= 2) return RunSegmentedCompile(options);
  PrintVersion();
  const int status = CompileModels(
      options.model_paths, options.intermediate_tensors, options.out_dir,
      options.min_runtime_version, options.show_operations,
      /*allocator_switch=*/false, options.enable_multiple_subgraphs);
  return status != 0 ? 1 : 0;
}

}  // namespace

int RunCompiler(const std::vector<std::string>& args) {
  const int status = RunCommandLine(args);
  // Messages lost on the way make no success.
  return ReportStandardOutputFailure() ? 1 : status;
}

}  // namespace korvex::driver
