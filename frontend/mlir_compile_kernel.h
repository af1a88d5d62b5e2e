#ifndef KORVEX_FRONTEND_MLIR_COMPILE_KERNEL_H_
#define KORVEX_FRONTEND_MLIR_COMPILE_KERNEL_H_

// One delegated partition down the MLIR road: exported as a standalone
// TensorFlow Lite model, converted to the layer dialect and compiled by the
// MLIR back end into the "VTS0" graph bytes its node carries.

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {

// The back end's options for the partitions of a request with
// `compiler_options`: the defaults, no debug-file folder and half-precision
// float truncation.
mlir::veltran_layer::MlirCompileOptions MlirOptionsForPartition(
    const CompilerOptions& compiler_options);

// The graph bytes of the partition `params` with `runtime_inputs` (its
// inputs that are not constants), or why it cannot be compiled. The
// status carries the diagnostics the conversion and the back end emitted.
absl::StatusOr<std::string> MlirCompileKernel(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& runtime_inputs, const ChipConfig& chip,
    const CompilerOptions& compiler_options);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MLIR_COMPILE_KERNEL_H_
