#ifndef KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OPTION_DEFAULTS_H_
#define KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OPTION_DEFAULTS_H_

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/options/truncation_target.h"

namespace mlir::veltran_layer {

// The options every MLIR-path compile starts from; `chip`, when given, is
// stored as the chip number.
MlirCompileOptions MakeDefaultMlirCompileOptions(
    std::optional<int32_t> chip = std::nullopt);

// Reads a system configuration in text form and checks it against
// `options`. Text form is not available for our messages, so past the name
// check this ends in UNIMPLEMENTED.
absl::StatusOr<korvex::ChipConfig> LoadSystemConfig(
    absl::string_view file_name, const MlirCompileOptions& options);

// The die-count check of a loaded system configuration: its system section
// must hold at least `max_num_dies` dies; without one, only a single die is
// allowed.
absl::Status CheckSystemConfigDies(const korvex::ChipConfig& config,
                                   const MlirCompileOptions& options);

// The target of the float-truncation pass for `options`.
absl::StatusOr<TruncationTarget> GetFloatTruncationTarget(
    const MlirCompileOptions& options);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_OPTIONS_COMPILE_OPTION_DEFAULTS_H_
