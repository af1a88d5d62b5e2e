#include "driver/compile_summary.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "driver/byte_size.h"
#include "driver/carried_inputs.h"
#include "driver/compile_report.h"
#include "driver/console.h"
#include "driver/output_names.h"
#include "driver/supported_operations_url.h"
#include "driver/whole_file.h"

namespace korvex::driver {
namespace {

void PrintSize(absl::string_view label, uint64_t bytes) {
  PrintLine(stdout, absl::StrCat(label, FormatByteSize(bytes), "B"));
}

// Prints the summary of model `index` and writes its outputs; false when
// its statistics are missing.
bool FinishModel(const CompileRequest& request, const CompileResponse& response,
                 int index, const std::string& input_path,
                 const std::string& out_dir, bool show_operations) {
  absl::StatusOr<ModelCompileReport> report =
      FillModelReport(response.stats(), index);
  if (!report.ok()) return false;
  const std::string& output = response.compiled_models(index);
  const std::string output_path = CompiledModelPath(out_dir, input_path);
  const std::string log_path = LogFilePath(out_dir, input_path);
  const int total = report->operation_statuses_size();
  const int mapped = static_cast<int>(
      std::count(report->operation_statuses().begin(),
                 report->operation_statuses().end(), kMappedToKorvex));
  const std::string log_text = WriteLogHeader(*report, input_path, output_path);

  PrintLine(stdout, "");
  PrintLine(stdout, absl::StrCat("Input model: ", input_path));
  PrintSize("Input size: ", request.model_contents(index).size());
  PrintLine(stdout, absl::StrCat("Output model: ", output_path));
  PrintSize("Output size: ", output.size());
  PrintSize("On-chip memory used for caching model parameters: ",
            report->onchip_cache_used_bytes());
  PrintSize("On-chip memory remaining for caching model parameters: ",
            report->onchip_cache_remaining_bytes());
  PrintSize("Off-chip memory used for streaming uncached model parameters: ",
            report->offchip_streamed_bytes());
  PrintLine(stdout, absl::StrCat("Number of Korvex subgraphs: ",
                                 report->subgraph_count()));
  PrintLine(stdout, absl::StrCat("Total number of operations: ", total));
  PrintLine(stdout, absl::StrCat("Operation log: ", log_path));
  if (mapped < total) {
    PrintLine(stdout, "");
    PrintLine(
        stdout,
        absl::StrCat("Model successfully compiled but not all operations are "
                     "supported by the Korvex. A percentage of the model will "
                     "instead run on the CPU, which is slower. If possible, "
                     "consider updating your model to use only operations "
                     "supported by the Korvex. For details, visit ",
                     kSupportedOperationsUrl, "."));
    PrintLine(
        stdout,
        absl::StrCat("Number of operations that will run on Korvex: ", mapped));
    PrintLine(stdout,
              absl::StrCat("Number of operations that will run on CPU: ",
                           total - mapped));
  }
  if (show_operations) {
    PrintLine(stdout, "");
    Print(stdout, FormatOperationTable(*report));
  } else {
    PrintLine(stdout,
              "See the operation log file for individual operation details.");
  }
  // Both or neither: a model never appears without its log.
  WriteWholeFilesOrExit({{output_path, output}, {log_path, log_text}});
  return true;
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
    PrintLine(stdout, folder.message());
    return 1;
  }
  compile(request, &response);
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
  PrintLine(stdout, "");
  PrintLine(
      stdout,
      absl::StrFormat("%s compiled successfully in %u ms.",
                      model_count >= 2 ? "Models" : "Model",
                      static_cast<uint32_t>(response.stats().total_time_ms())));
  for (int i = 0; i < model_count; ++i) {
    if (!FinishModel(request, response, i, model_paths[i], out_dir,
                     show_operations)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace korvex::driver
