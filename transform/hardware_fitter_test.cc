#include "transform/hardware_fitter.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Mode = model::PoolingLayerParameters;

class HardwareFitterTest : public ::testing::Test {
 protected:
  std::unique_ptr<LayerGraph> Fit(const LayerGraph& graph) {
    HardwareFitter fitter(&config_, &options_);
    absl::StatusOr<std::unique_ptr<LayerGraph>> result = fitter.Run(graph);
    EXPECT_TRUE(result.ok()) << result.status();
    return result.ok() ? *std::move(result) : nullptr;
  }

  ChipConfig config_;
  CompilerOptions options_;
};

model::LayerProto Conv(const std::string& name, const std::string& input,
                       int kernel, int stride, int depth = 8) {
  return model::MakeConvolutionLayerDefault(
      name, testing::U8(), testing::U8(), model::NONE, model::SAME, depth,
      {kernel, kernel, stride, stride}, input);
}

TEST_F(HardwareFitterTest, NothingToDoGivesACopy) {
  auto graph = BuildGraph({Input("in", 1, 4, 4, 8), Conv("c", "in", 1, 1)});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  auto result = Fit(*graph);
  EXPECT_EQ(LayerNames(*result), LayerNames(*graph));
  EXPECT_NE(result.get(), graph.get());
}

std::unique_ptr<LayerGraph> MaxPooling(int ky, int kx) {
  return BuildGraph(
      {Input("in", 1, ky, kx, 4),
       model::MakePoolingLayerForMode("pool", testing::U8(), Mode::MAX,
                                      model::VALID, {ky, kx, ky, kx}, "in")});
}

TEST_F(HardwareFitterTest, LargePoolingWindowsAreSplit) {
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(12, 12))), ElementsAre("in", "pool"));
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(13, 12))),
              ElementsAre("in", "pool.first_pass_x", "pool"));
  config_.mutable_tile_config()->set_tensor_op_option_112(true);
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(13, 12))), ElementsAre("in", "pool"));
}

std::unique_ptr<LayerGraph> InterpolationBesideConvolution(int stride) {
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 8), Conv("c", "in", 1, stride),
       model::MakeImageInterpolationLayerWithStrideMode(
           "up", testing::U8(),
           model::ImageInterpolationLayerParameters::BILINEAR,
           model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 16, 16,
           "in")});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  return graph;
}

TEST_F(HardwareFitterTest, InterpolationGetsItsOwnCopyBesideAWindow) {
  auto strided = Fit(*InterpolationBesideConvolution(2));
  EXPECT_THAT(InputNames(*strided, "up"), ElementsAre("in.identity_for_up"));
  EXPECT_THAT(InputNames(*strided, "c"), ElementsAre("in"));
  auto plain = Fit(*InterpolationBesideConvolution(1));
  EXPECT_THAT(InputNames(*plain, "up"), ElementsAre("in"));
}

// p feeds a z concatenation and a consumer of the given output size.
std::unique_ptr<LayerGraph> ConcatenatedAndConsumed(int side) {
  auto graph = BuildGraph(
      {Input("in", 1, 4, 4, 8), Input("in2", 1, 4, 4, 8),
       model::MakeIdentityLayer("p", "in"),
       model::MakeConcatenationLayer(
           "k", model::ConcatenationLayerParameters::Z, {"p", "in2"}),
       model::MakePoolingLayerForMode(
           "other", testing::U8(), Mode::MAX, model::VALID,
           {4 / side, 4 / side, 4 / side, 4 / side}, "p")});
  return graph;
}

TEST_F(HardwareFitterTest, IdentityBeforeAZConcatenation) {
  EXPECT_THAT(InputNames(*Fit(*ConcatenatedAndConsumed(1)), "k"),
              ElementsAre("p", "in2"));
  EXPECT_THAT(InputNames(*Fit(*ConcatenatedAndConsumed(4)), "k"),
              ElementsAre("p.identity_for_k", "in2"));
}

// A FULLY_CONNECTED of `depth` outputs cut into two halves.
std::unique_ptr<LayerGraph> HalvedFullyConnected(int depth) {
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8),
       model::MakeFullyConnectedLayerDefault("fc", testing::U8(), testing::U8(),
                                             model::NONE, depth, "in"),
       model::MakeSliceLayer("s0", model::DIMENSION_MODE_Z, 0, depth / 2, "fc"),
       model::MakeSliceLayer("s1", model::DIMENSION_MODE_Z, depth / 2,
                             depth / 2, "fc")});
  testing::StoreWeights(*graph, "fc", TypedArray(0, {depth, 1, 1, 8}),
                        std::vector<int32_t>(depth, 0));
  return graph;
}

TEST_F(HardwareFitterTest, DepthSlicesSplitOnlyWhenEnabledAndAligned) {
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(2048))), Contains("fc"));
  config_.mutable_tile_config()->set_pooling_split_option(true);
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(2048))),
              ElementsAre("in", "fc.split0", "fc.split1"));
  // Halves of 1536 are no multiple of the 1024 lanes.
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(3072))), Contains("fc"));
}

TEST_F(HardwareFitterTest, SparseConversionNeedsBothSwitches) {
  auto sparse = [] {
    auto graph = BuildGraph(
        {Input("in", 1, 1, 1, 16),
         model::MakeFullyConnectedLayerDefault(
             "fc", testing::U8(), testing::U8(), model::NONE, 4, "in")});
    TypedArray weights(0, {4, 16});
    weights.SetBits(0, 1);
    testing::StoreWeights(*graph, "fc", weights, {0, 0, 0, 0});
    return graph;
  };
  options_.set_fully_connected_rewrite(true);
  EXPECT_EQ(Fit(*sparse())->LayerByName("fc").kind(),
            layer_kind::kFullyConnected);
  config_.mutable_tile_config()->set_sparse_matmul_supported(true);
  EXPECT_EQ(Fit(*sparse())->LayerByName("fc").kind(), layer_kind::kSfc);
  options_.set_fully_connected_rewrite(false);
  EXPECT_EQ(Fit(*sparse())->LayerByName("fc").kind(),
            layer_kind::kFullyConnected);
}

TEST_F(HardwareFitterTest, RewritingPastTheLimitIsAnInternalError) {
  // Two large poolings need two rewrites.
  auto graph = BuildGraph(
      {Input("in", 1, 13, 12, 4),
       model::MakePoolingLayerForMode("a", testing::U8(), Mode::MAX,
                                      model::VALID, {13, 12, 13, 12}, "in"),
       model::MakePoolingLayerForMode("b", testing::U8(), Mode::MAX,
                                      model::VALID, {13, 12, 13, 12}, "in")});
  HardwareFitter fitter(&config_, &options_);
  fitter.set_rewrite_limit(2);
  EXPECT_TRUE(fitter.Run(*graph).ok());
  fitter.set_rewrite_limit(1);
  const absl::Status status = fitter.Run(*graph).status();
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");
}

TEST(HardwareFitterDeathTest, NeedsConfigurationAndOptions) {
  ChipConfig config;
  CompilerOptions options;
  EXPECT_EXIT(HardwareFitter(nullptr, &options), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(HardwareFitter(&config, nullptr), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex
