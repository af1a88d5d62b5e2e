#ifndef KORVEX_DRIVER_CARRIED_INPUTS_H_
#define KORVEX_DRIVER_CARRIED_INPUTS_H_

// What the command line asks that a compile cannot carry, checked before
// the compile starts so that each ends the run with one line of reason:
// two inputs writing the same outputs, an output that would replace an
// input, output names too long for a file, intermediate tensor names a
// model does not have, an output folder that does not exist. (A model whose
// nodes call other subgraphs compiles: the output model keeps them,
// frontend/output_model.h.)

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "driver/messages.h"

namespace korvex::driver {

// INVALID_ARGUMENT naming the first two inputs whose compiled models (and
// logs) would have the same name: their file names differ at most in
// their folders and extensions.
absl::Status CheckDistinctOutputs(const std::vector<std::string>& model_paths);

// INVALID_ARGUMENT naming the first compiled model or log that would
// replace one of the input models: the same file, however the paths reach
// it (links, folders named twice).
absl::Status CheckInputsKept(const std::string& out_dir,
                             const std::vector<std::string>& model_paths);

// INVALID_ARGUMENT naming the first input whose compiled model would have a
// longer file name than `out_dir` takes.
absl::Status CheckOutputNamesFit(const std::string& out_dir,
                                 const std::vector<std::string>& model_paths);

// INVALID_ARGUMENT "Error opening file for writing: <path>" when `out_dir`
// is given but is no folder, or a folder no new file can be made in, <path>
// being where the first model's compiled model would go, its cause
// (FailureCause) the system's reason. Nothing could be written there.
absl::Status CheckOutputFolder(const std::string& out_dir,
                               const std::vector<std::string>& model_paths);

// INVALID_ARGUMENT for the first model of `request` that names an
// intermediate tensor it does not have ("<path>: The intermediate tensor
// <name> is not in the input model.", followed by CutTensorNameNote's line
// when it gives one). Models that do not load pass: the model check refuses
// them first.
absl::Status CheckCarriedByCompile(const CompileRequest& request,
                                   const std::vector<std::string>& model_paths);

// For a refusal of the intermediate-tensor lists, whose separator ':' a
// tensor name can hold too ("StatefulPartitionedCall:0"): when one of
// `names`, the tensor names of the model `model_path`, holds it and the
// lists look cut there (its fragments end one list, are alone in the lists
// between and begin the next), the line that says the tensor cannot be
// named; "" otherwise.
std::string CutTensorNameNote(
    const std::vector<std::vector<std::string>>& lists,
    const std::vector<std::string>& names, const std::string& model_path);

// CutTensorNameNote of the first of the models at `model_paths` that gives
// one, their tensor names read from the files (models that cannot be read
// or loaded give none).
std::string CutTensorNameNoteOfFiles(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& lists);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_CARRIED_INPUTS_H_
