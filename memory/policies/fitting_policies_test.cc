/*
 * Checks which policy class the factories return for given compiler options, and what those
 * policies answer about small graphs: whether to split a layer's depth, which mode a layer has,
 * and whether a grid of boxes is accepted. Configs come from the embedded chip, with a field or
 * two changed where a case needs it, and layers are looked up by name in graphs built with
 * ModelMaker. The policies take config and options by pointer, so both must outlive the policy
 * that uses them. Refused input shows up as a process exit with code 1 and a message that starts
 * with "Internal error".
 */
#include "memory/policies/fitting_policies.h"

#include <memory>
#include <optional>

#include "config/chip_config_loader.h"
#include "gtest/gtest.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using ::korvex::testing::ModelMaker;

// The embedded chip with a narrow transfer wider than a narrow row, which
// lets layers split their output depth over the tiles.
ChipConfig WideTransferChip() {
  ChipConfig config = LoadChipConfig(0);
  config.mutable_tile_config()->set_narrow_transfer_bytes(16);
  return config;
}

// Casts a raw enum number: 0 leads to NoZSplitPolicy and 2 to ZSplitShapePolicy in the next test,
// while options that never set the field lead to ZSplitCostPolicy.
CompilerOptions Options(int fitter_policy) {
  CompilerOptions options;
  options.mutable_fitter_policy()->set_policy(
      static_cast<korvex::FitterPolicy>(fitter_policy));
  return options;
}

TEST(MemoryFitterPolicyTest, OptionPicksThePolicy) {
  const ChipConfig config = LoadChipConfig(0);
  const CompilerOptions defaults;
  // The smart pointer from the factory is a temporary that dies at the end of this statement, so
  // the cast result may be compared with null here but not kept for later lines.
  EXPECT_NE(dynamic_cast<ZSplitCostPolicy*>(
                MakeMemoryFitterPolicy(&config, &defaults).get()),
            nullptr);
  const CompilerOptions none = Options(0);
  EXPECT_NE(dynamic_cast<NoZSplitPolicy*>(
                MakeMemoryFitterPolicy(&config, &none).get()),
            nullptr);
  const CompilerOptions shape = Options(2);
  EXPECT_NE(dynamic_cast<ZSplitShapePolicy*>(
                MakeMemoryFitterPolicy(&config, &shape).get()),
            nullptr);
}

