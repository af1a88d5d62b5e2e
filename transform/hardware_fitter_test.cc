/*
 * Fits small hand-built layer graphs to a chip configuration and checks which layers come back
 * rewritten, split, copied or refused. Most tests build a graph, send it through the fixture's Fit
 * and compare layer names in order, the inputs of one layer, or its kind. Where a switch decides
 * the outcome, the test flips it between two fits of the same model. Tests about refusals and
 * rewrite limits call Run on a fitter directly, because Fit records a failed status as a test
 * failure. FitOneAtATime is the slow reference that the batched result of Run has to match.
 */
#include "transform/hardware_fitter.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/error_context.h"
#include "transform/output_layers.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using Mode = model::PoolingLayerParameters;

// googletest builds a new fixture for each test, so a switch set in config_ or options_ lasts to
// the end of that test and reaches no other.
class HardwareFitterTest : public ::testing::Test {
 protected:
  // Builds a new fitter on each call from the current config_ and options_, so a switch changed
  // between two calls counts for the second one.
  std::unique_ptr<LayerGraph> Fit(const LayerGraph& graph) {
    HardwareFitter fitter(&config_, &options_);
    absl::StatusOr<std::unique_ptr<LayerGraph>> result = fitter.Run(graph);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failure is therefore
    // recorded with its status and null is returned; a test that wants to report more than that
    // has to check for null before it reads the graph.
    EXPECT_TRUE(result.ok()) << result.status();
    return result.ok() ? *std::move(result) : nullptr;
  }

  // Both start at their defaults, and the first expectation of a switch test relies on that before
  // the switch is set.
  ChipConfig config_;
  CompilerOptions options_;
};

// One kernel size and one stride serve both y and x. The weights stored for it must have the shape
// {depth, kernel, kernel, input channels}, so the default depth on an 8-channel input with a 1x1
// kernel takes {8, 1, 1, 8}.
model::LayerProto Conv(const std::string& name, const std::string& input,
                       int kernel, int stride, int depth = 8) {
  return model::MakeConvolutionLayerDefault(
      name, testing::U8(), testing::U8(), model::NONE, model::SAME, depth,
      {kernel, kernel, stride, stride}, input);
}

// A 1x1 convolution with stride 1 triggers no rewrite. The names show that nothing was changed,
// and the differing addresses show that the caller still gets a graph of its own.
TEST_F(HardwareFitterTest, NothingToDoGivesACopy) {
  auto graph = BuildGraph({Input("in", 1, 4, 4, 8), Conv("c", "in", 1, 1)});
  // The vector holds one 32-bit value for each output channel, so its length follows the first
  // weight dimension, here 8.
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  auto result = Fit(*graph);
  EXPECT_EQ(LayerNames(*result), LayerNames(*graph));
  EXPECT_NE(result.get(), graph.get());
}

// The window and the strides equal the input's size, so the pooling takes the whole plane in one
// window and the arguments alone set the window's size.
std::unique_ptr<LayerGraph> MaxPooling(int ky, int kx) {
  return BuildGraph(
      {Input("in", 1, ky, kx, 4),
       model::MakePoolingLayerForMode("pool", testing::U8(), Mode::MAX,
                                      model::VALID, {ky, kx, ky, kx}, "in")});
}

// The two sizes bracket the limit: 12 x 12 stays whole, and one more row is enough to split it.
// The second pass keeps the name "pool", so a layer reading the pooling would still find its input
// under that name.
TEST_F(HardwareFitterTest, LargePoolingWindowsAreSplit) {
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(12, 12))), ElementsAre("in", "pool"));
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(13, 12))),
              ElementsAre("in", "pool.first_pass_x", "pool"));
  // With this option the same 13 x 12 window that was split above stays whole.
  config_.mutable_tile_config()->set_tensor_op_option_112(true);
  EXPECT_THAT(LayerNames(*Fit(*MaxPooling(13, 12))), ElementsAre("in", "pool"));
}

