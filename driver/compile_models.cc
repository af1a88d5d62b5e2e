/*
 * Takes one compile from command-line inputs to written outputs in two stages. The first stage
 * runs in the calling process: it checks paths and the output folder, builds the request,
 * validates the models and gathers everything into a PreparedCompile. The second stage passes that
 * value to a forked child, so a crash in the compile leaves the parent alive to report it. The
 * full CompileModels overload joins the stages, and the shorter one supplies the front end's
 * compile function.
 */
#include "driver/compile_models.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "driver/carried_inputs.h"
#include "driver/compile_request.h"
#include "driver/console.h"
#include "driver/forked_run.h"
#include "driver/model_checker.h"
#include "driver/whole_file.h"
#include "frontend/delegated_compile.h"
#include "support/check.h"
#include "support/out_of_memory.h"

namespace korvex::driver {

std::optional<PreparedCompile> PrepareCompile(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool allocator_switch, bool enable_multiple_subgraphs,
    const std::vector<std::string>* model_contents) {
  // All three checks are evaluated while the list is built, before the loop starts. The loop then
  // prints only the first failure in list order, so a user sees one line even when several checks
  // fail.
  for (const absl::Status& check :
       {CheckDistinctOutputs(model_paths),
        CheckInputsKept(out_dir, model_paths),
        CheckOutputNamesFit(out_dir, model_paths)}) {
    if (!check.ok()) {
      PrintLine(stderr, check.message());
      return std::nullopt;
    }
  }
  // Refused here, not in the compile's child, whose failure would read as
  // an internal error.
  if (absl::Status folder = CheckOutputFolder(out_dir, model_paths);
      !folder.ok()) {
    ReportFileFailure(folder);
    return std::nullopt;
  }
  PreparedCompile prepared;
  prepared.model_paths = model_paths;
  prepared.out_dir = out_dir;
  // With `model_contents` the files are not read here, but the paths are still used for messages
  // and outputs. Entry i of both vectors must therefore describe the same model.
  prepared.request =
      model_contents != nullptr
          ? BuildCompileRequestOf(*model_contents, intermediate_tensors,
                                  min_runtime_version, allocator_switch,
                                  enable_multiple_subgraphs)
          : BuildCompileRequest(model_paths, intermediate_tensors,
                                min_runtime_version, allocator_switch,
                                enable_multiple_subgraphs);
  // Both references point into `prepared`, so the validation results the checker writes to
  // `response` travel to the child with the returned value.
  const CompileRequest& request = prepared.request;
  CompileResponse& response = prepared.response;
  {
    ScopedRunStep step("model checks");
    ModelChecker(EmbeddedValidationConfig()).CheckAllModels(request, &response);
  }
  // The loop below uses one index for the results and for `model_paths`, which only names the
  // right file when there is exactly one result per model, in request order.
  KORVEX_CHECK(response.validation_results_size() ==
               request.model_contents_size());
  for (int i = 0; i < response.validation_results_size(); ++i) {
    const ModelValidity validity = response.validation_results(i).status();
    // These two statuses do not stop the run: the model stays in the request and goes on to the
    // compile along with the valid ones.
    if (validity == kModelValid || validity == kInvalidInputSize ||
        validity == kArchitectureNotSupported) {
      continue;
    }
    PrintLine(stdout, absl::StrCat("Invalid model: ", model_paths[i]));
    PrintLine(stdout, ModelStatusName(validity));
    // Why the loader refused it.
    const std::string& reason = response.validation_results(i).message();
    if (!reason.empty()) PrintLine(stderr, reason);
    // The first refused model ends the process, so later ones are not reported. Given a float
    // model and then a text file, only the float model is named.
    EndProcess(1);
  }
  if (absl::Status carried = CheckCarriedByCompile(request, model_paths);
      !carried.ok()) {
    PrintLine(stderr, carried.message());
    return std::nullopt;
  }
  return prepared;
}

int RunPreparedCompile(const PreparedCompile& prepared, bool show_operations,
                       DelegatedCompile compile, bool ends_the_run) {
  // The lambda captures by reference, so `prepared` and `compile` have to stay alive until
  // RunInForkedChild returns.
  return RunInForkedChild(
      [&] {
        return CompileAndWriteOutputs(prepared.request, prepared.response,
                                      prepared.model_paths, prepared.out_dir,
                                      show_operations, compile);
      },
      ends_the_run);
}

int CompileModels(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool show_operations, bool allocator_switch, bool enable_multiple_subgraphs,
    DelegatedCompile compile) {
  const std::optional<PreparedCompile> prepared = PrepareCompile(
      model_paths, intermediate_tensors, out_dir, min_runtime_version,
      allocator_switch, enable_multiple_subgraphs);
  // A refusal has already printed its reason, so nothing is added here. A failed child also gives
  // a non-zero status, so callers cannot tell the two apart by testing for non-zero.
  if (!prepared.has_value()) return 1;
  return RunPreparedCompile(*prepared, show_operations, compile);
}

int CompileModels(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    const std::string& out_dir, int32_t min_runtime_version,
    bool show_operations, bool allocator_switch,
    bool enable_multiple_subgraphs) {
  return CompileModels(model_paths, intermediate_tensors, out_dir,
                       min_runtime_version, show_operations, allocator_switch,
                       enable_multiple_subgraphs,
                       frontend::RunDelegatedCompileInEndingProcess);
}

}  // namespace korvex::driver
