// Shape optimization's single-layer rewrites and base-shape regions.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/shape_optimization.h"
#include "transform/testing/pass_runs.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::RunShapeOptimization;
using ::testing::ElementsAre;
using Extent4 = std::array<int64_t, 4>;
using Concat = model::ConcatenationLayerParameters;

// A chip whose layers align their channels to `alignment` 8-bit elements.
ChipConfig AlignedTo(int alignment) {
  ChipConfig config;
  config.mutable_tile_config()->set_narrow_memory_row_bytes(alignment);
  return config;
}

// One input pixel of zi channels becomes x columns of zo channels. Callers must pass zi equal to x
// * zo, as in 96 = 2 * 48, for the reshape to keep its element count.
std::unique_ptr<LayerGraph> Reshaped(int zi, int x, int zo) {
  return BuildGraph({Input("in", 1, 1, 1, zi),
                     model::MakeReshapeLayer("r", 1, 1, x, zo, "in"),
                     model::MakeIdentityLayer("after", "r")});
}

// A depth of 48 is no multiple of 32, and lcm(32, 48) = 96 divides the 96 input channels with a
// factor of 1. The aligned shape is therefore the input's own shape. That reshape still survives,
// because chains are optimized before reshapes are aligned.
TEST(AlignReshapesTest, MisalignedDepthGoesThroughAnAlignedShape) {
  auto result = RunShapeOptimization(*Reshaped(96, 2, 48), AlignedTo(32));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "r.aligned", "r.aligned.identity_conv",
                          "r.unaligned", "after"));
  EXPECT_EQ(Extents(*result, "r.aligned"), (Extent4{1, 1, 1, 96}));
  EXPECT_EQ(Extents(*result, "r.aligned.identity_conv"),
            (Extent4{1, 1, 1, 96}));
  EXPECT_EQ(Extents(*result, "r.unaligned"), (Extent4{1, 1, 2, 48}));
  // The consumer has to follow the replacement, since the reshape it used to read is removed.
  EXPECT_THAT(InputNames(*result, "after"), ElementsAre("r.unaligned"));
}

TEST(AlignReshapesTest, WhatStays) {
  // Aligned already; 64 input channels or fewer; no multiple of lcm(32, 40).
  EXPECT_THAT(
      LayerNames(*RunShapeOptimization(*Reshaped(256, 2, 128), AlignedTo(64))),
      ElementsAre("in", "r", "after"));
  // The output depth of 32 is misaligned and lcm(64, 32) = 64 divides the input depth, so the
  // lower limit of 65 input channels is the one condition that keeps this reshape.
  EXPECT_THAT(
      LayerNames(*RunShapeOptimization(*Reshaped(64, 2, 32), AlignedTo(64))),
      ElementsAre("in", "r", "after"));
  // The depth is above the limit here, but lcm(32, 40) is 160 and 120 % 160 is not zero.
  EXPECT_THAT(
      LayerNames(*RunShapeOptimization(*Reshaped(120, 3, 40), AlignedTo(32))),
      ElementsAre("in", "r", "after"));
}

// Builds a convolution from 2 input channels to 3 output channels with a ky by kx kernel, over an
// input of y by x pixels.
std::unique_ptr<LayerGraph> ConvolutionOver(int y, int x, int ky, int kx,
                                            model::PaddingType padding) {
  auto graph = BuildGraph({Input("in", 1, y, x, 2),
                           model::MakeConvolutionLayerDefault(
                               "c", testing::U8(), testing::U8(), model::NONE,
                               padding, 3, {ky, kx, 1, 1}, "in")});
  // The weights count up from 0, so each value is its own flat index and shows which tap was kept.
  // The weights must be stored, because a convolution without a parameter key is skipped by the
  // rewrite.
  testing::StoreWeights(*graph, "c", testing::CountingArray(0, {3, ky, kx, 2}),
                        {0, 0, 0});
  return graph;
}

// The weight of output channel 0 at input channel 0 of the kept tap.
uint32_t FirstWeight(const LayerGraph& graph) {
  const Layer& c = graph.LayerByName("c");
  const TypedArray* weights = graph.store()->FindArray(c.parameter_key());
  // Both kernel dimensions are sliced to 1, while the 3 output and 2 input channels stay.
  EXPECT_THAT(weights->dims(), ElementsAre(3, 1, 1, 2));
  return weights->GetBits(0);
}