// Both reduced dimensions together cover the plane and there is one channel, so y * x is the
// number of elements averaged into the single output.
std::unique_ptr<LayerGraph> MeanOverThePlane(int y, int x) {
  return BuildGraph({Input("in", 1, y, x, 1),
                     model::MakeReductionLayer(
                         "mean", testing::U8(),
                         model::ReductionLayerParameters::MEAN, model::NONE,
                         {model::ReductionLayerParameters::Y,
                          model::ReductionLayerParameters::X},
                         "in")});
}

TEST_F(HardwareFitterTest, MeanOverMoreThanATableCountsIsSplitOrRefused) {
  // 1736 x 51 elements exceed what one window's multiplier counts; the
  // pooling the mean becomes is split into passes of 51 and 1736.
  EXPECT_THAT(LayerNames(*Fit(*MeanOverThePlane(1736, 51))),
              ElementsAre("in", "mean.first_pass_x", "mean"));
  // Both sides too long for a pass of their own: the layer is refused.
  const absl::StatusOr<std::unique_ptr<LayerGraph>> refused =
      HardwareFitter(&config_, &options_).Run(*MeanOverThePlane(300, 300));
  // Run is called directly here since a refusal is the expected result. The assertion ends the
  // test if the graph was accepted after all, as the checks below need an error status to look
  // into.
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(IsLayerRefusal(refused.status()));
  EXPECT_EQ(ErrorLayerOf(refused.status()), "mean");
}

// The resize and the convolution both read "in", and the stride is all that differs between two
// such graphs. With a 1x1 kernel, stride 1 leaves the convolution without a window, while stride 2
// makes it count as one.
std::unique_ptr<LayerGraph> InterpolationBesideConvolution(int stride) {
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 8), Conv("c", "in", 1, stride),
       model::MakeImageInterpolationLayerWithStrideMode(
           "up", testing::U8(),
           model::ImageInterpolationLayerParameters::BILINEAR,
           model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 16, 16,
           "in")});
  // The weight shape depends on the kernel and the depths, not on the stride, so one set serves
  // both variants.
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  return graph;
}

// Only the resize moves to the copy; the convolution goes on reading "in" itself. A copy is named
// after the tensor and its reader, here "in.identity_for_up", and the tests below look for that
// pattern.
TEST_F(HardwareFitterTest, InterpolationGetsItsOwnCopyBesideAWindow) {
  auto strided = Fit(*InterpolationBesideConvolution(2));
  EXPECT_THAT(InputNames(*strided, "up"), ElementsAre("in.identity_for_up"));
  EXPECT_THAT(InputNames(*strided, "c"), ElementsAre("in"));
  auto plain = Fit(*InterpolationBesideConvolution(1));
  EXPECT_THAT(InputNames(*plain, "up"), ElementsAre("in"));
}

// The order of a and b is kept as the order of the inputs, which the tests on copied operands
// compare.
model::LayerProto Add(const std::string& name, const std::string& a,
                      const std::string& b) {
  return model::MakeVectorLayerForActivationKind(
      name, testing::U8(), model::VectorLayerParameters::ADD, model::NONE,
      {a, b});
}

// Restarting from the first layer after every single rewrite.
std::unique_ptr<LayerGraph> FitOneAtATime(const HardwareFitter& fitter,
                                          const LayerGraph& graph) {
  // Working on a copy leaves the caller's graph untouched and gives the function a graph to return
  // even when no rule applies.
  std::unique_ptr<LayerGraph> current = CopyLayerGraph(graph);
  for (bool changed = true; changed;) {
    changed = false;
    // The loop walks the layers of the very graph that a rewrite replaces. Assigning `current`
    // destroys that graph, so the break has to follow at once; going on would use freed layers.
    // The outer loop ends after a full walk in which ApplyFirstRule returned null for each layer.
    for (const Layer* layer : current->layers()) {
      if (auto next = fitter.ApplyFirstRule(*current, *layer)) {
        current = std::move(next);
        changed = true;
        break;
      }
    }
  }
  return current;
}

