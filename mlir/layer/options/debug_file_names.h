#ifndef KORVEX_MLIR_LAYER_OPTIONS_DEBUG_FILE_NAMES_H_
#define KORVEX_MLIR_LAYER_OPTIONS_DEBUG_FILE_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "mlir/layer/options/mlir_compile_options.pb.h"

namespace mlir::veltran_layer {

// The debug files of one base name, and the two inputs read from them.
struct DebugOutputFiles {
  std::string base_name;
  std::string executable;
  std::string instructions;
  std::string instructions_debug;
  std::string parameter_caching_instructions;
  std::string parameter_caching_instructions_debug;
  std::string chips_debug;
  std::string test_input;
  std::string expected_output;
  std::string generated_output;
  std::string instructions_binary;
  std::string parameter_caching_instructions_binary;
  // Kept at zero; nothing sets it.
  uint64_t reserved = 0;
  // Read when the record is made; empty when the file cannot be read.
  std::string expected_output_contents;
  std::string test_input_contents;
};

// The record of `base_name`: its eleven paths, and the test input and
// expected output read from theirs.
DebugOutputFiles DebugOutputFileNames(const std::string& base_name);

// The eleven paths of `files`, in their fixed order.
std::vector<std::string> DebugOutputPaths(const DebugOutputFiles& files);

// The bytes of the regular file at `path`, or "" when it cannot be read.
// FIFOs, devices and directories are refused unread, so a stray one at a
// debug path in a shared folder cannot stall the compile.
std::string ReadFileToString(const std::string& path);

// `prefix` then `model_name` in ASCII lower case.
std::string DebugBaseName(const MlirCompileOptions& options);

// `prefix` then `model_name` as given: the name-mapping file keeps the
// model's own spelling.
std::string LayerNameMappingsFileName(const MlirCompileOptions& options);

// The statistics file of the base name.
std::string StatisticsFileName(const MlirCompileOptions& options);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_OPTIONS_DEBUG_FILE_NAMES_H_
