#include "driver/carried_inputs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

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

// The file `path` names, followed through links; nullopt when there is
// none.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(info.st_dev, info.st_ino);
}

}  // namespace

absl::Status CheckInputsKept(const std::string& out_dir,
                             const std::vector<std::string>& model_paths) {
  absl::flat_hash_map<std::pair<dev_t, ino_t>, const std::string*> inputs;
  for (const std::string& path : model_paths) {
    if (auto identity = FileIdentity(path))
      inputs.try_emplace(*identity, &path);
  }
  for (const std::string& path : model_paths) {
    const std::pair<const char*, std::string> outputs[] = {
        {"compiled model", CompiledModelPath(out_dir, path)},
        {"operation log", LogFilePath(out_dir, path)},
    };
    for (const auto& [kind, output] : outputs) {
      const auto identity = FileIdentity(output);
      if (!identity.has_value()) continue;
      if (auto it = inputs.find(*identity); it != inputs.end()) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "The %s of %s, %s, would replace the input model %s.", kind, path,
            output, *it->second));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CheckOutputNamesFit(const std::string& out_dir,
                                 const std::vector<std::string>& model_paths) {
  const long folder_limit =
      pathconf(out_dir.empty() ? "." : out_dir.c_str(), _PC_NAME_MAX);
  const size_t limit = folder_limit > 0 ? folder_limit : NAME_MAX;
  for (const std::string& path : model_paths) {
    // The compiled model's name is the longer of the two.
    const std::string name = CompiledModelPath("", path);
    if (name.size() > limit) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "The compiled model of %s would be named with %u bytes, more than "
          "the %u a file name can have.",
          path, name.size(), limit));
    }
  }
  return absl::OkStatus();
}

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
