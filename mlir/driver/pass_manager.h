#ifndef KORVEX_MLIR_DRIVER_PASS_MANAGER_H_
#define KORVEX_MLIR_DRIVER_PASS_MANAGER_H_

// The one maker of the MLIR road's pass managers, so that the process-wide
// IR printing and threading settings below hold for every pipeline alike.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassManager.h"

// Pass arguments before (after) which the IR is printed; "all" selects
// every pass.
ABSL_DECLARE_FLAG(std::vector<std::string>, print_ir_before);
ABSL_DECLARE_FLAG(std::vector<std::string>, print_ir_after);
// Print the whole module rather than the operation a pass runs on.
ABSL_DECLARE_FLAG(bool, print_ir_module_scope);
// After a pass, print only when it changed the IR.
ABSL_DECLARE_FLAG(bool, print_ir_after_change);
ABSL_DECLARE_FLAG(bool, disable_mlir_threading);
// Forwarded to MLIR's printer once, before the first pass manager.
ABSL_DECLARE_FLAG(bool, print_debug_info);
ABSL_DECLARE_FLAG(int32_t, elide_elements_attrs_if_larger);

namespace mlir::veltran_layer {

// A pass manager on `context` that verifies after each pass and prints the
// IR to standard output as the flags ask. Module-scope printing needs a
// context without threads: the context's threads are turned off for it, as
// for `disable_mlir_threading`.
std::unique_ptr<PassManager> CreatePassManager(MLIRContext* context);

// The command line handed to MLIR's printer options: an empty program name,
// then "-mlir-print-debuginfo" and "-mlir-elide-elementsattrs-if-larger=N"
// when their flags ask for them.
std::vector<std::string> ForwardedMlirFlagArguments();

// Registers MLIR's printer options and parses `ForwardedMlirFlagArguments`
// into them, when there is more than the program name to parse; only the
// first call does anything. `CreatePassManager` calls
// it; tools parse their own command line instead.
void ForwardMlirFlags();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_PASS_MANAGER_H_
