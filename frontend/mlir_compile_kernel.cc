/*
 * Exports a delegated partition as a flatbuffer, imports it into an MLIR module and runs the back
 * end on that module to get the graph bytes. Each stage runs only if the one before it succeeded,
 * and the first failure is returned as a status. The conversion and the back end share one MLIR
 * context, whose diagnostics collect in a local list and are appended to the status if either
 * fails.
 */
#include "frontend/mlir_compile_kernel.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/mlir_backend.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "support/status_macros.h"
#include "tflite/export_subgraph.h"

namespace korvex::frontend {
namespace {

namespace vtl = ::mlir::veltran_layer;

// `status` with the diagnostics emitted while it came about.
absl::Status WithDiagnostics(const absl::Status& status,
                             const std::vector<std::string>& diagnostics) {
  if (status.ok() || diagnostics.empty()) return status;
  // The code is kept and only the text grows: a message with two diagnostics becomes three lines.
  return absl::Status(
      status.code(),
      absl::StrCat(status.message(), "\n", absl::StrJoin(diagnostics, "\n")));
}

}  // namespace

vtl::MlirCompileOptions MlirOptionsForPartition(
    const CompilerOptions& compiler_options) {
  vtl::MlirCompileOptions options = vtl::MakeDefaultMlirCompileOptions();
  // The one field here that depends on the request.
  options.set_compiler_option_1(compiler_options.embed_compiled_model_info());
  options.set_float_truncation_type(vtl::FLOAT_TRUNCATION_TYPE_FLOAT16);
  options.set_prefix("");
  return options;
}

absl::StatusOr<std::string> MlirCompileKernel(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& runtime_inputs, const ChipConfig& chip,
    const CompilerOptions& compiler_options) {
  // A failed export returns here, before any diagnostics can exist, so its status goes out as it
  // is.
  KORVEX_ASSIGN_OR_RETURN(
      const std::string flatbuffer,
      tflite::ExportSubgraphToFlatbuffer(context, params, runtime_inputs));
  // The compile child runs one partition at a time.
  mlir::MLIRContext mlir_context(mlir::MLIRContext::Threading::DISABLED);
  // Diagnostics go with the status rather than to standard error: a
  // partition that fails stays on the CPU and the compile goes on.
  std::vector<std::string> diagnostics;
  // Registered before the conversion so that nothing is missed. The lambda holds a reference to
  // `diagnostics`, which is therefore declared first and outlives the handler.
  mlir::ScopedDiagnosticHandler handler(
      &mlir_context, [&diagnostics](mlir::Diagnostic& diagnostic) {
        std::string line;
        llvm::raw_string_ostream stream(line);
        stream << diagnostic.getLocation() << ": " << diagnostic.str();
        diagnostics.push_back(std::move(line));
        // Success marks the diagnostic as handled, so MLIR does not pass it on to its default
        // printing.
        return mlir::success();
      });
  absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
      vtl::ConvertTflModelToVtl(flatbuffer, &mlir_context);
  if (!module.ok()) return WithDiagnostics(module.status(), diagnostics);

  const vtl::MlirCompileOptions options =
      MlirOptionsForPartition(compiler_options);
  vtl::MlirBackendContext backend;
  backend.config = &chip;
  backend.compiler_options = &options;
  // A non-owning handle: `module` still owns the operation and must stay alive while the back end
  // runs.
  backend.module = **module;
  const absl::Status compiled = vtl::RunMlirBackend(backend);
  if (!compiled.ok()) return WithDiagnostics(compiled, diagnostics);
  // A member is not moved implicitly on return; without the move the bytes would be copied.
  return std::move(backend.output);
}

}  // namespace korvex::frontend
