/*
 * Builds small models with ModelSketch, runs the pass by itself and checks either the status or
 * the rewritten shapes. Shapes written into the protos are read from the pass, after a refusal
 * too; output regions and the final layer list come from the graph that Finalize returns.
 * BatchedModel puts the batch in y, the layout the pass has to recognise.
 */
#include "transform/dimension_conversion.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::Contains;
using ::testing::ElementsAre;

// The arguments start with the batch and end with z, the reverse of the dimension numbers in
// NonUnitDimensions.
model::DenseRegion Shape(int batch, int y, int x, int z) {
  return model::DenseRegion(batch, y, x, z);
}

model::DenseRegion InputShape(const TransformationPass& pass,
                              const std::string& name) {
  return model::RegionFromProto(pass.LayerProtoOf(name).input().shape());
}

// in (batch 8 in y, 16 features) -> fully connected to 4.
void BatchedModel(ModelSketch& sketch) {
  sketch.Input("in", 8, 1, 16).FullyConnected("fc", "in", 4);
}

// `same` does not change its input's region, so it cuts the model without failing the batch check.
// Both pieces have 8 in y, with z in [4, 16] before the cut and 4 from it on.
TEST(DimensionConversionTest, BatchInYMovesToTheBatch) {
  ModelSketch sketch;
  BatchedModel(sketch);
  sketch.Reshape("same", "fc", 1, 8, 1, 4)
      .Add(model::MakeOutputLayerFromExtents("out", 1, 8, 1, 4, "same"));
  auto graph = sketch.Build();
  DimensionConversion pass(*graph);
  ASSERT_TRUE(pass.Run().ok());
  EXPECT_EQ(InputShape(pass, "in"), Shape(8, 1, 1, 16));
  auto result = pass.Finalize();
  EXPECT_EQ(result->LayerByName("fc").output_region(), Shape(8, 1, 1, 4));
  EXPECT_EQ(result->LayerByName("same").output_region(), Shape(8, 1, 1, 4));
  EXPECT_EQ(result->LayerByName("out").output_region(), Shape(8, 1, 1, 4));
}

// Each message belongs to one check, so equality with the full status shows which of them stopped
// the pass.
TEST(DimensionConversionTest, Refusals) {
  struct Case {
    const char* what;
    std::function<void(ModelSketch&)> build;
    const char* message;
  };
  const Case cases[] = {
      {"no fully connected or classifier layer",
       [](ModelSketch& s) { s.Input("in", 8, 1, 16).Rescaling("r", "in"); },
       "Model does not contain target layers. Will not perform dimension "
       "conversion."},
      {"batch 1 everywhere",
       [](ModelSketch& s) {
         // z is the one dimension other than 1, and the pass needs two.
         s.Input("in", 1, 1, 16).FullyConnected("fc", "in", 4);
       },
       "Model is not a 2D graph."},
      {"batch 8 and 4 in one piece",
       [](ModelSketch& s) {
         BatchedModel(s);
         // A slice is no cut, so y 8 and y 4 meet in one piece as the hull [4, 8].
         s.Slice("half", "fc", model::DIMENSION_MODE_Y, 0, 4);
       },
       "Model has non-uniform batch dimension."},
      {"a depthwise convolution",
       [](ModelSketch& s) {
         BatchedModel(s);
         // The reshape cuts, `in` and `fc` convert, and the second piece is refused for its
         // depthwise convolution.
         s.Reshape("image", "fc", 1, 8, 1, 4).Depthwise("dw", "image", 1);
       },
       "Model has 3D processing layers and cannot convert dimensions."},
      {"a batch concatenated along x",
       [](ModelSketch& s) {
         // After the reshape, x is the piece's one dimension besides the
         // batch.
         s.Input("in", 8, 1, 16)
             .FullyConnected("fc", "in", 1)
             .Reshape("cut", "fc", 1, 8, 1, 1)
             .Concatenation("cat", model::ConcatenationLayerParameters::X,
                            {"cut", "cut"});
       },
       "Model contains a layer that doesn't have batch support."},
  };
  for (const Case& c : cases) {
    ModelSketch sketch;
    c.build(sketch);
    auto graph = sketch.Build();
    DimensionConversion pass(*graph);
    EXPECT_EQ(pass.Run(), absl::FailedPreconditionError(c.message)) << c.what;
  }
  // Along z a batch concatenates.
  ModelSketch sketch;
  BatchedModel(sketch);
  sketch.FullyConnected("fc2", "in", 4)
      .Concatenation("cat", model::ConcatenationLayerParameters::Z,
                     {"fc", "fc2"});
  auto graph = sketch.Build();
  DimensionConversion pass(*graph);
  EXPECT_TRUE(pass.Run().ok());
}