// Compares names, their order and the inputs of each layer, but not the layers' parameters. The
// names come first as an assertion, because looking up inputs by name makes sense only if both
// graphs have the same layers. A failed assertion leaves this helper, not the calling test.
void ExpectSameLayersAndInputs(const LayerGraph& fitted,
                               const LayerGraph& expected) {
  ASSERT_EQ(LayerNames(fitted), LayerNames(expected));
  for (const std::string& name : LayerNames(expected)) {
    EXPECT_EQ(InputNames(fitted, name), InputNames(expected, name)) << name;
  }
}

TEST_F(HardwareFitterTest, CopiesMadeTogetherMatchOneAtATime) {
  // The ADDs read `in`, beside the 3x3 c, and `in2`, beside the strided c2;
  // up reads `in`; the large pooling between them is split.
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 8), Input("in2", 1, 8, 8, 8),
       Input("big", 1, 13, 12, 4), Conv("c", "in", 3, 1),
       Conv("c2", "in2", 1, 2), Add("a1", "in", "in2"),
       model::MakePoolingLayerForMode("pool", testing::U8(), Mode::MAX,
                                      model::VALID, {13, 12, 13, 12}, "big"),
       Add("a2", "in2", "in"), Add("a3", "in", "in2"),
       model::MakeImageInterpolationLayerWithStrideMode(
           "up", testing::U8(),
           model::ImageInterpolationLayerParameters::BILINEAR,
           model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 16, 16,
           "in")});
  // The kernel is 3x3 here, hence the two 3s in the shape; c2 below has a 1x1 kernel and is a
  // window through its stride alone.
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  testing::StoreWeights(*graph, "c2", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  HardwareFitter fitter(&config_, &options_);
  auto fitted = Fit(*graph);
  ExpectSameLayersAndInputs(*fitted, *FitOneAtATime(fitter, *graph));
  // a2 reads the two tensors in the opposite order to a1 and a3, so this also shows that each copy
  // lands in the operand position of the tensor it replaces.
  EXPECT_THAT(InputNames(*fitted, "a2"),
              ElementsAre("in2.identity_for_a2", "in.identity_for_a2"));
  // Every copy counts as a rewrite of its own: two copies for each ADD, one
  // for up and the split.
  fitter.set_rewrite_limit(8);
  // The count is 3 * 2 + 1 + 1 = 8. The limit is inclusive: 8 rewrites pass under a limit of 8,
  // and under 7 the run fails with an internal error. Copies made in one batch therefore may not
  // be counted as one.
  EXPECT_TRUE(fitter.Run(*graph).ok());
  fitter.set_rewrite_limit(7);
  EXPECT_EQ(fitter.Run(*graph).status().code(), absl::StatusCode::kInternal);
}

// Two resizes of one tensor: the first copy leaves the second no sibling
// resize, so one copy in all, made in one batch as one at a time.
TEST_F(HardwareFitterTest, TwoResizesOfOneTensorGetOneCopy) {
  // The two resizes differ in name only, so their order in the graph decides which of them gets
  // the copy.
  auto resize = [](const std::string& name) {
    return model::MakeImageInterpolationLayerWithStrideMode(
        name, testing::U8(), model::ImageInterpolationLayerParameters::BILINEAR,
        model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 16, 16,
        "in");
  };
  auto graph =
      BuildGraph({Input("in", 1, 8, 8, 8), resize("up1"), resize("up2")});
  HardwareFitter fitter(&config_, &options_);
  auto fitted = Fit(*graph);
  ExpectSameLayersAndInputs(*fitted, *FitOneAtATime(fitter, *graph));
  EXPECT_THAT(InputNames(*fitted, "up1"), ElementsAre("in.identity_for_up1"));
  EXPECT_THAT(InputNames(*fitted, "up2"), ElementsAre("in"));
}

