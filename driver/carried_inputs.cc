/*
 * Refuses a run whose outputs or tensor lists cannot work, returning at the first problem found.
 * The output checks derive file names from the model paths and compare them with the inputs, with
 * one another and with what the folder accepts. The tensor check loads each model to read its
 * tensor names and looks up the requested ones; when one is absent, the search for a name split at
 * ':' adds a line to the refusal. The functions share no state, and each can be called by itself.
 */
#include "driver/carried_inputs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "driver/output_names.h"
#include "frontend/model_interpreter.h"
#include "support/file_io.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/subgraph_writer.h"

namespace korvex::driver {
namespace {

// Used only to word messages: an index beyond the paths gives an empty path, so a request with
// more models than paths can still be reported on.
std::string PathOf(const std::vector<std::string>& model_paths, int i) {
  return i < static_cast<int>(model_paths.size()) ? model_paths[i] : "";
}

// The file `path` names, followed through links; nullopt when there is
// none.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
  // Device and inode together identify a file however its path is spelled. Any failure of stat,
  // not only a missing file, gives nullopt.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(info.st_dev, info.st_ino);
}

// Whether `list` ends (`at_end`) or begins with the name `fragment`: a fragment
// of a name cut at ':'. An empty fragment is an empty list, or an empty name.
bool ListMeets(const std::vector<std::string>& list, absl::string_view fragment,
               bool at_end) {
  // "x:" splits into "x" and "", and the command line parser leaves an empty piece as an empty
  // list, so the two have to match here.
  if (list.empty()) return fragment.empty();
  return (at_end ? list.back() : list.front()) == fragment;
}

// Whether the lists, from list `first` on, hold `fragments` cut apart at ':'.
bool CutAt(const std::vector<std::vector<std::string>>& lists, size_t first,
           const std::vector<absl::string_view>& fragments) {
  // There must be at least one fragment, or the subtraction wraps. For "a:b:c" tried at list 0,
  // the last fragment belongs to list 2.
  const size_t last = first + fragments.size() - 1;
  if (last >= lists.size()) return false;
  if (!ListMeets(lists[first], fragments.front(), /*at_end=*/true) ||
      !ListMeets(lists[last], fragments.back(), /*at_end=*/false)) {
    return false;
  }
  // A middle fragment stood between two colons, so its list can hold nothing else: for "a:b:c",
  // the lists {"a"}, {"b", "in"}, {"c"} do not match. With a single ':' there are two fragments
  // and the loop does not run.
  for (size_t i = 1; i + 1 < fragments.size(); ++i) {
    const std::vector<std::string>& list = lists[first + i];
    if (list.size() > 1 || !ListMeets(list, fragments[i], /*at_end=*/true)) {
      return false;
    }
  }
  return true;
}

// The tensor names of the model `bytes`; nullopt when it does not load.
std::optional<std::vector<std::string>> TensorNamesOf(absl::string_view bytes) {
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(bytes);
  if (!loaded.ok()) return std::nullopt;
  std::vector<std::string> names;
  // Only the primary subgraph is read, so a name found solely in another subgraph counts as absent
  // from the model.
  for (const tflite::Tensor& tensor :
       loaded->interpreter->primary_subgraph().tensors()) {
    names.push_back(tensor.name);
  }
  return names;
}

}  // namespace

std::string CutTensorNameNote(
    const std::vector<std::vector<std::string>>& lists,
    const std::vector<std::string>& names, const std::string& model_path) {
  for (const std::string& name : names) {
    // Past this test the split gives at least two fragments. The search goes name by name, then by
    // position in the lists, and the first match is the one reported.
    if (!absl::StrContains(name, ':')) continue;
    const std::vector<absl::string_view> fragments = absl::StrSplit(name, ':');
    for (size_t first = 0; first < lists.size(); ++first) {
      if (CutAt(lists, first, fragments)) {
        return absl::StrCat("The tensor ", name, " of ", model_path,
                            " holds ':', which separates the lists of "
                            "intermediate_tensors: it cannot be named there.");
      }
    }
  }
  return "";
}

