#include "mlir/layer/options/debug_file_names.h"

#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "support/file_io.h"

namespace mlir::veltran_layer {

DebugOutputFiles DebugOutputFileNames(const std::string& base_name) {
  DebugOutputFiles files;
  files.base_name = base_name;
  files.executable = base_name + "-executable.bin";
  files.instructions = base_name + "-instructions.txt";
  files.instructions_debug = base_name + "-instructions-debug.txt";
  files.parameter_caching_instructions =
      base_name + "-parameter-caching-instructions.txt";
  files.parameter_caching_instructions_debug =
      base_name + "-parameter-caching-instructions-debug.txt";
  files.chips_debug = base_name + "-chips-debug.txt";
  files.test_input = base_name + "-test-input.bin";
  files.expected_output = base_name + "-expected-output.bin";
  files.generated_output = base_name + "-generated-output.bin";
  files.instructions_binary = base_name + "-instructions.bin";
  files.parameter_caching_instructions_binary =
      base_name + "-parameter-caching-instructions.bin";
  files.expected_output_contents = ReadFileToString(files.expected_output);
  files.test_input_contents = ReadFileToString(files.test_input);
  return files;
}

std::vector<std::string> DebugOutputPaths(const DebugOutputFiles& files) {
  return {files.executable,
          files.instructions,
          files.instructions_debug,
          files.parameter_caching_instructions,
          files.parameter_caching_instructions_debug,
          files.chips_debug,
          files.test_input,
          files.expected_output,
          files.generated_output,
          files.instructions_binary,
          files.parameter_caching_instructions_binary};
}

std::string ReadFileToString(const std::string& path) {
  absl::StatusOr<std::string> bytes = korvex::ReadWholeFile(path);
  return bytes.ok() ? *std::move(bytes) : std::string();
}

std::string DebugBaseName(const MlirCompileOptions& options) {
  return absl::StrCat(options.prefix(),
                      absl::AsciiStrToLower(options.model_name()));
}

std::string LayerNameMappingsFileName(const MlirCompileOptions& options) {
  return absl::StrCat(options.prefix(), options.model_name(),
                      "-layer_name_mappings.pbtxt");
}

std::string StatisticsFileName(const MlirCompileOptions& options) {
  return absl::StrCat(DebugBaseName(options), "-statistics.textproto");
}

}  // namespace mlir::veltran_layer
