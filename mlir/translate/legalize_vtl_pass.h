#ifndef KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_PASS_H_
#define KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_PASS_H_

// "legalize-vtl", the graph pipeline's first pass: numbers the dies,
// compiles each die's accelerator launches into vtg.const_bytes, erases
// the device functions and converts the host side to vtg.

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "mlir/Pass/Pass.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/device_function_export.h"

namespace mlir::veltran_graph {

// What the pipeline hands the pass; everything is borrowed.
struct LegalizeVtlConfig {
  std::string entry_function;
  DieCompileSettings settings;
};

// Where the testing set-up takes its chip from.
using TestingChipLoader = std::function<absl::StatusOr<korvex::ChipConfig>(
    const veltran_layer::MlirCompileOptions&)>;

// The pass of the pipeline, configured.
std::unique_ptr<Pass> CreateLegalizeVtlPass(LegalizeVtlConfig config);

// "legalize-vtl" from the registry: unconfigured, so only its testing
// set-up can run; that set-up's chip load (the system configuration,
// which cannot be read yet) then fails the pass.
void RegisterLegalizeVtlPass();

// "vtl-test-legalize-vtl": the registry's pass whose testing set-up takes
// its chip from `loader`.
void RegisterLegalizeVtlTestPass(TestingChipLoader loader);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_PASS_H_
