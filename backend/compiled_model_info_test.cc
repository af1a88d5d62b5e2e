#include "backend/compiled_model_info.h"

#include <memory>
#include <tuple>
#include <vector>

#include "backend/testing/small_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Loop = std::tuple<LoopSymbol, int32_t, int32_t>;  // symbol, step, range

std::vector<Loop> LoopsOf(const ParameterLoopNestProto& nest) {
  std::vector<Loop> loops;
  for (const ParameterLoopProto& loop : nest.loops()) {
    loops.emplace_back(loop.symbol(), loop.step(), loop.range());
  }
  return loops;
}

executable::ParameterLayoutDecision Decision(int32_t divisor,
                                             std::optional<int32_t> padded,
                                             int32_t cells = 0,
                                             int32_t elements = 0) {
  executable::ParameterLayoutDecision decision;
  decision.depth_divisor = divisor;
  decision.padded_depth = padded;
  if (cells > 0) decision.cell_packing = {cells, elements};
  return decision;
}

TEST(ParameterLoopNestTest, FullyConnectedWithoutBlockingHasFourLoops) {
  const ParameterLoopNestProto nest =
      BuildLayerParameterLoopNest(std::nullopt, 40, Decision(4, 48)).ToProto();
  EXPECT_THAT(
      LoopsOf(nest),
      ::testing::ElementsAre(Loop{LOOP_ZIN, 1, 4}, Loop{LOOP_ZIN, 4, 48},
                             Loop{LOOP_ZIN, 48, 40}, Loop{LOOP_ZIN, 40, 40}));
  EXPECT_THAT(nest.outer_loop_of(),
              UnorderedElementsAre(Pair(0, 1), Pair(1, 2)));
  EXPECT_THAT(nest.parent_loop_of(),
              UnorderedElementsAre(Pair(1, 0), Pair(3, 1)));
}

// Cells of 8 elements in groups of 2 over a padded depth of 32, under a
// 3 x 3 kernel: eight loops, nine with a third kernel extent of 2 or more.
TEST(ParameterLoopNestTest, BlockedConvolutionsHaveEightOrNineLoops) {
  const executable::ParameterLayoutDecision decision = Decision(4, 32, 2, 8);
  const ParameterLoopNestProto nest =
      BuildLayerParameterLoopNest(ParameterKernel{1, 3, 3}, 30, decision)
          .ToProto();
  EXPECT_THAT(
      LoopsOf(nest),
      ::testing::ElementsAre(Loop{LOOP_ZIN, 1, 4}, Loop{LOOP_ZIN, 4, 8},
                             Loop{LOOP_ZIN, 16, 32}, Loop{LOOP_KX, 1, 3},
                             Loop{LOOP_KY, 1, 3}, Loop{LOOP_ZIN, 32, 30},
                             Loop{LOOP_ZIN, 8, 16}, Loop{LOOP_ZIN, 30, 30}));
  EXPECT_THAT(nest.outer_loop_of(),
              UnorderedElementsAre(Pair(0, 1), Pair(1, 2), Pair(2, 5),
                                   Pair(5, 7), Pair(6, 7)));
  EXPECT_THAT(nest.parent_loop_of(),
              UnorderedElementsAre(Pair(1, 0), Pair(6, 1)));
  EXPECT_EQ(BuildLayerParameterLoopNest(ParameterKernel{2, 3, 3}, 30, decision)
                .count(),
            9);
  EXPECT_EQ(BuildLayerParameterLoopNest(ParameterKernel{1, 3, 3}, 30, decision)
                .count(),
            8);
}

TEST(ParameterLoopNestDeathTest, BrokenNestsAreFatal) {
  // A padded depth that is no whole number of cell groups.
  EXPECT_EXIT(
      BuildLayerParameterLoopNest(std::nullopt, 30, Decision(4, 24, 2, 8)),
      ExitedWithCode(1), "");
  LayerParameterLoopNest nest;
  nest.Append(LOOP_ZIN, 1, 4);
  nest.Append(LOOP_KX, 1, 3);
  EXPECT_EXIT(nest.LinkInnerToOuter(0, 1), ExitedWithCode(1),
              "Inner loop\\[0\\]: symbol:zin, range:4, step:1, start:null, "
              "end:null, Outer loop\\[1\\]: symbol:kx");
  EXPECT_EXIT(nest.SetParentLoop(1, 0), ExitedWithCode(1), "");
}

TEST(ParameterLoopTest, TextWithAndWithoutBounds) {
  ParameterLoop loop{LOOP_KY, 1, 3, std::nullopt, 0};
  EXPECT_EQ(ParameterLoopToString(loop),
            "symbol:ky, range:3, step:1, start:null, end:null");
  loop.start = 0;
  loop.end = 2;
  EXPECT_EQ(ParameterLoopToString(loop),
            "symbol:ky, range:3, step:1, start:0, end:2");
}

