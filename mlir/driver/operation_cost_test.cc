/*
 * Converts or parses small modules and checks the runtime, multiply-accumulate count and parameter
 * size that ComputeOpCosts leaves as attributes on their operations. The expected numbers come
 * from compiling the same operation alone with CompileSingleOpForCost and summing
 * EstimateLayerCost over its layers, so the two routes must agree. Whether an operation is costed
 * depends on its device kind in the operation map and on the operation itself. The tests share one
 * fixture, whose options must be set before the costs are computed and whose handler collects the
 * diagnostics they compare.
 */
#include "mlir/driver/operation_cost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/Parser/Parser.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/layer_cost_estimate.h"
#include "mlir/driver/test_models.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "model/layers/layer_kinds.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Members are destroyed in reverse order of declaration, so the map and the module go before the
// context the module lives in. The handler is declared after the context and the diagnostics list
// because it uses both.
class OperationCostTest : public ::testing::Test {
 protected:
  OperationCostTest()
      : handler_(&context_, [this](Diagnostic& diagnostic) {
          // Returning success marks the diagnostic as handled, so it goes no further than this
          // list; a test that expects silence has to check the list itself.
          diagnostics_.push_back(diagnostic.str());
          return success();
        }) {
    context_.loadDialect<func::FuncDialect, VtlDialect>();
    // The lowering fails while the truncation type is unspecified, which the last test provokes by
    // clearing it again.
    options_.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  }

  // The convolution and add of the small model, both on XELO.
  void ConvertModel() {
    // The ASSERT macros leave by a plain return, so this has to return void and hands its results
    // over in module_ and map_.
    auto module =
        ConvertTflModelToVtl(testing::ConvolutionAddModel(), &context_);
    ASSERT_TRUE(module.ok()) << module.status();
    module_ = std::move(*module);
    auto map = CreateOperationInfoMap(*module_);
    ASSERT_TRUE(map.ok()) << map.status();
    map_ = std::move(*map);
  }

  Operation* Find(llvm::StringRef name) {
    Operation* found = nullptr;
    // The walk is not interrupted at a match, so with several operations of one name the last one
    // visited is returned.
    module_->walk([&](Operation* op) {
      if (op->getName().getStringRef() == name) found = op;
    });
    EXPECT_NE(found, nullptr) << name.str();
    return found;
  }

  // One attribute is enough for true, so an expected false means that none of the three is there.
  // The getters cannot tell this, since they give 0 for an operation without a cost.
  static bool HasCost(Operation* op) {
    return op->hasAttr(kRuntimeAttr) || op->hasAttr(kNumMacsAttr) ||
           op->hasAttr(kParameterSizeBytesAttr);
  }

  const korvex::ChipConfig chip_config_ = korvex::LoadChipConfig(0);
  MLIRContext context_;
  std::vector<std::string> diagnostics_;
  ScopedDiagnosticHandler handler_;
  MlirCompileOptions options_ = MakeDefaultMlirCompileOptions();
  LayerNameMapper mapper_;
  OwningOpRef<ModuleOp> module_;
  std::unique_ptr<OperationInfoMap> map_;
};

TEST_F(OperationCostTest, AnOperationCostsWhatItsCompiledLayersDo) {
  ConvertModel();
  ASSERT_TRUE(
      ComputeOpCosts(*module_, *map_, chip_config_, options_, mapper_).ok());
  EXPECT_THAT(diagnostics_, IsEmpty());

  // The same sums, layer by layer, over each operation compiled alone.
  const ChipCostParams chip = MakeChipCostParams(chip_config_);
  LayerCostOptions cost_options;
  cost_options.flag_2 = true;
  for (const char* name : {"vtl.convolution", "vtl.cwise"}) {
    SCOPED_TRACE(name);
    Operation* op = Find(name);
    auto graph = CompileSingleOpForCost(chip_config_, options_, op);
    ASSERT_TRUE(graph.ok()) << graph.status();
    ASSERT_NE(*graph, nullptr);
    float runtime = 0;
    int64_t macs = 0;
    int64_t parameter_bytes = 0;
    int costed = 0;
    for (const korvex::Layer* layer : (*graph)->layers()) {
      const korvex::LayerType kind = layer->kind();
      // The graph's input and output layers are left out of the expected sums.
      if (kind == korvex::layer_kind::kInput ||
          kind == korvex::layer_kind::kOutput) {
        continue;
      }
      LayerCost cost;
      ASSERT_TRUE(EstimateLayerCost(chip, *layer, LayerCostSettings(),
                                    cost_options, cost)
                      .ok());
      runtime += cost.runtime_us();
      macs += cost.num_macs();
      parameter_bytes += cost.parameter_size_bytes();
      ++costed;
    }
    // Without a costed layer the sums below would be 0 and could match an operation that got no
    // cost at all.
    EXPECT_GT(costed, 0);
    EXPECT_GT(runtime, 0);
    // The runtime is a sum of floats, so it is compared within a few units in the last place; the
    // two integer counts must match exactly.
    EXPECT_FLOAT_EQ(GetOpRuntimeInUs(op), runtime);
    EXPECT_EQ(GetOpNumMacs(op), macs);
    EXPECT_EQ(GetOpParameterSizeBytes(op), parameter_bytes);
  }
  // A 1x1 convolution of 8 channels over 4 x 4 pixels: 1024 multiply-
  // accumulates and 64 one-byte weights.
  EXPECT_EQ(GetOpNumMacs(Find("vtl.convolution")), 1024);
  // 8 input times 8 output channels make 64 weights, and each is used once at each of the 16
  // pixels: 64 * 16 = 1024.
  EXPECT_EQ(GetOpParameterSizeBytes(Find("vtl.convolution")), 64);
  EXPECT_EQ(GetOpParameterSizeBytes(Find("vtl.cwise")), 0);
}

