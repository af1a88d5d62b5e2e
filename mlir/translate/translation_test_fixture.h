#ifndef KORVEX_MLIR_TRANSLATE_TRANSLATION_TEST_FIXTURE_H_
#define KORVEX_MLIR_TRANSLATE_TRANSLATION_TEST_FIXTURE_H_

// For this folder's tests: translating small functions written as text.

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translation_context.h"
#include "mlir/translate/translator.h"
#include "model/schema/layer_model.pb.h"

namespace mlir::veltran_layer {

class TranslationTest : public ::testing::Test {
 protected:
  // The whole translation of function `name` (the first when empty) of
  // `text`, which must parse.
  absl::StatusOr<korvex::model::ModelProto> Translate(
      const std::string& text, const std::string& name = "") {
    context_.messages().clear();
    module_ = context_.Parse(text);
    EXPECT_TRUE(module_) << text;
    if (!module_) return absl::UnknownError("does not parse");
    mapper_ = std::make_unique<LayerNameMapper>();
    return TranslateFunctionToModelProto(Function(name), "model", *mapper_);
  }

  // Each operation of the first function through TranslateOperation, as the
  // driver's walk does but without its checks and block names: for forms
  // the checks refuse.
  absl::StatusOr<korvex::model::ModelProto> Walk(const std::string& text) {
    context_.messages().clear();
    module_ = context_.Parse(text);
    EXPECT_TRUE(module_) << text;
    if (!module_) return absl::UnknownError("does not parse");
    walk_context_ = TranslationContext();
    walk_context_.vtl_dialect = context_.context()->getLoadedDialect("vtl");
    mapper_ = std::make_unique<LayerNameMapper>();
    walk_context_.mapper = mapper_.get();
    korvex::model::ModelProto model;
    for (Block& block : Function("").getBody())
      for (Operation& op : block) {
        if (llvm::isa<func::ReturnOp>(op)) break;
        absl::Status status = TranslateOperation(walk_context_, &op, model);
        if (!status.ok()) return status;
      }
    return model;
  }

  func::FuncOp Function(const std::string& name) {
    if (name.empty()) return *module_->getOps<func::FuncOp>().begin();
    return module_->lookupSymbol<func::FuncOp>(name);
  }

  // The layer of that name; fails the test when there is none.
  static const korvex::model::LayerProto& Layer(
      const korvex::model::ModelProto& model, const std::string& name) {
    for (const korvex::model::LayerProto& layer : model.layers())
      if (layer.name() == name) return layer;
    ADD_FAILURE() << "no layer " << name;
    return korvex::model::LayerProto::default_instance();
  }

  static std::vector<std::string> LayerNames(
      const korvex::model::ModelProto& model) {
    std::vector<std::string> names;
    for (const korvex::model::LayerProto& layer : model.layers())
      names.push_back(layer.name());
    return names;
  }

  std::vector<std::string>& messages() { return context_.messages(); }

  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  // A new one for each translation, so that names start afresh.
  std::unique_ptr<LayerNameMapper> mapper_ =
      std::make_unique<LayerNameMapper>();
  TranslationContext walk_context_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_TRANSLATION_TEST_FIXTURE_H_
