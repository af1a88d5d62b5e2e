#include "driver/carried_inputs.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "driver/output_names.h"
#include "frontend/model_interpreter.h"
#include "support/termination_cleanup.h"
#include "tflite/subgraph_writer.h"

namespace korvex::driver {
namespace {

std::string PathOf(const std::vector<std::string>& model_paths, int i) {
  return i < static_cast<int>(model_paths.size()) ? model_paths[i] : "";
}

// Whether a new file can be made in `folder`: permission bits do not say so
// for every user or file system (root is refused in /proc, and on read-only
// mounts). An unnamed file shows nothing in the folder; where the file
// system has none, a named one is made and removed with the termination
// signals held back, so that no interrupted run leaves it behind.
bool FolderTakesNewFiles(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  const std::string probe = (std::filesystem::path(folder) /
                             absl::StrCat(".korvex_write_check_", getpid()))
                                .string();
  TerminationSignalsBlocked held_back;
  fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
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