// With parameter caching the convolution's weights leave its runtime: the
// estimate is the cached one, and it differs from the uncached one.
TEST_F(OperationCostTest, ParameterCachingReachesTheEstimates) {
  ConvertModel();
  // The option has to be set before both ComputeOpCosts and the separate compile below, so that
  // the two see the same settings.
  options_.set_enable_parameter_caching(true);
  ASSERT_TRUE(
      ComputeOpCosts(*module_, *map_, chip_config_, options_, mapper_).ok());
  Operation* conv = Find("vtl.convolution");
  auto graph = CompileSingleOpForCost(chip_config_, options_, conv);
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_NE(*graph, nullptr);
  const ChipCostParams chip = MakeChipCostParams(chip_config_);
  float cached = 0;
  float uncached = 0;
  for (const korvex::Layer* layer : (*graph)->layers()) {
    const korvex::LayerType kind = layer->kind();
    if (kind == korvex::layer_kind::kInput ||
        kind == korvex::layer_kind::kOutput) {
      continue;
    }
    // Each layer of the one compiled graph is estimated twice with only the caching option
    // changed, so a difference between the sums comes from that option alone.
    for (bool caching : {true, false}) {
      LayerCostOptions cost_options;
      cost_options.flag_2 = true;
      cost_options.parameter_caching = caching;
      LayerCost cost;
      ASSERT_TRUE(EstimateLayerCost(chip, *layer, LayerCostSettings(),
                                    cost_options, cost)
                      .ok());
      (caching ? cached : uncached) += cost.runtime_us();
    }
  }
  // If the two sums were equal, the next check would pass whichever estimate ComputeOpCosts had
  // used.
  EXPECT_NE(cached, uncached);
  EXPECT_FLOAT_EQ(GetOpRuntimeInUs(conv), cached);
}

// Operations the die's scalar core runs are not compiled for a cost; a
// classifier over floats is.
TEST_F(OperationCostTest, ScalarCoreOperationsCompileToNothing) {
  // The order of the operations matters: the loop below pairs them by position with false, false,
  // true. The two classifiers differ only in element type, i32 against f32.
  module_ = parseSourceString<ModuleOp>(R"mlir(
    func.func @main(%i: tensor<1x4xi32>, %f: tensor<1x4xf32>, %x: tensor<1x4x6x3xi8>, %p: tensor<1x2x3x3xi8>) {
      %0 = "vtl.classifier"(%i) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x4xi32>) -> tensor<1x4xi32>
      %1 = "vtl.index_unpool"(%p, %p) {y_out_length = 4 : i32, x_out_length = 6 : i32} : (tensor<1x2x3x3xi8>, tensor<1x2x3x3xi8>) -> tensor<1x4x6x3xi8>
      %2 = "vtl.classifier"(%f) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
      return
    })mlir",
                                        &context_);
  // The handler has swallowed the parser's errors, so they are printed here from the list.
  ASSERT_TRUE(module_) << ::testing::PrintToString(diagnostics_);
  func::FuncOp function = *module_->getOps<func::FuncOp>().begin();
  auto op = function.front().begin();
  for (bool compiled : {false, false, true}) {
    SCOPED_TRACE(op->getName().getStringRef().str());
    // The iterator steps on only after the trace above has read the name; the return at the end of
    // the block is not reached in three rounds.
    auto graph = CompileSingleOpForCost(chip_config_, options_, &*op++);
    ASSERT_TRUE(graph.ok()) << graph.status();
    // Not being compiled is no error: the status is ok and the graph pointer is null.
    EXPECT_EQ(*graph != nullptr, compiled);
  }
}

