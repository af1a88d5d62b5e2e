// The hand-written layer-dialect forms of two shared models: they verify,
// every stored shape is the one inferred, and their shapes and quantization
// are the models'.

#include <map>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/schema_generated.h"

namespace mlir::veltran_layer {
namespace {

namespace schema = ::korvex::tflite::schema;

// Loads the .mlir form named by the test parameter before each test, so the test bodies can rely
// on a parsed module.
class ModelFormTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ParserConfig config(test_.context());
    module_ = parseSourceFile<ModuleOp>(
        std::string("lit/models/") + GetParam() + ".mlir", config);
    // A fatal failure here keeps the test body from running, so the bodies use module_ without a
    // null check; the collected messages show why parsing failed.
    ASSERT_TRUE(module_) << ::testing::PrintToString(test_.messages());
  }

  // Declared before the module because members are destroyed in reverse order, and the module must
  // go before the context it was parsed with.
  VtlTestContext test_;
  OwningOpRef<ModuleOp> module_;
};

TEST_P(ModelFormTest, InfersEveryStoredShape) {
  int inferred_ops = 0;
  // An ASSERT in the lambda leaves only the lambda, so the walk goes on and one run can report
  // several ops.
  module_->walk([&](InferShapedTypeOpInterface op) {
    llvm::SmallVector<ShapedTypeComponents> inferred;
    ASSERT_TRUE(succeeded(op.inferReturnTypeComponents(
        test_.context(), op->getLoc(), op->getOperands(),
        op->getAttrDictionary(), op->getPropertiesStorage(), op->getRegions(),
        inferred)))
        << op->getName().getStringRef().str();
    ASSERT_EQ(inferred.size(), 1u);
    EXPECT_EQ(llvm::ArrayRef<int64_t>(inferred[0].getDims()),
              llvm::cast<ShapedType>(op->getResult(0).getType()).getShape())
        << op->getName().getStringRef().str();
    ++inferred_ops;
  });
  // A walk that met no inferring op would pass silently; at least four are required.
  EXPECT_GT(inferred_ops, 3);
}

// The model's tensors by name.
std::map<std::string, const schema::Tensor*> TensorsByName(
    const schema::Model& model) {
  // Reads the first subgraph only, and a repeated name keeps the later tensor. The pointers refer
  // into the model's buffer, so the model must outlive the map.
  std::map<std::string, const schema::Tensor*> tensors;
  for (const schema::Tensor* tensor : *model.subgraphs()->Get(0)->tensors())
    tensors[tensor->name()->str()] = tensor;
  return tensors;
}

int64_t ElementCount(const schema::Tensor& tensor) {
  // Starting at 1 makes a shape without dimensions count as one element.
  int64_t count = 1;
  for (int32_t size : *tensor.shape()) count *= size;
  return count;
}

TEST_P(ModelFormTest, MatchesTheModelsShapesAndQuantization) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  absl::StatusOr<std::unique_ptr<korvex::tflite::FlatBufferModel>> model =
      korvex::tflite::FlatBufferModel::VerifyAndBuildFromFile(
          korvex::testing::SharedDir() + "/models/" + GetParam() + ".tflite");
  ASSERT_TRUE(model.ok()) << model.status();
  std::map<std::string, const schema::Tensor*> tensors =
      TensorsByName(*(*model)->GetModel());
  int matched = 0;
  module_->walk([&](Operation* op) {
    auto location = llvm::dyn_cast<NameLoc>(op->getLoc());
    // The name location is the link to the model's tensor, so ops without one, or without exactly
    // one result, are passed over.
    if (!location || op->getNumResults() != 1) return;
    auto found = tensors.find(location.getName().str());
    // A name that the model lacks is an error rather than a skip, which catches misspelt
    // locations.
    ASSERT_NE(found, tensors.end()) << location.getName().str();
    const schema::Tensor& tensor = *found->second;
    auto type = llvm::cast<ShapedType>(op->getResult(0).getType());
    SCOPED_TRACE(tensor.name()->str());
    // Weights are laid out for the layers ([z_out, y, x, z_in]); their
    // element count is the model's.
    if (llvm::isa<GenericConstantOp>(op)) {
      EXPECT_EQ(type.getNumElements(), ElementCount(tensor));
    } else {
      llvm::SmallVector<int64_t> shape(tensor.shape()->begin(),
                                       tensor.shape()->end());
      EXPECT_EQ(type.getShape(), llvm::ArrayRef<int64_t>(shape));
    }
    const schema::QuantizationParameters* quantization = tensor.quantization();
    // Each matched tensor must be quantized, since the checks below read its scales and zero
    // points.
    ASSERT_TRUE(quantization && quantization->scale());
    Type element = type.getElementType();
    if (auto per_tensor =
            llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
      ASSERT_EQ(quantization->scale()->size(), 1u);
      // MLIR keeps scales as double and the model as float, so the value is narrowed before the
      // exact comparison.
      EXPECT_EQ(static_cast<float>(per_tensor.getScale()),
                quantization->scale()->Get(0));
      EXPECT_EQ(per_tensor.getZeroPoint(), quantization->zero_point()->Get(0));
    } else {
      // Anything not quantized per tensor has to be per axis; the counts are compared first so
      // that the loop cannot index past the model's scales.
      auto per_axis = llvm::cast<quant::UniformQuantizedPerAxisType>(element);
      ASSERT_EQ(per_axis.getScales().size(), quantization->scale()->size());
      for (size_t i = 0; i < per_axis.getScales().size(); ++i) {
        EXPECT_EQ(static_cast<float>(per_axis.getScales()[i]),
                  quantization->scale()->Get(i));
        EXPECT_EQ(per_axis.getZeroPoints()[i],
                  quantization->zero_point()->Get(i));
      }
    }
    // INT32 tensors need 32 bits of storage, and tensors of other types are expected to use 8.
    EXPECT_EQ(
        llvm::cast<quant::QuantizedType>(element).getStorageTypeIntegralWidth(),
        tensor.type() == schema::TensorType::INT32 ? 32u : 8u);
    ++matched;
  });
  // Guards against a form whose locations were lost: without matches no comparison would run, so
  // at least nine are required.
  EXPECT_GT(matched, 8);
}

// The name serves for both files: "kws_dscnn_int8" selects lit/models/kws_dscnn_int8.mlir and the
// .tflite of the same name in the shared directory.
INSTANTIATE_TEST_SUITE_P(SharedModels, ModelFormTest,
                         ::testing::Values("kws_dscnn_int8",
                                           "micro_speech_int8"));

}  // namespace
}  // namespace mlir::veltran_layer
