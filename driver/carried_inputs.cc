#include "driver/carried_inputs.h"

#include <filesystem>
#include <system_error>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "driver/output_names.h"
#include "frontend/model_interpreter.h"
#include "support/file_io.h"
#include "tflite/subgraph_writer.h"

namespace korvex::driver {
namespace {

std::string PathOf(const std::vector<std::string>& model_paths, int i) {
  return i < static_cast<int>(model_paths.size()) ? model_paths[i] : "";
}

}  // namespace

absl::Status CheckDistinctOutputs(const std::vector<std::string>& model_paths) {
  absl::flat_hash_map<std::string, const std::string*> first_with_stem;
  for (const std::string& path : model_paths) {
    auto [it, inserted] = first_with_stem.try_emplace(PathStem(path), &path);
    if (!inserted) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "The input models %s and %s would both be written as %s.",
          *it->second, path, CompiledModelPath("", path)));
    }
  }
  return absl::OkStatus();
}

absl::Status CheckOutputFolder(const std::string& out_dir,
                               const std::vector<std::string>& model_paths) {
  std::error_code error;
  if (out_dir.empty() || model_paths.empty() ||
      (std::filesystem::is_directory(out_dir, error) &&
       FolderTakesNewFiles(out_dir))) {
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError(
      absl::StrCat("Error opening file for writing: ",
                   CompiledModelPath(out_dir, model_paths[0])));
}

absl::Status CheckCarriedByCompile(
    const CompileRequest& request,
    const std::vector<std::string>& model_paths) {
  for (int i = 0; i < request.model_contents_size(); ++i) {
    absl::StatusOr<frontend::LoadedModel> loaded =
        frontend::BuildInterpreterForModelCheck(request.model_contents(i));
    if (!loaded.ok()) continue;
    const tflite::Subgraph& graph = loaded->interpreter->primary_subgraph();
    if (i < request.model_specs_size()) {
      absl::flat_hash_set<std::string> names;
      for (const tflite::Tensor& tensor : graph.tensors()) {
        if (!tensor.name.empty()) names.insert(tensor.name);
      }
      for (const std::string& name :
           request.model_specs(i).intermediate_tensors()) {
        if (!names.contains(name)) {
          return absl::InvalidArgumentError(
              absl::StrCat(PathOf(model_paths, i), ": The intermediate tensor ",
                           name, " is not in the input model."));
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::driver
