#ifndef KORVEX_MLIR_VTS_VTS_TEST_SUPPORT_H_
#define KORVEX_MLIR_VTS_VTS_TEST_SUPPORT_H_

// For this folder's tests: vtg modules parsed from text, translated, and
// read back after the structural check.

#include <string>

#include "absl/status/statusor.h"
#include "executable/vts_graph_generated.h"
#include "gtest/gtest.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/ir/vtg_tensor_ops.h"
#include "mlir/vts/graph_translator.h"
#include "mlir/vts/graph_verifier.h"

namespace mlir::veltran_graph {

namespace vts = ::korvex::executable::vts;

// The placement every argument of a placed module carries.
inline constexpr char kCallerAlias[] =
    "#caller = #vtg.buffer_meta<{type = \"CALLER_SPECIFIED\"}>\n"
    "#dram = #vtg.buffer_meta<{type = \"DEVICE_DRAM\", die_index = 0 : "
    "i32}>\n";

class VtsTest : public ::testing::Test {
 protected:
  VtsTest() {
    context_.loadDialect<VtgDialect, veltran_graph_tensor::VtgTensorDialect,
                         func::FuncDialect, quant::QuantizationDialect>();
    context_.allowUnregisteredDialects();
  }

  // The translation of `text` (with the aliases above); the module stays
  // alive for the test.
  absl::StatusOr<std::string> Translate(const std::string& text,
                                        const std::string& chip = "chip",
                                        bool verify = true) {
    ParserConfig config(&context_, verify);
    module_ = parseSourceString<ModuleOp>(kCallerAlias + text, config);
    if (!module_) return absl::UnknownError("the test module does not parse");
    return TranslateVtgToFlatbuffer(*module_, chip);
  }

  // For what only a module the verifiers would refuse can hold.
  absl::StatusOr<std::string> TranslateUnverified(const std::string& text) {
    return Translate(text, "chip", /*verify=*/false);
  }

  // The model the bytes hold, after they pass the verifier.
  static const vts::VtsModel* Read(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!VerifyGraphBuffer(data, bytes.size(), ModuleOp()).ok()) return nullptr;
    return vts::GetVtsModel(data);
  }

  // Translates and reads, failing the test on an error.
  const vts::VtsModel* TranslateAndRead(const std::string& text,
                                        const std::string& chip = "chip") {
    absl::StatusOr<std::string> bytes = Translate(text, chip);
    EXPECT_TRUE(bytes.ok()) << bytes.status();
    if (!bytes.ok()) return nullptr;
    bytes_ = *bytes;
    const vts::VtsModel* model = Read(bytes_);
    EXPECT_NE(model, nullptr);
    return model;
  }

  MLIRContext context_;
  OwningOpRef<ModuleOp> module_;
  std::string bytes_;
};

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_VTS_TEST_SUPPORT_H_