TEST(MemoryFitterPolicyDeathTest, BrokenConstruction) {
  const CompilerOptions options;
  // EXPECT_EXIT runs its statement in a child process, so the exit ends only the child and the
  // test goes on to the next check.
  EXPECT_EXIT(MakeMemoryFitterPolicy(nullptr, &options),
              ::testing::ExitedWithCode(1), "^Internal error");
  ChipConfig inexact = LoadChipConfig(0);
  // 1000 is no multiple of 256, the divisor in the capacity check of the next test; the
  // constructor itself exits on it, before the policy is asked anything.
  inexact.mutable_tile_config()->set_wide_memory_bytes(1000);
  EXPECT_EXIT(ZSplitCostPolicy(&inexact, &options),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(MemoryFitterPolicyTest, CostPolicySplitsConvolutionsThatComputeFaster) {
  // A 3 x 3 convolution over 64 channels: with 16 outputs the split runs
  // 32 cycles against 144 unsplit and the depth is below the 64 lanes;
  // with 64 outputs both take 144 cycles and nothing asks for the split.
  const auto graph = ModelMaker()
                         .Input("in", 8, 8, 64)
                         .Conv("narrow", "in", 16, 3, 3)
                         .Conv("deep", "in", 64, 3, 3)
                         .Build();
  const ChipConfig config = WideTransferChip();
  const CompilerOptions options;
  const ZSplitCostPolicy policy(&config, &options);
  // 524288 / 256 is 2048 and 8192 / 256 is 32, so the capacity is 2080 with no remainder.
  EXPECT_EQ(policy.capacity(), (524288 + 8192) / 256);
  EXPECT_FALSE(policy.UnsplitIsCheaper(graph->LayerByName("narrow"), 16));
  EXPECT_TRUE(policy.ShouldSplitZ(graph->LayerByName("narrow")));
  EXPECT_FALSE(policy.ShouldSplitZ(graph->LayerByName("deep")));
  // The shape policy splits every convolution shallower than the lanes.
  const ZSplitShapePolicy shape(&config, &options);
  EXPECT_TRUE(shape.ShouldSplitZ(graph->LayerByName("narrow")));
  EXPECT_FALSE(shape.ShouldSplitZ(graph->LayerByName("deep")));
}

// "narrow" is the same convolution that splits on the wide-transfer chip in the test above, so the
// refusal here comes from the chip config and not from the layer.
TEST(MemoryFitterPolicyTest, NoSplitWhenTransfersAreOneRowWide) {
  const auto graph =
      ModelMaker()
          .Input("in", 8, 8, 64)
          .Conv("narrow", "in", 16, 3, 3)
          .Input("vector", 1, 1, 64)
          .Add(model::MakeSfcLayerDefault(
              "sfc", model::MakeQuantizedTensorType(0, 128, 256, 0.01),
              model::MakeQuantizedTensorType(0, 128, 256, 0.05), model::NONE,
              16, "vector"))
          .Build();
  const ChipConfig config = LoadChipConfig(0);
  const CompilerOptions options;
  for (const char* name : {"narrow", "sfc"}) {
    EXPECT_FALSE(ZSplitCostPolicy(&config, &options)
                     .ShouldSplitZ(graph->LayerByName(name)))
        << name;
    EXPECT_FALSE(ZSplitShapePolicy(&config, &options)
                     .ShouldSplitZ(graph->LayerByName(name)))
        << name;
  }
  // The counter-check for "sfc": same layer and options, only the transfer width differs, and now
  // it splits.
  const ChipConfig wide = WideTransferChip();
  EXPECT_TRUE(ZSplitCostPolicy(&wide, &options)
                  .ShouldSplitZ(graph->LayerByName("sfc")));
}

TEST(FitterPoliciesTest, OptionsPickTheThreePolicies) {
  const ChipConfig config = LoadChipConfig(0);
  CompilerOptions options;
  // The reference points into `options`, so the later set_merge_strategy call through it changes
  // the same object the factory reads again.
  FitterStrategyOptions& strategies = *options.mutable_fitter_strategies();
  // One enumerator stands for different classes by position: FITTER_STRATEGY_1 gives
  // OutputLayoutPolicyOne as first policy but OutputShapePolicyBySize as second.
  strategies.set_first_strategy(FITTER_STRATEGY_1);
  strategies.set_second_strategy(FITTER_STRATEGY_1);
  strategies.set_merge_strategy(FITTER_MERGE_STRATEGY_2);
  FitterPolicies picked = MakeFitterPolicies(&config, &options);
  EXPECT_NE(dynamic_cast<OutputLayoutPolicyOne*>(picked.first.get()), nullptr);
  EXPECT_NE(dynamic_cast<OutputShapePolicyBySize*>(picked.second.get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FitterPolicyByAlignment*>(picked.third.get()),
            nullptr);
  // The flexible partitioner forces the first two and still reads the third.
  options.set_use_flexible_partitioner(true);
  strategies.set_merge_strategy(FITTER_MERGE_STRATEGY_3);
  picked = MakeFitterPolicies(&config, &options);
  // Both strategies are still FITTER_STRATEGY_1 at this point, so the changed classes are due to
  // the flag alone.
  EXPECT_NE(dynamic_cast<OutputLayoutPolicyByDepth*>(picked.first.get()),
            nullptr);
  EXPECT_NE(dynamic_cast<OutputShapePolicyTwo*>(picked.second.get()), nullptr);
  EXPECT_NE(dynamic_cast<FitterPolicyByKind*>(picked.third.get()), nullptr);
  const CompilerOptions defaults;
  picked = MakeFitterPolicies(&config, &defaults);
  EXPECT_NE(dynamic_cast<OutputLayoutPolicyDefault*>(picked.first.get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FitterPolicyDefault*>(picked.third.get()), nullptr);
}

TEST(FitterPoliciesTest, ModesOfOutputLayersOnly) {
  model::LayerProto output =
      model::MakeOutputLayerFromExtents("output", 1, 4, 4, 8, "conv");
  // `output` is used twice, as a layer of its own and as the source from which the shard layer is
  // derived.
  const auto graph = ModelMaker()
                         .Input("in", 4, 4, 8)
                         .Conv("conv", "in", 8, 1, 1)
                         .Add(output)
                         .Add(model::MakeOutputShardLayerFromOutput(
                             "shard", output, 8, 4, 4, "conv"))
                         .Build();
  const Layer& conv = graph->LayerByName("conv");
  const ChipConfig config = LoadChipConfig(0);
  CompilerOptions options;
  options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_3);
  const FitterPolicies policies = MakeFitterPolicies(&config, &options);
  // nullopt means the layer has no mode at all, which differs from mode 0, a real answer that
  // FitterPolicyDefault gives further down.
  EXPECT_EQ(policies.first->ModeFor(conv), std::nullopt);
  EXPECT_EQ(policies.second->ModeFor(conv), std::nullopt);
  EXPECT_EQ(policies.third->ModeFor(conv), std::nullopt);
  EXPECT_EQ(policies.third->ModeFor(graph->LayerByName("output")), 2);
  EXPECT_EQ(policies.third->ModeFor(graph->LayerByName("shard")), 3);
  // The default fitter policy gives 0 whenever the flexible partitioner is
  // on.
  CompilerOptions flexible;
  flexible.set_use_flexible_partitioner(true);
  EXPECT_EQ(FitterPolicyDefault(&config, &flexible)
                .ModeFor(graph->LayerByName("output")),
            0);
  // The output keeps its source's depth.
  EXPECT_EQ(policies.first->ModeFor(graph->LayerByName("output")), 2);
  // Building OutputLayoutPolicyOne succeeds with these options; it is the OutputIsAligned call
  // that ends the process.
  EXPECT_EXIT(OutputLayoutPolicyOne(&config, &options)
                  .OutputIsAligned(graph->LayerByName("output")),
              ::testing::ExitedWithCode(1), "^Internal error");
}

// An OUTPUT of `rows` x 2 x 4 on a chip of one tile.
struct TallOutput {
  explicit TallOutput(int rows)
      : graph(ModelMaker()
                  .Input("in", rows, 2, 4)
                  .Output("output", "in", 1, rows, 2, 4)
                  .Build()) {
    config.mutable_tile_config()->set_tile_rows(1);
    config.mutable_tile_config()->set_tile_columns(1);
    options.mutable_fitter_strategies()->set_merge_strategy(
        FITTER_MERGE_STRATEGY_3);
  }
  // Builds a new policy on each call, so it sees the current options. The double braces make a
  // grid of one row and one column, matching the one-tile chip.
  bool Decide(const model::TensorBox& box) const {
    return FitterPolicyByKind(&config, &options)
        .DecideForLayer(graph->LayerByName("output"), {{box}});
  }

  std::unique_ptr<LayerGraph> graph;
  // Loaded by its initializer before the constructor body runs; the body then cuts the grid down
  // to one tile.
  ChipConfig config = LoadChipConfig(0);
  CompilerOptions options;
};

// The aligned box holds 4 z values at 2 x positions, 8 bytes or two whole 4-byte rows. It is the
// same in both calls, so only the row count of the output, 4000 against 4001, turns the answer.
TEST(FitterPolicyTest, DecideForLayerLimitsAndAlignment) {
  const model::TensorBox aligned{{0, 3}, {0, 1}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_TRUE(TallOutput(4000).Decide(aligned));
  EXPECT_FALSE(TallOutput(4001).Decide(aligned));
  // Three z values of two x positions are 6 bytes, no multiple of a 4-byte
  // row; a box with an empty interval is not looked at.
  model::TensorBox unaligned{{0, 2}, {0, 1}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_FALSE(TallOutput(8).Decide(unaligned));
  unaligned.thread = model::kEmptyInterval;
  EXPECT_TRUE(TallOutput(8).Decide(unaligned));
}

TEST(FitterPolicyDeathTest, DecideNeedsModeTwo) {
  TallOutput output(8);
  // Changing the strategy after construction works because the policy is built afterwards, from a
  // pointer to these options.
  output.options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_1);
  EXPECT_EXIT(FitterPolicyOne(&output.config, &output.options)
                  .DecideForLayer(output.graph->LayerByName("output"), {}),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
