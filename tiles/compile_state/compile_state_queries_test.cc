/*
 * Checks the compile-state queries on ready-made layers and the first-generation chip. A test
 * starts without a state; its first State() call builds one, and the test then stores layouts,
 * graphs or decisions in it and watches the answers change. Order matters within a test, since
 * later steps see what earlier ones stored until `state_` is reset.
 */
#include "tiles/compile_state/compile_state_queries.h"

#include <memory>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

class CompileStateQueriesTest : public ::testing::Test {
 protected:
  // Builds the state on first use, so a test can change the options and chip beforehand, and again
  // after `state_.reset()`. The options go in by address, so later changes to `options_` reach an
  // existing state.
  ModelCompileState& State() {
    if (state_ == nullptr) {
      state_ = std::make_unique<ModelCompileState>(layers_.graph->layers(),
                                                   config_, &options_);
    }
    return *state_;
  }

  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  // Declared last so that it is destroyed first: it holds pointers to `layers_` and `options_`.
  std::unique_ptr<ModelCompileState> state_;
};

TEST_F(CompileStateQueriesTest, ZBlockCountSources) {
  const Layer& depthwise = *layers_.depthwise;
  // By kind: four channels per block for a depthwise, a row of cells else.
  EXPECT_EQ(ZBlockCount(depthwise, State()), 4);
  EXPECT_EQ(ZBlockCount(*layers_.pooling, State()), 64);
  // Unlike ZBlockCount, this has no default by kind and is fatal; the statement runs in a child
  // process, so the test goes on.
  EXPECT_EXIT(RecordedZBlock(State(), depthwise), ::testing::ExitedWithCode(1),
              "");

  // A stored layout's z-out elements.
  PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = 8;
  State().SetParameterLayout(depthwise, layout);
  EXPECT_EQ(ZBlockCount(depthwise, State()), 8);
  EXPECT_EQ(RecordedZBlock(State(), depthwise), 8);

  // The compute program's z_out_block loop comes first.
  auto graph = std::make_unique<TensorGraph>("ComputeGraph");
  const model::Region region = depthwise.output_region();
  graph->AddCompute(1, false, false)->main_loops = BuildBlockedWindowLoops(
      depthwise, region, region, false, std::nullopt, config_);
  State().AddLayerGraph(depthwise, std::move(graph));
  // Back to 4 although the layout with 8 is still stored, which shows the program taking
  // precedence.
  EXPECT_EQ(ZBlockCount(depthwise, State()), 4);
}

TEST_F(CompileStateQueriesTest, AlignmentLimitsAndBlockSizes) {
  const Layer& conv = *layers_.convolution;    // 16 output channels
  const Layer& fc = *layers_.fully_connected;  // 128 output channels
  // 16 < 64: one stream unit (512 bits) of cell words; 128: a whole row.
  EXPECT_EQ(ZBlockLimit(conv, State(), false, false, 16), 16);
  EXPECT_EQ(ZBlockLimit(fc, State(), false, false, 128), 64);
  EXPECT_EQ(ZBlockLimit(*layers_.pooling, State(), false, false, 16), 64);
  EXPECT_EQ(ZBlockLimit(*layers_.depthwise, State(), false, false, 16), 16);
  EXPECT_EQ(ZBlockSize(conv, State(), false, false, 16), 16);
  EXPECT_EQ(ZBlockSize(fc, State(), false, false, 128), 64);
  EXPECT_EQ(ZBlockSize(*layers_.depthwise, State(), false, false, 16), 16);
  EXPECT_EQ(ZBlockBytes(conv, State(), false, false, nullptr), 64);
  // ADD has an alignment but no block size rule, so ZBlockSize is fatal.
  EXPECT_EXIT(ZBlockSize(*layers_.add, State(), false, false, 16),
              ::testing::ExitedWithCode(1), "");

  // Cached and loaded once, a convolution within option 10 takes one word.
  options_.set_convolution_z_limit(16);
  EXPECT_TRUE(ZFitsConfigLimit(conv, State(), true, true));
  EXPECT_FALSE(ZFitsConfigLimit(conv, State(), true, false));
  EXPECT_EQ(ZBlockLimit(conv, State(), true, true, 16), 1);
  EXPECT_EQ(ZBlockBytes(conv, State(), true, true, nullptr), 256);
  // A depthwise block of 4 within option 9.
  EXPECT_TRUE(ZFitsConfigLimit(*layers_.depthwise, State(), true, false));
  config_.mutable_interconnect()->set_mesh_enabled(true);
  state_.reset();
  EXPECT_FALSE(ZFitsConfigLimit(conv, State(), true, true));

  // In cell-group mode 16 channels reach u / g = 16: a whole row.
  state_.reset();
  config_.mutable_interconnect()->set_mesh_enabled(false);
  options_.set_convolution_z_limit(4);
  State().SelectForCellGroups(conv);
  EXPECT_EQ(ZBlockLimit(conv, State(), false, false, 16), 64);
  EXPECT_EQ(ZBlockSize(conv, State(), false, false, 16), 64);

  // A stored row layout of 96 bytes.
  model::Region2D row = model::Region2DFromIntervals({0, 3}, {0, 95});
  EXPECT_EQ(ZBlockBytes(conv, State(), false, false, &row), 96);
}

TEST_F(CompileStateQueriesTest, ParameterBuffersAndNames) {
  const Layer& conv = *layers_.convolution;
  // Without a decision the z-in block is the input depth rounded up to whole words, expected to be
  // 8 here.
  const int32_t rows = ParameterRowCount(conv, config_, 8, false);
  EXPECT_EQ(ParameterBufferRows(conv, State()), 2 * rows);
  EXPECT_EQ(ParameterVariantName(conv, config_, options_, State()),
            conv.parameter_key());
  EXPECT_EQ(DecisionRepeatCount(State(), conv), 1);
  EXPECT_FALSE(DecisionBlockwiseFlag(State(), conv));
  ZInTilingInfo single;
  // Kind and loading count are both 3 but are read separately, by the name and by
  // DecisionRepeatCount.
  single.loading_count = 3;
  single.restream_from_host = true;
  single.kind = 3;
  single.zin_dim = 4;
  single.double_buffer = false;
  State().SetZInTiling(conv, single);
  // The decision's block of 4 replaces 8, and the single buffer is not doubled.
  EXPECT_EQ(ParameterBufferRows(conv, State()),
            ParameterRowCount(conv, config_, 4, false));
  EXPECT_EQ(ParameterVariantName(conv, config_, options_, State()),
            conv.parameter_key() + "_scheme_3_z_in_dim_4");
  EXPECT_EQ(DecisionRepeatCount(State(), conv), 3);
  EXPECT_TRUE(DecisionBlockwiseFlag(State(), conv));
  EXPECT_EQ(
      ParameterVariantName(*layers_.depthwise, config_, options_, State()),
      layers_.depthwise->parameter_key() + "_unroll_1_1_high_bw_0");
  EXPECT_EQ(ParameterVariantName(*layers_.pooling, config_, options_, State()),
            layers_.pooling->parameter_key());
}

}  // namespace
}  // namespace korvex::tiles
