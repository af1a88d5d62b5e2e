#ifndef KORVEX_MLIR_LAYER_IR_VTL_TEST_CONTEXT_H_
#define KORVEX_MLIR_LAYER_IR_VTL_TEST_CONTEXT_H_

// For this folder's tests: a context with the dialects of the MLIR path
// loaded, parsing that does not verify, and the diagnostics it reported.

#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/ir/vtl_dialect.h"

// A broken precondition ends the process with exit status 1 after one line
// on standard error naming the check, and nothing on standard output: the
// child's standard output goes to standard error, whose whole text must be
// that one line.
#define EXPECT_FATAL_LINE(statement, text)    \
  EXPECT_EXIT(                                \
      {                                       \
        ::dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                            \
      },                                      \
      ::testing::ExitedWithCode(1), "^[^\n]*" text "[^\n]*\n$")

namespace mlir::veltran_layer {

class VtlTestContext {
 public:
  VtlTestContext()
      : handler_(&context_, [this](Diagnostic& diagnostic) {
          messages_.push_back(diagnostic.str());
          return success();
        }) {
    context_.loadDialect<VtlDialect, func::FuncDialect,
                         quant::QuantizationDialect>();
  }

  MLIRContext* context() { return &context_; }

  // Parses `text` without verifying it; null on a parse error.
  OwningOpRef<ModuleOp> Parse(llvm::StringRef text) {
    ParserConfig config(&context_, /*verifyAfterParse=*/false);
    return parseSourceString<ModuleOp>(text, config);
  }

  // The first operation of the module's first function.
  static Operation* FirstOp(ModuleOp module) {
    auto function = *module.getOps<func::FuncOp>().begin();
    return &function.front().front();
  }

  // Parses `text` and runs the verifier; the messages of its diagnostics.
  std::vector<std::string> Verify(llvm::StringRef text) {
    messages_.clear();
    OwningOpRef<ModuleOp> module = Parse(text);
    if (module) (void)mlir::verify(*module);
    return messages_;
  }

  std::vector<std::string>& messages() { return messages_; }

  // The shape inference of operation `index` of `text`'s function, asked
  // without a location and then with one.
  struct Inference {
    bool parsed = false;
    bool succeeded = false;
    bool ranked = false;
    std::vector<int64_t> dims;
    // Reported without a location; must stay empty.
    std::vector<std::string> silent_messages;
    // Reported with the location.
    std::vector<std::string> messages;
  };
  Inference Infer(llvm::StringRef text, int index = 0) {
    Inference result;
    messages_.clear();
    OwningOpRef<ModuleOp> module = Parse(text);
    if (!module) return result;
    result.parsed = true;
    Operation* first = FirstOp(*module);
    auto op = llvm::cast<InferShapedTypeOpInterface>(
        &*std::next(first->getIterator(), index));
    auto ask = [&](std::optional<Location> location,
                   llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
      return op.inferReturnTypeComponents(
          &context_, location, op->getOperands(), op->getAttrDictionary(),
          op->getPropertiesStorage(), op->getRegions(), inferred);
    };
    llvm::SmallVector<ShapedTypeComponents> silent;
    bool silent_ok = mlir::succeeded(ask(std::nullopt, silent));
    result.silent_messages = messages_;
    messages_.clear();
    llvm::SmallVector<ShapedTypeComponents> inferred;
    result.succeeded = mlir::succeeded(ask(op->getLoc(), inferred));
    result.messages = messages_;
    if (silent_ok != result.succeeded)
      result.silent_messages.push_back(
          "the inference without a location answered otherwise");
    if (result.succeeded && !inferred.empty() && inferred[0].hasRank()) {
      result.ranked = true;
      result.dims.assign(inferred[0].getDims().begin(),
                         inferred[0].getDims().end());
    }
    return result;
  }

 private:
  MLIRContext context_;
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_;
};

// Expects an inference table's case: the shape `dims`, or, with `dims`
// empty, a failure reported with the location as `message` alone; nothing is
// ever reported without the location.
inline void ExpectInferred(const VtlTestContext::Inference& inference,
                           const std::vector<int64_t>& dims,
                           const std::string& message) {
  ASSERT_TRUE(inference.parsed);
  EXPECT_THAT(inference.silent_messages, ::testing::IsEmpty());
  if (dims.empty()) {
    EXPECT_FALSE(inference.succeeded);
    EXPECT_THAT(inference.messages, ::testing::ElementsAre(message));
  } else {
    ASSERT_TRUE(inference.succeeded)
        << ::testing::PrintToString(inference.messages);
    EXPECT_THAT(inference.dims, ::testing::ElementsAreArray(dims));
  }
}

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_VTL_TEST_CONTEXT_H_