// A kernel of 3 over one pixel has one padding cell on each side, so tap 1 is kept. A kernel of 4
// has 1 before and 2 after, so tap 1 is kept again, and the first weight is (1 * 4 + 1) * 2 = 10.
// A kernel extent of 1 has no padding and keeps tap 0.
TEST(SinglePixelConvolutionTest, KeepsTheTapOverThePixel) {
  struct Case {
    int ky, kx;
    uint32_t first_weight;  // (tap y * kx + tap x) * 2
  };
  for (const Case& c :
       {Case{3, 3, (1 * 3 + 1) * 2}, Case{4, 4, (1 * 4 + 1) * 2},
        Case{3, 1, (1 * 1 + 0) * 2}}) {
    auto result = RunShapeOptimization(
        *ConvolutionOver(1, 1, c.ky, c.kx, model::SAME), ChipConfig());
    const model::LayerProto& conv = result->LayerByName("c").layer_proto();
    EXPECT_EQ(conv.kernel_y_dim(), 1);
    EXPECT_EQ(conv.kernel_x_dim(), 1);
    // The rewrite changes the kernel sizes only. SAME can stay, since a kernel of 1 needs no
    // padding.
    EXPECT_EQ(conv.convolution().window().padding(), model::SAME);
    EXPECT_EQ(FirstWeight(*result), c.first_weight) << c.ky << "x" << c.kx;
  }
  // Two input rows are more than one pixel.
  auto kept = RunShapeOptimization(*ConvolutionOver(2, 1, 3, 3, model::SAME),
                                   ChipConfig());
  // One tap would not be enough here: output row 0 uses kernel rows 1 and 2, and output row 1 uses
  // rows 0 and 1.
  EXPECT_EQ(kept->LayerByName("c").layer_proto().kernel_y_dim(), 3);
}

// The concatenation is read by "after": an IDENTITY, or a VECTOR that
// adds it to `addend` (an input of its shape, or itself).
std::unique_ptr<LayerGraph> SelfConcatenated(
    Concat::ConcatenationMode mode, const std::string& second,
    std::optional<std::string> addend = std::nullopt) {
  // The inputs `other` and `wide` are present even when nothing reads them. `wide` has the shape
  // that a z concatenation of two unit channels gives, so as an addend it does not look like an
  // operand that still has to be broadcast.
  return BuildGraph(
      {Input("in", 1, 2, 1, 1), Input("other", 1, 2, 1, 1),
       Input("wide", 1, 2, 1, 2),
       model::MakeConcatenationLayer("c", mode, {"in", second}),
       addend.has_value()
           ? model::MakeVectorLayerForActivationKind(
                 "after", testing::U8(), model::VectorLayerParameters::ADD,
                 model::NONE, {"c", *addend})
           : model::MakeIdentityLayer("after", "c")});
}

// The z case needs a VECTOR as its reader, because a one-byte channel read by another kind keeps
// the concatenation. The addend `wide` matches the output in each dimension, so it does not
// prevent the broadcast.
TEST(ConcatenationsToBroadcastsTest, OnlyOneLayerWithItselfAlongAUnitAxis) {
  auto z = RunShapeOptimization(*SelfConcatenated(Concat::Z, "in", "wide"),
                                ChipConfig());
  EXPECT_THAT(InputNames(*z, "after"), ElementsAre("c.bcast", "wide"));
  const auto& dimensions =
      z->LayerByName("c.bcast").layer_proto().broadcast().dimensions();
  EXPECT_THAT(std::vector<int>(dimensions.begin(), dimensions.end()),
              ElementsAre(4));
  EXPECT_EQ(Extents(*z, "c.bcast"), (Extent4{1, 2, 1, 2}));

  // Along x the input has a unit extent too, but without the option below only z concatenations
  // are converted.
  EXPECT_THAT(InputNames(*RunShapeOptimization(
                             *SelfConcatenated(Concat::X, "in"), ChipConfig()),
                         "after"),
              ElementsAre("c"));
  // This option lets the other axes be broadcast as well. The IDENTITY reader is no obstacle along
  // x, because the narrow-memory test is made for z alone.
  CompilerOptions flexible;
  flexible.set_use_flexible_partitioner(true);
  EXPECT_THAT(
      InputNames(*RunShapeOptimization(*SelfConcatenated(Concat::X, "in"),
                                       ChipConfig(), flexible),
                 "after"),
      ElementsAre("c.bcast"));
  // `other` has the same shape as `in` but is a different layer, and the inputs are compared by
  // name.
  EXPECT_THAT(
      InputNames(*RunShapeOptimization(*SelfConcatenated(Concat::Z, "other"),
                                       ChipConfig()),
                 "after"),
      ElementsAre("c"));
}