TEST(DimensionConversionTest, EachPieceBetweenReshapesHasItsOwnBatch) {
  ModelSketch sketch;
  BatchedModel(sketch);
  // The cut gives y 8 and y 4 a piece each. `weights` lies in the second one and takes the batch
  // of 4 with it; z runs over [2, 8] there.
  sketch.Reshape("regroup", "fc", 1, 4, 1, 8)
      .FullyConnected("fc2", "regroup", 2)
      .Add(model::MakeConstantLayer("weights", ::korvex::testing::EightBit(),
                                    Shape(1, 4, 1, 2)))
      .Vector("sum", model::VectorLayerParameters::ADD, {"fc2", "weights"});
  auto graph = sketch.Build();
  DimensionConversion pass(*graph);
  // The batch-changing reshape itself has no batch support.
  EXPECT_FALSE(pass.Run().ok());
  EXPECT_EQ(InputShape(pass, "in"), Shape(8, 1, 1, 16));
  const model::ReshapeLayerParameters& regroup =
      pass.LayerProtoOf("regroup").reshape();
  EXPECT_EQ(regroup.batch_out_dim(), 4);
  EXPECT_EQ(regroup.z_out_dim(), 8);
  const model::ConstantLayerParameters& weights =
      pass.LayerProtoOf("weights").constant();
  EXPECT_EQ(weights.batch_dim(), 4);
  EXPECT_EQ(weights.y_dim(), 1);
  EXPECT_EQ(weights.z_dim(), 2);
  EXPECT_EQ(weights.inferred_z_dim(), 2);
}

TEST(DimensionConversionTest, AReshapeWithASkipConnectionIsNoCut) {
  ModelSketch sketch;
  BatchedModel(sketch);
  // `sum` reads `fc` past the reshape, so the model stays one piece, with z in [4, 16] and y 8
  // throughout.
  sketch.Reshape("same", "fc", 1, 8, 1, 4)
      .FullyConnected("fc2", "same", 4)
      .Vector("sum", model::VectorLayerParameters::ADD, {"fc2", "fc"});
  auto graph = sketch.Build();
  DimensionConversion pass(*graph);
  ASSERT_TRUE(pass.Run().ok());
  EXPECT_EQ(pass.Finalize()->LayerByName("sum").output_region(),
            Shape(8, 1, 1, 4));
}

TEST(DimensionConversionTest, FoldBatchIntoARowsByColumnsGrid) {
  auto graph = ModelSketch()
                   .Input("in", 12, 1, 16)
                   .FullyConnected("fc", "in", 4)
                   .Rescaling("scale", "fc")
                   .Build();
  // The pass first moves the 12 from y to the batch and then folds it, so both steps run here.
  DimensionConversion pass(*graph);
  pass.fold_batch = true;
  ASSERT_TRUE(pass.Run().ok());
  auto result = pass.Finalize();
  // 12 = 2 x 2 x 3 gives 6 and 2: 2 rows of 6.
  EXPECT_EQ(result->LayerByName("in").output_region(), Shape(1, 2, 6, 16));
  // The convolution takes the place of `fc` in the order, and `scale` now reads it under its new
  // name.
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "fc.conv", "scale"));
  EXPECT_EQ(result->LayerByName("fc.conv").kind(), k::kConvolution);
  EXPECT_EQ(result->LayerByName("fc.conv").output_region(), Shape(1, 2, 6, 4));
  EXPECT_THAT(InputNames(*result, "scale"), ElementsAre("fc.conv"));
}

}  // namespace
}  // namespace korvex