TEST(LayerParameterLayoutTest, ByKind) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  model::LayerProto conv = MakeLayer("conv", k::kConvolution, {"in"});
  conv.set_kernel_y_dim(3);
  conv.set_kernel_x_dim(5);
  net.Add(conv);
  model::LayerProto conv3d = MakeLayer("conv3d", k::kConvolution3d, {"in"});
  conv3d.set_kernel_w_dim(2);
  conv3d.set_kernel_y_dim(3);
  conv3d.set_kernel_x_dim(5);
  net.Add(conv3d);
  net.Add(MakeLayer("fc", k::kFullyConnected, {"in"}));
  net.Add(MakeLayer("resize", k::kImageInterpolation, {"in"}));
  net.Add(MakeLayer("pool", k::kPooling, {"in"}));
  net.Link();
  net.SetShapeOfAll(1, 4, 4, 16);

  const auto conv_layout = ToLayerParameterLayout(net["conv"], Decision(1, {}));
  ASSERT_TRUE(conv_layout.has_value());
  EXPECT_THAT(
      LoopsOf(conv_layout->loop_nest()),
      ::testing::ElementsAre(Loop{LOOP_ZIN, 1, 1}, Loop{LOOP_ZIN, 1, 16},
                             Loop{LOOP_KX, 1, 5}, Loop{LOOP_KY, 1, 3},
                             Loop{LOOP_ZIN, 16, 16}, Loop{LOOP_ZIN, 16, 16}));
  // A 3-D convolution's third kernel dimension adds its own loop.
  const auto conv3d_layout =
      ToLayerParameterLayout(net["conv3d"], Decision(1, {}));
  ASSERT_TRUE(conv3d_layout.has_value());
  EXPECT_THAT(LoopsOf(conv3d_layout->loop_nest()),
              ::testing::ElementsAre(
                  Loop{LOOP_ZIN, 1, 1}, Loop{LOOP_ZIN, 1, 16},
                  Loop{LOOP_KX, 1, 5}, Loop{LOOP_KY, 1, 3}, Loop{LOOP_KW, 1, 2},
                  Loop{LOOP_ZIN, 16, 16}, Loop{LOOP_ZIN, 16, 16}));
  EXPECT_EQ(ToLayerParameterLayout(net["fc"], Decision(1, {}))
                ->loop_nest()
                .loops_size(),
            4);

  // Interpolation: only with exact positions.
  executable::ParameterLayoutDecision interpolation;
  EXPECT_FALSE(ToLayerParameterLayout(net["resize"], interpolation));
  interpolation.exact_positions = executable::ExactPositions{{3}, {1}};
  const auto exact = ToLayerParameterLayout(net["resize"], interpolation);
  ASSERT_TRUE(exact.has_value());
  EXPECT_THAT(exact->exact_positions().x_indices(), ::testing::ElementsAre(3));
  EXPECT_THAT(exact->exact_positions().y_indices(), ::testing::ElementsAre(1));

  EXPECT_EXIT(ToLayerParameterLayout(net["pool"], Decision(1, {})),
              ExitedWithCode(1), "Parameter layout decision for layer pool");
}

// In the regions-only mode no layouts are recorded; the rest is filled.
TEST(CompiledModelInfoTest, RegionsOnlyHasNoLayouts) {
  const std::unique_ptr<LayerGraph> model = testing::PassThroughModel("m");
  CompilerOptions options;
  options.set_prepare_regions_only(true);
  options.mutable_parallelism()->set_row_groups(2);
  const CompiledModelInfoProto info =
      BuildCompiledModelInfo(FirstGenerationChip(), options, *model, nullptr);
  EXPECT_EQ(info.model().name(), "m");
  EXPECT_EQ(info.model().layers_size(), 2);
  EXPECT_EQ(info.chip_settings().float_support(), FLOAT_UNSUPPORTED);
  EXPECT_EQ(info.chip_settings().interpolation_fraction_bits(),
            FirstGenerationChip().fixed_point().fraction_bits());
  EXPECT_TRUE(info.parameter_layouts().empty());
  EXPECT_EQ(info.num_tile_groups(), 2);

  ChipConfig floating = FirstGenerationChip();
  floating.mutable_tile_config()->set_compiled_info_mode(true);
  EXPECT_EQ(BuildCompiledModelInfo(floating, options, *model, nullptr)
                .chip_settings()
                .float_support(),
            FLOAT_SUPPORTED);
}

}  // namespace
}  // namespace korvex::backend
