// libFuzzer target: arbitrary bytes through the TensorFlow Lite import.
// Bad bytes must give an INVALID_ARGUMENT status, never a crash; a module
// that imports must verify and read back from its own text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/tfl/flatbuffer_import.h"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlir::MLIRContext context(mlir::MLIRContext::Threading::DISABLED);
  auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
      std::string(reinterpret_cast<const char*>(data), size), &context);
  if (!module.ok()) {
    if (module.status().code() != absl::StatusCode::kInvalidArgument ||
        module.status().message().empty()) {
      Fail("A refusal that is not an INVALID_ARGUMENT with a message: " +
           module.status().ToString());
    }
    return 0;
  }
  if (mlir::failed(mlir::verify(**module))) Fail("An import does not verify.");
  std::string text;
  llvm::raw_string_ostream stream(text);
  (*module)->print(stream);
  if (!mlir::parseSourceString<mlir::ModuleOp>(text, &context)) {
    Fail("The text of an import does not parse.");
  }
  return 0;
}