TEST_F(OperationCostTest, OnlyXeloOperationsAreCosted) {
  ConvertModel();
  // Only the map entry is moved to the die; the operation stays as it was, so the map must be what
  // decides.
  Operation* conv = Find("vtl.convolution");
  (*map_)[conv].device_kind = kDieDeviceKind;
  ASSERT_TRUE(
      ComputeOpCosts(*module_, *map_, chip_config_, options_, mapper_).ok());
  EXPECT_FALSE(HasCost(conv));
  // The add still on XELO shows that a skipped operation does not end the walk.
  EXPECT_TRUE(HasCost(Find("vtl.cwise")));
}

TEST_F(OperationCostTest, LoopsAndAcceleratorOneHotsGetNoCost) {
  module_ = parseSourceString<ModuleOp>(R"mlir(
    func.func @main(%a: tensor<1x1x1x4xi8>, %c: tensor<i1>) -> tensor<1x1x1x4xi8> {
      %0 = "vtl.while"(%a) ({
      ^bb0(%x: tensor<1x1x1x4xi8>):
        vtl.yield %c : tensor<i1>
      }, {
      ^bb0(%x: tensor<1x1x1x4xi8>):
        vtl.yield %x : tensor<1x1x1x4xi8>
      }) : (tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8>
      %1 = "vtl.one_hot_xelo"(%0) {depth = 4 : i32, on_value = 1 : i32, off_value = 0 : i32, dimension_index = -1 : i32} : (tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8>
      return %1 : tensor<1x1x1x4xi8>
    })mlir",
                                        &context_);
  ASSERT_TRUE(module_) << ::testing::PrintToString(diagnostics_);
  // The module is parsed rather than converted, so map_ is still null and a map is filled by hand.
  // Both operations are entered as XELO, so their device cannot be the reason they get no cost.
  OperationInfoMap map;
  Operation* loop = Find("vtl.while");
  Operation* one_hot = Find("vtl.one_hot_xelo");
  ASSERT_TRUE(InsertOperationInfo(loop, kXeloDeviceKind, map).ok());
  ASSERT_TRUE(InsertOperationInfo(one_hot, kXeloDeviceKind, map).ok());

  ASSERT_TRUE(
      ComputeOpCosts(*module_, map, chip_config_, options_, mapper_).ok());
  EXPECT_FALSE(HasCost(loop));
  EXPECT_FALSE(HasCost(one_hot));
  // An operation without cost attributes reads as 0 in all three getters.
  EXPECT_EQ(GetOpRuntimeInUs(loop), 0);
  EXPECT_EQ(GetOpNumMacs(loop), 0);
  EXPECT_EQ(GetOpParameterSizeBytes(loop), 0);
  auto graph = CompileSingleOpForCost(chip_config_, options_, loop);
  ASSERT_TRUE(graph.ok());
  EXPECT_EQ(*graph, nullptr);
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(OperationCostTest, AFailedCostNamesItsOperation) {
  ConvertModel();
  // Eight copies side by side do not fit four tile columns.
  options_.set_data_parallelism_inner(8);
  Operation* conv = Find("vtl.convolution");
  // Called for one operation, the cost function returns the bare error with its own code.
  // ComputeOpCosts below turns the same error into kUnknown and puts the operation's name in
  // front.
  const absl::Status alone =
      ComputeOpCost(chip_config_, options_, conv, mapper_);
  EXPECT_EQ(alone, absl::InvalidArgumentError(
                       "Insufficient number of tiles 4-4 for the data "
                       "parallelism 8-1."));
  EXPECT_FALSE(HasCost(conv));

  const absl::Status status =
      ComputeOpCosts(*module_, *map_, chip_config_, options_, mapper_);
  // The list of diagnostics was not cleared after the direct call, so the single entry expected
  // below also shows that the direct call reported none.
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(),
            "Compute op cost failed. \"conv\" (vtl.convolution): Insufficient "
            "number of tiles 4-4 for the data parallelism 8-1.");
  // The walk stops at the first failure, reported at its operation.
  EXPECT_THAT(diagnostics_,
              ElementsAre("Insufficient number of tiles 4-4 for the data "
                          "parallelism 8-1."));
  EXPECT_FALSE(HasCost(Find("vtl.cwise")));
  // Naming it in the message gave it no name in the compile's mapper.
  EXPECT_FALSE(mapper_.FindName(conv).has_value());

  // A lowering failure is reported the same way.
  diagnostics_.clear();
  // The parallelism goes back to a value that fits, so that the missing truncation type is the
  // error that comes up.
  options_.set_data_parallelism_inner(1);
  options_.clear_float_truncation_type();
  const absl::Status lowering =
      ComputeOpCosts(*module_, *map_, chip_config_, options_, mapper_);
  EXPECT_EQ(lowering.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(lowering.message(),
            "Compute op cost failed. \"conv\" (vtl.convolution): "
            "'float_truncation_type' is unspecified.");
}

}  // namespace
}  // namespace mlir::veltran_layer
