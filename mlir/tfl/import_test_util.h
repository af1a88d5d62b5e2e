#ifndef KORVEX_MLIR_TFL_IMPORT_TEST_UTIL_H_
#define KORVEX_MLIR_TFL_IMPORT_TEST_UTIL_H_

// For this folder's tests: a model imported into a context of its own, and
// readable views of what the import made.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/tfl/tfl_dialect.h"

namespace korvex::mlir_tfl::testing {

struct Imported {
  std::unique_ptr<mlir::MLIRContext> context =
      std::make_unique<mlir::MLIRContext>();
  absl::Status status;
  mlir::OwningOpRef<mlir::ModuleOp> module;

  mlir::func::FuncOp main() {
    return module->lookupSymbol<mlir::func::FuncOp>("main");
  }
  // The operations of "main" named `name` ("tfl.add"), in order.
  std::vector<mlir::Operation*> Ops(llvm::StringRef name) {
    std::vector<mlir::Operation*> ops;
    for (mlir::Operation& op : main().front()) {
      if (op.getName().getStringRef() == name) ops.push_back(&op);
    }
    return ops;
  }
  mlir::Operation* Op(llvm::StringRef name) {
    std::vector<mlir::Operation*> ops = Ops(name);
    return ops.empty() ? nullptr : ops.front();
  }
};

inline Imported Import(const std::string& bytes) {
  Imported imported;
  auto module = ImportTfliteFlatbuffer(bytes, imported.context.get());
  imported.status = module.status();
  if (module.ok()) imported.module = *std::move(module);
  return imported;
}

// The printed form of `op` (a module: with locations), for round trips.
inline std::string Print(mlir::Operation* op) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  op->print(stream, mlir::OpPrintingFlags().enableDebugInfo());
  return text;
}

// The printed attribute dictionary of `op`.
inline std::string AttributeText(mlir::Operation* op) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  op->getAttrDictionary().print(stream);
  return text;
}

// The printed form of a type or location.
template <typename T>
std::string Text(T value) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  value.print(stream);
  return text;
}

// Prints the module, parses the text into a fresh context and prints that:
// the two texts (the second empty when parsing failed).
inline std::pair<std::string, std::string> RoundTrip(Imported& imported) {
  const std::string first = Print(imported.module->getOperation());
  mlir::MLIRContext context;
  context.loadDialect<mlir::tfl::TflDialect, mlir::func::FuncDialect,
                      mlir::quant::QuantizationDialect>();
  mlir::OwningOpRef<mlir::ModuleOp> parsed =
      mlir::parseSourceString<mlir::ModuleOp>(first, &context);
  if (!parsed) return {first, ""};
  return {first, Print(parsed->getOperation())};
}

}  // namespace korvex::mlir_tfl::testing

#endif  // KORVEX_MLIR_TFL_IMPORT_TEST_UTIL_H_
