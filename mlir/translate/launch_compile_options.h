#ifndef KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_OPTIONS_H_
#define KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_OPTIONS_H_

// What the back end is told about one accelerator launch of the MLIR path:
// the model's name, from which its debug files are named, and the compiler
// options derived from the path's compile options.

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"

namespace mlir::veltran_graph {

// Accelerator launches named so far, per die, over one pass run.
using OffloadCounter = absl::flat_hash_map<int32_t, int32_t>;

// The base name, "_die<N>" on a die above 0, and "_offload<k>" from the
// die's second launch on; counts the launch.
std::string NextLaunchModelName(
    const veltran_layer::MlirCompileOptions& options, int32_t die,
    OffloadCounter& counter);

// The chip's defaults for the optimisation level, then the path's options
// copied over them. INVALID_ARGUMENT on an unknown optimisation level, a
// merge option outside 0..3, or a narrow-memory size (field 111) the tile
// cannot hold.
absl::StatusOr<korvex::CompilerOptions> LaunchCompilerOptions(
    const veltran_layer::MlirCompileOptions& options,
    const korvex::ChipConfig& chip, int32_t die);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_OPTIONS_H_