// p feeds a z concatenation and a consumer of the given output size.
std::unique_ptr<LayerGraph> ConcatenatedAndConsumed(int side) {
  // A window of 4 / side with an equal stride turns the 4x4 plane into side x side: side 1 gives
  // one 4x4 window and a 1x1 output, side 4 gives 1x1 windows and a 4x4 output. The side must
  // divide 4 for this to hold.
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

// Beside a consumer with a 1x1 output, k reads p directly. Beside one that keeps the 4x4 plane, k
// gets its own copy of p. The other input, in2, has no second reader and stays as it is in both
// cases.
TEST_F(HardwareFitterTest, IdentityBeforeAZConcatenation) {
  EXPECT_THAT(InputNames(*Fit(*ConcatenatedAndConsumed(1)), "k"),
              ElementsAre("p", "in2"));
  EXPECT_THAT(InputNames(*Fit(*ConcatenatedAndConsumed(4)), "k"),
              ElementsAre("p.identity_for_k", "in2"));
}

// Single pixels joined along z by k and also added: a sum pairing two inputs
// of k reads the first through k's own copy; a sum of one input with itself
// or with a tensor outside k leaves k alone.
TEST_F(HardwareFitterTest, IdentityBeforeAZConcatenationOfSummedPixels) {
  // `sum` is the layer added beside k, and `concatenated` lists the inputs k should have after
  // fitting.
  struct Case {
    const char* what;
    model::LayerProto sum;
    std::vector<std::string> concatenated;
  };
  const std::vector<Case> cases = {
      {"two inputs of k", Add("sum", "a", "b"), {"a.identity_for_k", "b"}},
      {"the same order reversed",
       Add("sum", "b", "a"),
       {"a.identity_for_k", "b"}},
      {"an input with itself", Add("sum", "a", "a"), {"a", "b"}},
      {"an input and a tensor outside k", Add("sum", "a", "c"), {"a", "b"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto graph = BuildGraph(
        {Input("a", 1, 1, 1, 8), Input("b", 1, 1, 1, 8), Input("c", 1, 1, 1, 8),
         model::MakeConcatenationLayer(
             "k", model::ConcatenationLayerParameters::Z, {"a", "b"}),
         test.sum});
    auto fitted = Fit(*graph);
    EXPECT_THAT(InputNames(*fitted, "k"), ElementsAreArray(test.concatenated));
    // The copy belongs to k alone, so the sum has to go on reading the original tensors in all
    // four cases.
    EXPECT_EQ(InputNames(*fitted, "sum"), InputNames(*graph, "sum"));
  }
}

// in -> c (1x1) -> pad (y) -> `consumers` of pad.
std::unique_ptr<LayerGraph> PaddedAndConsumed(
    std::vector<model::LayerProto> consumers) {
  // The padding adds 2 rows before and 3 after, so the 6 rows of c become 11 while x stays at 6.
  std::vector<model::LayerProto> layers = {
      Input("in", 1, 6, 6, 8), Conv("c", "in", 1, 1),
      model::MakeZeroPaddingLayer("pad", model::ZeroPaddingLayerParameters::Y,
                                  2, 3, "c")};
  for (model::LayerProto& consumer : consumers) {
    layers.push_back(std::move(consumer));
  }
  auto graph = BuildGraph(layers);
  // c2 is present only if the case passed it in as a consumer, hence the lookup. Both are 1x1
  // convolutions from 8 to 8 channels and take weights of the same shape.
  for (const char* conv : {"c", "c2"}) {
    if (graph->FindLayer(conv) != nullptr) {
      testing::StoreWeights(*graph, conv, TypedArray(0, {8, 1, 1, 8}),
                            std::vector<int32_t>(8, 0));
    }
  }
  return graph;
}

// A padded tensor lands on the edge tiles of its input's tiling; an ADD of it
// and a tensor laid out afresh, or a pooling whose windows are cut for its
// own output, reads it through one IDENTITY that lays it out afresh too, for
// all of the padding's consumers.
TEST_F(HardwareFitterTest, PaddingThatReachesAnAddIsCopiedForAllConsumers) {
  // `copied` tells whether the padding should end up behind an IDENTITY.
  struct Case {
    const char* what;
    std::vector<model::LayerProto> consumers;
    bool copied;
  };
  // Reads the padding and is itself read by the sum, so that the padding reaches the ADD through a
  // layer in between.
  const model::LayerProto relu = model::MakeRescalingLayerForActivationKind(
      "relu", {1.0f}, testing::U8(), model::RELU, "pad");
  std::vector<Case> cases = {
      {"add of a convolution and the padding",
       {Conv("c2", "pad", 1, 1), Add("sum", "c2", "pad")},
       true},
      {"add after a rescaling",
       {relu, Conv("c2", "pad", 1, 1), Add("sum", "c2", "relu")},
       true},
      {"a pooling of the padding",
       {model::MakePoolingLayerForMode("pool", testing::U8(), Mode::AVERAGE,
                                       model::VALID, {3, 3, 1, 1}, "pad")},
       true},
      {"only a convolution", {Conv("c2", "pad", 1, 1)}, false},
  };
  for (Case& c : cases) {
    auto fitted = Fit(*PaddedAndConsumed(c.consumers));
    // The graph is dereferenced right below, so a failed fit has to stop the test here, with the
    // name of the case.
    ASSERT_NE(fitted, nullptr) << c.what;
    const Layer& pad = fitted->LayerByName("pad");
    // Without a copy the name "pad" still belongs to the padding layer itself.
    if (!c.copied) {
      EXPECT_EQ(pad.kind(), layer_kind::kZeroPadding) << c.what;
      continue;
    }
    // The copy takes the padding's name, so every consumer reads it.
    EXPECT_EQ(pad.kind(), layer_kind::kIdentity) << c.what;
    EXPECT_THAT(InputNames(*fitted, "pad"), ElementsAre("pad.before_identity"))
        << c.what;
    // The IDENTITY is the one reader left to the renamed padding. A second output would mean that
    // some consumer had bypassed the copy.
    EXPECT_EQ(fitted->LayerByName("pad.before_identity").outputs().size(), 1u);
    // Fitting again adds no second copy.
    EXPECT_EQ(LayerNames(*Fit(*fitted)), LayerNames(*fitted)) << c.what;
  }
  // A padded pixel lies on one tile: a copy laid out afresh could not read
  // it from the others, so the padding stays as it is before a pooling,
  // and is refused beside another operand of its shape, which is laid out
  // over the tiles.
  auto pixel = [](model::LayerProto consumer) {
    // The padding turns one row into 1 + 2 + 3 = 6, which gives "pad" the same 1 x 6 x 1 x 8 shape
    // as "other", so the two can be added.
    return BuildGraph(
        {Input("in", 1, 1, 1, 8),
         model::MakeZeroPaddingLayer(
             "pad", model::ZeroPaddingLayerParameters::Y, 2, 3, "in"),
         Input("other", 1, 6, 1, 8), std::move(consumer)});
  };
  EXPECT_EQ(Fit(*pixel(model::MakePoolingLayerForMode(
                    "pool", testing::U8(), Mode::AVERAGE, model::VALID,
                    {3, 1, 1, 1}, "pad")))
                ->LayerByName("pad")
                .kind(),
            layer_kind::kZeroPadding);
  const absl::StatusOr<std::unique_ptr<LayerGraph>> refused =
      HardwareFitter(&config_, &options_)
          .Run(*pixel(Add("sum", "pad", "other")));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(IsLayerRefusal(refused.status()));
  EXPECT_EQ(ErrorLayerOf(refused.status()), "pad");
  // Added to itself it meets no other tiling.
  EXPECT_TRUE(HardwareFitter(&config_, &options_)
                  .Run(*pixel(Add("sum", "pad", "pad")))
                  .ok());
}

// A FULLY_CONNECTED of `depth` outputs cut into two halves.
std::unique_ptr<LayerGraph> HalvedFullyConnected(int depth) {
  // The slices cover the depths from 0 to depth / 2 and from there to depth, without gap or
  // overlap. The depth has to be even for that.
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

// The first expectation runs with the option off and leaves fc whole although its halves are
// aligned. With the option on, 2048 gives two halves of 1024, one full set of lanes each, and the
// two slices disappear together with fc. The option stays on for 3072, so there the alignment
// alone prevents the split.
TEST_F(HardwareFitterTest, DepthSlicesSplitOnlyWhenEnabledAndAligned) {
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(2048))), Contains("fc"));
  config_.mutable_tile_config()->set_pooling_split_option(true);
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(2048))),
              ElementsAre("in", "fc.split0", "fc.split1"));
  // Halves of 1536 are no multiple of the 1024 lanes.
  EXPECT_THAT(LayerNames(*Fit(*HalvedFullyConnected(3072))), Contains("fc"));
}