// Read by anything but a VECTOR, the broadcast would become a tensor
// movement repeating single bytes, which narrow memory cannot address: the
// concatenation copies the channel instead.
TEST(ConcatenationsToBroadcastsTest, ByteChannelForOtherReadersStays) {
  // The reader is an IDENTITY, so FeedsVectorWithBroadcastOperand finds nothing and
  // RepeatsChannelForMovement is what refuses.
  EXPECT_THAT(InputNames(*RunShapeOptimization(
                             *SelfConcatenated(Concat::Z, "in"), ChipConfig()),
                         "after"),
              ElementsAre("c"));
}

// A VECTOR adding the repeated channels to themselves would read two
// broadcast operands: the concatenation stays.
TEST(ConcatenationsToBroadcastsTest, NotForAVectorReadingItTwice) {
  // The loop over the other operands skips the concatenation's own name and would find nothing
  // here, so this case depends on counting how often that name occurs.
  EXPECT_THAT(
      InputNames(*RunShapeOptimization(*SelfConcatenated(Concat::Z, "in", "c"),
                                       ChipConfig()),
                 "after"),
      ElementsAre("c", "c"));
}

// An ADD of the repeated channels and a per-channel constant: the constant
// is broadcast to the image, and a VECTOR takes one broadcast operand only,
// so the concatenation stays.
TEST(ConcatenationsToBroadcastsTest, NotBesideAnOperandToBeBroadcast) {
  // The side is the y extent of `bias`. With 1 it differs from the concatenation's 2 rows and
  // would have to be broadcast; with 2 the shapes are equal and the concatenation is converted.
  for (const int side : {1, 2}) {
    SCOPED_TRACE(side);
    auto graph =
        BuildGraph({Input("in", 1, 2, 1, 1), Input("bias", 1, side, 1, 2),
                    model::MakeConcatenationLayer("c", Concat::Z, {"in", "in"}),
                    model::MakeVectorLayerForActivationKind(
                        "sum", testing::U8(), model::VectorLayerParameters::ADD,
                        model::NONE, {"c", "bias"})});
    EXPECT_THAT(InputNames(*RunShapeOptimization(*graph, ChipConfig()), "sum"),
                ElementsAre(side == 1 ? "c" : "c.bcast", "bias"));
  }
}

// Enabling the mesh is the chip setting that turns base-shape regions on in these tests.
ChipConfig BaseShapes() {
  ChipConfig config;
  config.mutable_interconnect()->set_mesh_enabled(true);
  return config;
}

// in (1, 8, 8, 16) -> r to (1, 64, 1, 16) -> v1 -> v2 -> back to in's shape
// or into `last`.
std::unique_ptr<LayerGraph> ReshapedVectors(const std::string& last) {
  // Each VECTOR reads its one input twice, so the region is entered through `r` alone. A value of
  // `last` other than "back" or "output" gives the inter-die case.
  std::vector<model::LayerProto> layers = {
      Input("in", 1, 8, 8, 16),
      model::MakeReshapeLayer("r", 1, 64, 1, 16, "in"),
      model::MakeVectorLayerForActivationKind("v1", testing::U8(),
                                              model::VectorLayerParameters::ADD,
                                              model::NONE, {"r", "r"}),
      model::MakeVectorLayerForActivationKind("v2", testing::U8(),
                                              model::VectorLayerParameters::ADD,
                                              model::NONE, {"v1", "v1"})};
  if (last == "back") {
    layers.push_back(model::MakeReshapeLayer("back", 1, 8, 8, 16, "v2"));
    layers.push_back(
        model::MakeOutputLayerFromExtents("after", 1, 8, 8, 16, "back"));
  } else if (last == "output") {
    layers.push_back(
        model::MakeOutputLayerFromExtents("out", 1, 64, 1, 16, "v2"));
  } else {
    model::LayerProto die = model::MakeIdentityLayer("die", "v2");
    // Calling the mutable accessor is enough: it makes the empty submessage present, and that
    // presence marks the layer.
    die.mutable_inter_die_output();
    layers.push_back(die);
  }
  return BuildGraph(layers);
}

