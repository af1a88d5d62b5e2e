#include "driver/compile_summary.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "driver/byte_size.h"
#include "driver/carried_inputs.h"
#include "driver/compile_report.h"
#include "driver/console.h"
#include "driver/forked_run.h"
#include "driver/output_names.h"
#include "driver/supported_operations_url.h"
#include "driver/whole_file.h"
#include "support/out_of_memory.h"

namespace korvex::driver {
namespace {

void AppendLine(std::string* text, absl::string_view line) {
  absl::StrAppend(text, line, "\n");
}

void AppendSize(std::string* text, absl::string_view label, uint64_t bytes) {
  AppendLine(text, absl::StrCat(label, FormatByteSize(bytes), "B"));
}

// What a compiled model adds to the run's outputs: its summary lines, and
// its compiled model and log to write.
struct FinishedModel {
  std::string summary;
  std::string output_path;
  std::string log_path;
  std::string log_text;
};

// The summary and outputs of model `index`; nothing when its statistics
// are missing.
std::optional<FinishedModel> FinishModel(const CompileRequest& request,
                                         const CompileResponse& response,
                                         int index,
                                         const std::string& input_path,
                                         const std::string& out_dir,
                                         bool show_operations) {
  absl::StatusOr<ModelCompileReport> report =
      FillModelReport(response.stats(), index);
  if (!report.ok()) return std::nullopt;
  FinishedModel model;
  const std::string& output = response.compiled_models(index);
  model.output_path = CompiledModelPath(out_dir, input_path);
  model.log_path = LogFilePath(out_dir, input_path);
  const int total = report->operation_statuses_size();
  const int mapped = static_cast<int>(
      std::count(report->operation_statuses().begin(),
                 report->operation_statuses().end(), kMappedToKorvex));
  model.log_text = WriteLogHeader(*report, input_path, model.output_path);

  std::string* text = &model.summary;
  AppendLine(text, "");
  AppendLine(text, absl::StrCat("Input model: ", input_path));
  AppendSize(text, "Input size: ", request.model_contents(index).size());
  AppendLine(text, absl::StrCat("Output model: ", model.output_path));
  AppendSize(text, "Output size: ", output.size());
  AppendSize(text, "On-chip memory used for caching model parameters: ",
             report->onchip_cache_used_bytes());
  AppendSize(text, "On-chip memory remaining for caching model parameters: ",
             report->onchip_cache_remaining_bytes());
  AppendSize(text,
             "Off-chip memory used for streaming uncached model parameters: ",
             report->offchip_streamed_bytes());
  AppendLine(text, absl::StrCat("Number of Korvex subgraphs: ",
                                report->subgraph_count()));
  AppendLine(text, absl::StrCat("Total number of operations: ", total));
  AppendLine(text, absl::StrCat("Operation log: ", model.log_path));
  if (mapped < total) {
    AppendLine(text, "");
    AppendLine(
        text,
        absl::StrCat("Model successfully compiled but not all operations are "
                     "supported by the Korvex. A percentage of the model will "
                     "instead run on the CPU, which is slower. If possible, "
                     "consider updating your model to use only operations "
                     "supported by the Korvex. For details, visit ",
                     kSupportedOperationsUrl, "."));
    AppendLine(
        text,
        absl::StrCat("Number of operations that will run on Korvex: ", mapped));
    AppendLine(text, absl::StrCat("Number of operations that will run on CPU: ",
                                  total - mapped));
  }
  if (show_operations) {
    AppendLine(text, "");
    absl::StrAppend(text, FormatOperationTable(*report));
  } else {
    AppendLine(text,
               "See the operation log file for individual operation details.");
  }
  return model;
}

}  // namespace

int CompileAndWriteOutputs(const CompileRequest& request,
                           CompileResponse response,
                           const std::vector<std::string>& model_paths,
                           const std::string& out_dir, bool show_operations,
                           DelegatedCompile compile) {
  // A missing output folder fails before the compile, so the run never
  // reports success for outputs it cannot write.
  if (absl::Status folder = CheckOutputFolder(out_dir, model_paths);
      !folder.ok()) {
    ReportFileFailure(folder);
    return kChildFailureReported;
  }
  {
    ScopedRunStep step("compile");
    compile(request, &response);
  }
  ScopedRunStep step("output writing");
  const CompileStatus status = response.status();
  if (status.code() != 1) {
    PrintLine(stdout,
              absl::StrCat("Compilation failed: ", status.message().empty()
                                                       ? "Internal error"
                                                       : status.message()));
    return 1;
  }
  const int model_count = static_cast<int>(model_paths.size());
  if (response.compiled_models_size() != model_count ||
      request.model_contents_size() != model_count) {
    return 1;
  }
  std::vector<FinishedModel> models;
  for (int i = 0; i < model_count; ++i) {
    std::optional<FinishedModel> model = FinishModel(
        request, response, i, model_paths[i], out_dir, show_operations);
    if (!model.has_value()) return 1;
    models.push_back(*std::move(model));
  }
  // Every model's outputs are written, together, before the summary says
  // they are: a run whose writing fails prints its failure alone and keeps
  // every earlier output (both or neither of a model and its log, and all
  // models or none). Once they are in place the run has succeeded, and a
  // termination signal waits for the summary and the end.
  std::vector<FileToWrite> files;
  for (int i = 0; i < model_count; ++i) {
    files.push_back({models[i].output_path, response.compiled_models(i)});
    files.push_back({models[i].log_path, models[i].log_text});
  }
  // A failed write is reported in full: it is no internal error.
  const std::optional<std::vector<std::string>> leftovers = WriteOutputs(files);
  if (!leftovers.has_value()) return kChildFailureReported;
  PrintLine(stdout, "");
  PrintLine(
      stdout,
      absl::StrFormat("%s compiled successfully in %u ms.",
                      model_count >= 2 ? "Models" : "Model",
                      static_cast<uint32_t>(response.stats().total_time_ms())));
  for (const FinishedModel& model : models) Print(stdout, model.summary);
  for (const std::string& leftover : *leftovers) PrintLine(stderr, leftover);
  return 0;
}

}  // namespace korvex::driver