TEST_F(HardwareFitterTest, SparseConversionNeedsBothSwitches) {
  // Only one of the 4 * 16 = 64 weight entries is written, which makes the matrix sparse enough
  // for the conversion once both switches allow it.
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
  // The steps are option without chip support, then both, then chip support without the option.
  // Only the middle one may change the layer's kind, which proves that neither switch is enough
  // alone.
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
  // Two rewrites under a limit of 2 pass, so the limit is the highest number allowed, not the
  // first one refused.
  fitter.set_rewrite_limit(2);
  EXPECT_TRUE(fitter.Run(*graph).ok());
  fitter.set_rewrite_limit(1);
  const absl::Status status = fitter.Run(*graph).status();
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The message is a fixed text that names neither the layer nor the limit, unlike a refusal,
  // which carries the layer's name.
  EXPECT_EQ(status.message(), "Compiler internal error.");
}

// These layers have no counterpart of their own kind after fitting. The first half checks the full
// list of replacements; the second checks what takes over the name of a transposed convolution.
TEST_F(HardwareFitterTest, DataRearrangingLayersBecomeConvolutions) {
  using testing::U8;
  // The builder takes no output type, so the type is set on the layer afterwards.
  model::LayerProto space_to_depth =
      model::MakeSpaceToDepthLayer("s2d", 2, "in");
  *space_to_depth.mutable_output_type() = U8();
  // Built with the space-to-depth builder and made a depth-to-space by setting that parameter, as
  // the names expected below confirm.
  model::LayerProto depth_to_space =
      model::MakeSpaceToDepthLayer("d2s", 2, "in");
  depth_to_space.mutable_depth_to_space()->set_block_size(2);
  *depth_to_space.mutable_output_type() = U8();
  auto rearranged =
      BuildGraph({Input("in", 1, 4, 4, 4), space_to_depth, depth_to_space});
  // Neither "s2d" nor "d2s" survives under its own name. Block size 2 gives the pieces 0_0 to 1_1;
  // each pair is followed by the layer carrying its first index, and one last layer ends the list.
  EXPECT_THAT(LayerNames(*Fit(*rearranged)),
              ElementsAre("in", "s2d.space_to_depth_as_conv",
                          "d2s.depth_to_space_as_conv+interleave_0_0",
                          "d2s.depth_to_space_as_conv+interleave_0_1",
                          "d2s.depth_to_space_as_conv+interleave_0",
                          "d2s.depth_to_space_as_conv+interleave_1_0",
                          "d2s.depth_to_space_as_conv+interleave_1_1",
                          "d2s.depth_to_space_as_conv+interleave_1",
                          "d2s.depth_to_space_as_conv+interleave"));

  // Strides of 2 take the 4x4 input to 8x8. The weights are 4 outputs, a 3x3 kernel and 2 input
  // channels.
  auto transposed =
      BuildGraph({Input("in", 1, 4, 4, 2),
                  model::MakeTransposedConvolutionLayerDefault(
                      "tc", U8(), U8(), model::NONE, model::SAME, 8, 8, 4,
                      model::KernelAndStrides{3, 3, 2, 2}, "in")});
  testing::StoreWeights(*transposed, "tc", TypedArray(0, {4, 3, 3, 2}),
                        {0, 0, 0, 0});
  const auto fitted = Fit(*transposed);
  // A slice ends the replacement and takes over the name "tc", so readers need no new input name;
  // the convolutions stand before it under derived names.
  EXPECT_EQ(fitted->LayerByName("tc").kind(), layer_kind::kSlice);
  EXPECT_THAT(LayerNames(*fitted), Contains("tc.conv_y1_x1"));
}