// The input of `r` and the output of `back` are both (1, 8, 8, 16). Once the two VECTOR layers
// take that shape, neither reshape changes anything and both disappear.
TEST(BaseShapeRegionsTest, ReshapesAroundElementwiseLayersVanish) {
  auto result = RunShapeOptimization(*ReshapedVectors("back"), BaseShapes());
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "v1", "v2", "after"));
  EXPECT_EQ(Extents(*result, "v2"), (Extent4{1, 8, 8, 16}));
  // Off unless the chip asks for it.
  auto off = RunShapeOptimization(*ReshapedVectors("back"), ChipConfig());
  EXPECT_THAT(LayerNames(*off),
              ElementsAre("in", "r", "v1", "v2", "back", "after"));
}

TEST(BaseShapeRegionsTest, ATieGoesToTheShapeCountedFirst) {
  // The source reshape's input and the sink reshape count once each.
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 16),
       model::MakeReshapeLayer("r", 1, 64, 1, 16, "in"),
       model::MakeVectorLayerForActivationKind(
           "v", testing::U8(), model::VectorLayerParameters::ADD, model::NONE,
           {"r", "r"}),
       model::MakeReshapeLayer("r2", 1, 16, 4, 16, "v"),
       model::MakeOutputLayerFromExtents("out", 1, 16, 4, 16, "r2")});
  // The pass borrows the configuration, so it is declared first and outlives the pass. No mesh is
  // needed, because ChooseBaseShape is called directly and not through Run.
  const ChipConfig config;
  ShapeOptimization pass(*graph, &config, CompilerOptions());
  const model::Region base = pass.ChooseBaseShape(
      GenericGraph<std::string>(pass.name_graph(), {"r", "v", "r2"}));
  EXPECT_EQ(Extents(base), (Extent4{1, 8, 8, 16}));
}

TEST(BaseShapeRegionsTest, OutputEdgesNeedAllModesTwo) {
  const ChipConfig config = BaseShapes();
  auto graph = ReshapedVectors("output");
  CompilerOptions merge_one;
  merge_one.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_1);
  const ShapeOptimization pass(*graph, &config, merge_one);
  // The merge strategy changes only the third mode here, and a single mode other than 2 is enough
  // to keep the region in its old shape.
  EXPECT_EQ(pass.output_fitter_choices("out"), (OutputFitterChoices{2, 2, 1}));
  EXPECT_EQ(pass.output_fitter_choices("v2"), std::nullopt);
  auto refused = RunShapeOptimization(*graph, config, merge_one);
  EXPECT_EQ(Extents(*refused, "v2"), (Extent4{1, 64, 1, 16}));
  // The default policies give the OUTPUT of a single tile group on a mesh
  // mode 2 three times.
  auto converted = RunShapeOptimization(*graph, config);
  // No reshape is put in front of the OUTPUT: it reads `v2` in the base shape and keeps its own
  // extents, as the checks below show.
  EXPECT_THAT(LayerNames(*converted), ElementsAre("in", "v1", "v2", "out"));
  EXPECT_EQ(Extents(*converted, "v2"), (Extent4{1, 8, 8, 16}));
  EXPECT_EQ(Extents(*converted, "out"), (Extent4{1, 64, 1, 16}));
}

// `k` joins `v` and `in2` along batch, so their other dimensions must agree. Turning `v` into (1,
// 8, 8, 16) beside an `in2` of (1, 64, 1, 16) would break that.
TEST(BaseShapeRegionsTest, AnEdgeWithTwoInputsStopsARegion) {
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 16), Input("in2", 1, 64, 1, 16),
       model::MakeReshapeLayer("r", 1, 64, 1, 16, "in"),
       model::MakeVectorLayerForActivationKind(
           "v", testing::U8(), model::VectorLayerParameters::ADD, model::NONE,
           {"r", "r"}),
       model::MakeConcatenationLayer("k", Concat::BATCH, {"v", "in2"})});
  auto result = RunShapeOptimization(*graph, BaseShapes());
  EXPECT_EQ(Extents(*result, "v"), (Extent4{1, 64, 1, 16}));
}

// The region has the same entry as in the converting cases, so the marked reader of `v2` is what
// holds the old shape.
TEST(BaseShapeRegionsTest, InterDieOutputsStopARegion) {
  auto result = RunShapeOptimization(*ReshapedVectors("die"), BaseShapes());
  EXPECT_EQ(Extents(*result, "v2"), (Extent4{1, 64, 1, 16}));
}

}  // namespace
}  // namespace korvex
