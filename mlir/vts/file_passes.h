#ifndef KORVEX_MLIR_VTS_FILE_PASSES_H_
#define KORVEX_MLIR_VTS_FILE_PASSES_H_

// "vtg-fbs-translate" writes the module's graph flatbuffer to a file;
// "vtg-fbs-import" reads one back and verifies it, leaving the module as it
// is.

#include <memory>
#include <string>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"

namespace mlir::veltran_graph {

// With an empty file name the module is only translated.
std::unique_ptr<OperationPass<ModuleOp>> CreateFbsTranslateToFilePass(
    const std::string& output_file_name, const std::string& chip);

void RegisterFbsImportPass();
void RegisterFbsTranslateToFilePass();

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_FILE_PASSES_H_