TEST_F(HardwareFitterTest, DepthBroadcastFoldsWhenItsRowsDoNotFit) {
  // Broadcast lists number z 4. 200 x 200 outputs take 50 x 50 rows of the
  // 2077 there are; 100 x 100 take 625.
  for (int extent : {100, 200}) {
    SCOPED_TRACE(extent);
    // "wide" repeats the single channel of "one" 8 times, which gives it the shape of "other", and
    // the sum gives it a reader.
    auto graph =
        BuildGraph({Input("one", 1, extent, extent, 1),
                    Input("other", 1, extent, extent, 8),
                    model::MakeBroadcastLayer("wide", {model::DimensionKind(4)},
                                              1, extent, extent, 8, "one"),
                    model::MakeVectorLayerForActivationKind(
                        "sum", testing::U8(), model::VectorLayerParameters::ADD,
                        model::NONE, {"wide", "other"})});
    const auto fitted = Fit(*graph);
    // At 200 the need is 50 * 50 = 2500 rows, more than the 2077 available, so the broadcast
    // becomes a convolution. At 100 the need is 25 * 25 = 625 and it stays.
    EXPECT_EQ(fitted->LayerByName("wide").kind(), extent == 200
                                                      ? layer_kind::kConvolution
                                                      : layer_kind::kBroadcast);
  }
}

