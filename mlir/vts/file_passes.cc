/*
 * Wraps the graph translator and the graph verifier as two module passes that exchange flatbuffers
 * with files. The export pass turns the module into bytes in memory and then writes them out; the
 * import pass reads a file and hands its bytes to the verifier. Both take their paths from pass
 * options, set on the command line or, for export, by the factory function. Failures are reported
 * as diagnostics on the module and then signalled to the pass manager.
 */
#include "mlir/vts/file_passes.h"

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/vts/graph_translator.h"
#include "mlir/vts/graph_verifier.h"
#include "support/file_io.h"

namespace mlir::veltran_graph {
namespace {

class FbsTranslateToFilePass
    : public PassWrapper<FbsTranslateToFilePass, OperationPass<ModuleOp>> {
 public:
  // Classes in an anonymous namespace need an explicit type id, since MLIR cannot derive a
  // reliable one from their name.
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(FbsTranslateToFilePass)

  FbsTranslateToFilePass() = default;
  // Pass options cannot be copied, so the default copy constructor is not available. This one
  // copies the base only; MLIR carries the option values over when it clones a pass.
  FbsTranslateToFilePass(const FbsTranslateToFilePass& other)
      : PassWrapper(other) {}

  StringRef getArgument() const final { return "vtg-fbs-translate"; }
  StringRef getDescription() const final {
    return "Translates VTG to a flatbuffer file.";
  }
  StringRef getName() const final { return "FbsTranslateToFilePass"; }
  void getDependentDialects(DialectRegistry& registry) const final {
    registry.insert<VtgDialect>();
  }

  void runOnOperation() final {
    ModuleOp module = getOperation();
    absl::StatusOr<std::string> bytes =
        TranslateVtgToFlatbuffer(module, chip_.getValue());
    // A failed translation or write fails the run: reporting it as a
    // success would leave a caller without its file.
    if (!bytes.ok()) {
      module->emitOpError("VTG translation failed ")
          << bytes.status().ToString();
      return signalPassFailure();
    }
    // Tested after the translation, so that a run without a file name still reports translation
    // errors.
    if (output_file_name_.empty()) return;
    if (absl::Status written =
            korvex::WriteWholeFile(output_file_name_.getValue(), *bytes);
        !written.ok()) {
      emitError(module.getLoc(), "VTG save to ")
          << output_file_name_.getValue() << " failed with "
          << written.ToString();
      return signalPassFailure();
    }
  }

  Option<std::string> output_file_name_{
      *this, "output-file-name",
      llvm::cl::desc("Output filename of the generated flatbuffer binary.")};
  Option<std::string> chip_{
      *this, "chip", llvm::cl::desc("Chip on which this graph would be run.")};
};

// The bytes live only for the run: once they are verified they are dropped, and success means just
// that the file was readable and passed the verifier.
class FbsImportPass
    : public PassWrapper<FbsImportPass, OperationPass<ModuleOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(FbsImportPass)

  FbsImportPass() = default;
  FbsImportPass(const FbsImportPass& other) : PassWrapper(other) {}

  StringRef getArgument() const final { return "vtg-fbs-import"; }
  StringRef getDescription() const final {
    return "Imports a flatbuffer file to VTG dialect.";
  }
  StringRef getName() const final { return "FbsImportPass"; }
  void getDependentDialects(DialectRegistry& registry) const final {
    registry.insert<VtgDialect>();
  }

  void runOnOperation() final {
    ModuleOp module = getOperation();
    // Checked first so that a forgotten option gets its own message instead of a file error.
    if (input_file_name_.empty()) {
      module->emitOpError("Flatbuffer input not specified.");
      return signalPassFailure();
    }
    absl::StatusOr<std::string> bytes =
        korvex::ReadWholeFile(input_file_name_.getValue());
    if (!bytes.ok()) {
      module->emitOpError("VTG import failed ") << bytes.status().ToString();
      return signalPassFailure();
    }
    if (absl::Status verified =
            VerifyGraphBuffer(reinterpret_cast<const uint8_t*>(bytes->data()),
                              bytes->size(), module);
        !verified.ok()) {
      module->emitOpError("VTG import failed ") << verified.ToString();
      return signalPassFailure();
    }
  }

  Option<std::string> input_file_name_{
      *this, "input-file-name",
      llvm::cl::desc("Filename of the flatbuffer binary to be imported.")};
};

}  // namespace

std::unique_ptr<OperationPass<ModuleOp>> CreateFbsTranslateToFilePass(
    const std::string& output_file_name, const std::string& chip) {
  // Built as the concrete type because the options are members of it; the return converts to the
  // base pointer.
  auto pass = std::make_unique<FbsTranslateToFilePass>();
  pass->output_file_name_ = output_file_name;
  pass->chip_ = chip;
  return pass;
}

// Registration builds the pass through its default constructor and lists it under getArgument's
// text, so the options then come from the pipeline's text.
void RegisterFbsImportPass() { PassRegistration<FbsImportPass>(); }
void RegisterFbsTranslateToFilePass() {
  PassRegistration<FbsTranslateToFilePass>();
}

}  // namespace mlir::veltran_graph
