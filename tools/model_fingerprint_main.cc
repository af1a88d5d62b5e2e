// Prints a model's operator-list text and its fingerprint as an entry of the
// model validation table (driver/validation_table.txt), ready to paste and
// give limits.
//
//   korvex_model_fingerprint <model.tflite>

#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "driver/model_checker.h"
#include "driver/output_names.h"
#include "driver/validation_table_source.h"
#include "frontend/model_interpreter.h"
#include "support/file_io.h"
#include "tflite/flatbuffer_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model.tflite>\n", argv[0]);
    return 1;
  }
  const std::string path = argv[1];
  // The read is given the model size limit, and a failure ends the run before anything reaches
  // standard output.
  absl::StatusOr<std::string> bytes =
      korvex::ReadWholeFile(path, korvex::tflite::kMaxModelFileBytes);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", std::string(bytes.status().message()).c_str());
    return 1;
  }
  // Receives further detail from the model check, printed after the status message when loading
  // fails.
  std::string reason;
  absl::StatusOr<korvex::frontend::LoadedModel> loaded =
      korvex::frontend::BuildInterpreterForModelCheck(*bytes, &reason);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s: %s %s\n", path.c_str(),
                 std::string(loaded.status().message()).c_str(),
                 reason.c_str());
    return 1;
  }
  // A reference into the loaded model, so `loaded` has to stay alive until the output is printed.
  const korvex::tflite::Interpreter& interpreter = *loaded->interpreter;
  const std::string text =
      korvex::driver::OpListFingerprintText(interpreter).value_or("");
  std::vector<std::string> shapes;
  for (int input : interpreter.inputs()) {
    const korvex::tflite::Tensor* tensor =
        interpreter.primary_subgraph().tensor(input);
    // Input dimensions are joined with "x", so 1, 224, 224, 3 reads 1x224x224x3. Inputs without a
    // tensor are left out of the list.
    if (tensor != nullptr) shapes.push_back(absl::StrJoin(tensor->dims, "x"));
  }
  // Fingerprint and table entry are made from the same text, so they describe the same operator
  // list. The cast matches the %016llx format, which pads the value to 16 hex digits, and the
  // entry is named after the model file's stem.
  std::printf(
      "# %s\n# fingerprint: 0x%016llx\n# inputs: %s\n%s", path.c_str(),
      static_cast<unsigned long long>(korvex::driver::Fingerprint64(text)),
      absl::StrJoin(shapes, ", ").c_str(),
      korvex::driver::FormatValidationTableEntry(korvex::driver::PathStem(path),
                                                 text)
          .c_str());
  return 0;
}