TEST_F(HardwareFitterTest, DynamicUpdateSliceIsMarkedOnce) {
  // The layer is built with the primary location, so finding the secondary one after the fit shows
  // that the fitter changed it. The layer keeps its name and kind.
  auto graph = BuildGraph(
      {Input("operand", 1, 4, 1, 8), Input("update", 1, 1, 1, 8),
       Input("index", 1, 1, 1, 1, model::MakeTensorTypeForDataType(2, 0, 1.0)),
       model::MakeDynamicUpdateSliceLayer("u", model::DIMENSION_MODE_Y,
                                          "operand", "update", "index",
                                          model::PRIMARY_LOCATION)});
  const auto fitted = Fit(*graph);
  EXPECT_EQ(fitted->LayerByName("u")
                .layer_proto()
                .dynamic_update_slice()
                .write_location(),
            model::SECONDARY_LOCATION);
  // The chip switch leaves it alone.
  config_.mutable_tile_config()->set_tile_register_header_bits(true);
  // The same graph can be fitted again because Fit takes it as const: it still holds the primary
  // location, whatever the first fit returned.
  EXPECT_EQ(Fit(*graph)
                ->LayerByName("u")
                .layer_proto()
                .dynamic_update_slice()
                .write_location(),
            model::PRIMARY_LOCATION);
}

// A suite name ending in DeathTest makes googletest run these tests before the others. Each null
// is paired with a valid second argument, so both checks are proven separately. The constructor
// has to end the process with exit code 1; ending by a signal would fail the test.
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