std::string CutTensorNameNoteOfFiles(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& lists) {
  for (const std::string& path : model_paths) {
    const absl::StatusOr<std::string> bytes =
        ReadWholeFile(path, tflite::kMaxModelFileBytes);
    // A model that cannot be read is passed over rather than reported, since the result is only an
    // addition to a refusal made elsewhere.
    if (!bytes.ok()) continue;
    const std::optional<std::vector<std::string>> names = TensorNamesOf(*bytes);
    if (!names.has_value()) continue;
    std::string note = CutTensorNameNote(lists, *names, path);
    if (!note.empty()) return note;
  }
  return "";
}

absl::Status CheckInputsKept(const std::string& out_dir,
                             const std::vector<std::string>& model_paths) {
  // The values point into `model_paths`, which outlives the map. When two paths reach the same
  // file, try_emplace keeps the first.
  absl::flat_hash_map<std::pair<dev_t, ino_t>, const std::string*> inputs;
  for (const std::string& path : model_paths) {
    if (auto identity = FileIdentity(path))
      inputs.try_emplace(*identity, &path);
  }
  // A second loop is needed because the output of one model may be the file of a later input; all
  // inputs must be in the map before any output is looked up.
  for (const std::string& path : model_paths) {
    const std::pair<const char*, std::string> outputs[] = {
        {"compiled model", CompiledModelPath(out_dir, path)},
        {"operation log", LogFilePath(out_dir, path)},
    };
    for (const auto& [kind, output] : outputs) {
      const auto identity = FileIdentity(output);
      // An output that does not exist yet has no identity and cannot be one of the inputs.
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
  // pathconf gives -1 both when it fails and when the folder sets no limit; NAME_MAX then serves
  // as the limit.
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
  // Folders play no part in the key, as all outputs go to one folder: one/net.tflite and
  // two/net.tflite collide. The value is the first path with that stem, kept for the message.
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
  // Without an output folder the current directory is used and is not probed here. Without models
  // there is no output path to put in the message.
  if (out_dir.empty() || model_paths.empty()) return absl::OkStatus();
  struct stat info;
  int error = 0;
  absl::string_view step = "opening its folder";
  if (stat(out_dir.c_str(), &info) != 0) {
    // errno is copied at once, before a later call can overwrite it.
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    // stat succeeded, so errno holds no reason; the one for a path that is not a folder is set by
    // hand.
    error = ENOTDIR;
  } else if (!FolderTakesNewFiles(out_dir, &error)) {
    // The folder exists but a new file could not be made in it; `error` was filled by the probe,
    // and the wording has to name that step instead.
    step = "making a file in its folder";
  } else {
    return absl::OkStatus();
  }
  const std::string output = CompiledModelPath(out_dir, model_paths[0]);
  return WithFailureCause(
      absl::InvalidArgumentError(
          absl::StrCat("Error opening file for writing: ", output)),
      absl::StrCat("Cannot write ", output, ": ", std::strerror(error),
                   " (while ", step, ")."));
}

absl::Status CheckCarriedByCompile(
    const CompileRequest& request,
    const std::vector<std::string>& model_paths) {
  // The lists as the command line gave them, one per model.
  std::vector<std::vector<std::string>> lists;
  for (const ModelCompileSpec& settings : request.model_specs()) {
    lists.emplace_back(settings.intermediate_tensors().begin(),
                       settings.intermediate_tensors().end());
  }
  for (int i = 0; i < request.model_contents_size(); ++i) {
    // `lists` has one entry per model spec, so stopping here keeps lists[i] in range when there
    // are more models than specs.
    if (i >= request.model_specs_size()) break;
    const std::optional<std::vector<std::string>> names =
        TensorNamesOf(request.model_contents(i));
    if (!names.has_value()) continue;  // refused by the model check
    const absl::flat_hash_set<std::string> known(names->begin(), names->end());
    for (const std::string& name : lists[i]) {
      // An empty name, as in "a,,b", is refused even if the model has a tensor without a name.
      if (name.empty() || !known.contains(name)) {
        std::string message =
            absl::StrCat(PathOf(model_paths, i), ": The intermediate tensor ",
                         name, " is not in the input model.");
        // All lists are passed, not only lists[i], because a cut name spans neighbouring lists:
        // "StatefulPartitionedCall:0" arrives as {"StatefulPartitionedCall"} and {"0"}.
        const std::string note =
            CutTensorNameNote(lists, *names, PathOf(model_paths, i));
        if (!note.empty()) absl::StrAppend(&message, "\n", note);
        return absl::InvalidArgumentError(message);
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::driver
