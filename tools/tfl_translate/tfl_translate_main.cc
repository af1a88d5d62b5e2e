// tfl-translate: imports TensorFlow Lite flatbuffers into the tfl dialect
// (--import-tflite), for the lit suites and by hand. A refused model is one
// error diagnostic and exit status 1.

#include <string>

#include "absl/strings/string_view.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/SourceMgr.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/DialectRegistry.h"
#include "mlir/Tools/mlir-translate/MlirTranslateMain.h"
#include "mlir/Tools/mlir-translate/Translation.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/tfl/tfl_dialect.h"

namespace {

// Takes the main file of the source manager as one binary model. A null result tells the
// translation driver that the import failed.
mlir::OwningOpRef<mlir::Operation*> ImportTflite(llvm::SourceMgr& sources,
                                                 mlir::MLIRContext* context) {
  const llvm::MemoryBuffer* input =
      sources.getMemoryBuffer(sources.getMainFileID());
  // The view carries the buffer's size because a flatbuffer may contain zero bytes, which would
  // end a C string early. The bytes stay owned by the source manager.
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
      absl::string_view(input->getBufferStart(), input->getBufferSize()),
      context);
  if (!module.ok()) {
    // A binary model has no lines to point at, hence the unknown location.
    mlir::emitError(mlir::UnknownLoc::get(context))
        << std::string(module.status().message());
    return nullptr;
  }
  // release() gives up the module's ownership, so that only the returned reference destroys it.
  return mlir::OwningOpRef<mlir::Operation*>(module->release());
}

}  // namespace

int main(int argc, char** argv) {
  // Must be constructed before mlirTranslateMain, which parses the command line, because the
  // registration adds the --import-tflite option.
  mlir::TranslateToMLIRRegistration import_tflite(
      "import-tflite", "TensorFlow Lite flatbuffer to the tfl dialect",
      ImportTflite, [](mlir::DialectRegistry& registry) {
        registry.insert<mlir::tfl::TflDialect, mlir::func::FuncDialect,
                        mlir::quant::QuantizationDialect>();
      });
  return mlir::failed(mlir::mlirTranslateMain(
             argc, argv, "TensorFlow Lite flatbuffer translation\n"))
             ? 1
             : 0;
}
