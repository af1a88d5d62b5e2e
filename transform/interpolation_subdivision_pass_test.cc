/*
 * Resizes a small input with various sizes and modes and checks the layers that the subdivision
 * leaves in the graph. The fixture sets the process-wide tolerance around each test, Resize builds
 * the graph and Subdivide runs the pass on it. The expected lists spell out the full layer order,
 * so they also pin down that the pieces stand in data-flow order between the input and its reader.
 */
#include "transform/interpolation_subdivision_pass.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "transform/testing/model_sketch.h"
#include "transform/transform_settings.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Parameters = model::ImageInterpolationLayerParameters;

class InterpolationSubdivisionTest : public ::testing::Test {
 protected:
  // The tolerance is shared by the whole process, so TearDown has to set it back to 0.0; otherwise
  // the pass would stay switched on for tests that run later.
  void SetUp() override { SetInterpolationSubdivisionTolerance(0.01); }
  void TearDown() override { SetInterpolationSubdivisionTolerance(0.0); }

  // in (y x x, 4 channels) resized to out_y x out_x, read by "use".
  static std::unique_ptr<LayerGraph> Resize(
      int y, int x, int out_y, int out_x,
      Parameters::InterpolationMode mode = Parameters::BILINEAR,
      Parameters::InterpolationStrideMode stride =
          Parameters::TENSORFLOW_DEFAULT) {
    // "use" gives the resize a reader, which makes it visible whether readers were moved to the
    // new last layer.
    return ModelSketch()
        .Input("in", y, x, 4)
        .Add(model::MakeImageInterpolationLayerWithStrideMode(
            "resize", EightBit(), mode, stride, out_y, out_x, "in"))
        .Rescaling("use", "resize")
        .Build();
  }

  // Returns the status instead of checking it, so that the refusal tests can use the same helper.
  static absl::StatusOr<std::unique_ptr<LayerGraph>> Subdivide(
      const LayerGraph& graph, int32_t fraction_bits = 7) {
    InterpolationSubdivision pass(graph);
    pass.hardware_fractional_bits = fraction_bits;
    return RunTransformationPass(pass);
  }
};

// Adds the "resize." prefix that all inserted layers share, and leaves the two layers around them
// as they are.
std::vector<std::string> WithPrefix(const std::vector<std::string>& names) {
  std::vector<std::string> result;
  for (const std::string& name : names) {
    result.push_back(name == "in" || name == "use" ? name : "resize." + name);
  }
  return result;
}

// With one column there are no x slices and no x concatenations: each y slice feeds its
// interpolation directly, and the y concatenation joins the three results.
TEST_F(InterpolationSubdivisionTest, ThreeRowsOneColumn) {
  // 16 -> 12 rows in three pieces, 8 -> 4 columns in one.
  auto graph = Resize(16, 8, 12, 4);
  auto result = *Subdivide(*graph);
  EXPECT_THAT(
      LayerNames(*result),
      ElementsAreArray(WithPrefix(
          {"in", "y_slice_0", "y_slice_0_x_slice_0_interpolation", "y_slice_1",
           "y_slice_1_x_slice_0_interpolation", "y_slice_2",
           "y_slice_2_x_slice_0_interpolation", "subdivided", "use"})));
  EXPECT_THAT(InputNames(*result, "use"), ElementsAre("resize.subdivided"));
  EXPECT_EQ(result->LayerByName("resize.subdivided").output_region(),
            graph->LayerByName("resize").output_region());
  const model::LayerProto& piece =
      result->LayerByName("resize.y_slice_1_x_slice_0_interpolation")
          .layer_proto();
  // The pieces cannot use a named stride mode, since each has an offset and stride of its own. The
  // middle piece makes 5 of the 12 output rows, so the other two share the remaining 7.
  EXPECT_EQ(piece.image_interpolation().stride_mode(), Parameters::CUSTOM);
  EXPECT_EQ(piece.image_interpolation().y().fractional_bits(), 7);
  EXPECT_EQ(piece.image_interpolation().y_out_dim(), 5);
}

// The mirror case: no y slice is made, the x slices read "in" directly, and the x concatenation is
// the last layer, so it is called "subdivided" and not "x_concat_0".
TEST_F(InterpolationSubdivisionTest, OneRowTwoColumns) {
  // 8 -> 4 rows in one piece, 8 -> 7 columns in two.
  auto result = *Subdivide(*Resize(8, 8, 4, 7));
  EXPECT_THAT(LayerNames(*result),
              ElementsAreArray(WithPrefix(
                  {"in", "y_slice_0_x_slice_0",
                   "y_slice_0_x_slice_0_interpolation", "y_slice_0_x_slice_1",
                   "y_slice_0_x_slice_1_interpolation", "subdivided", "use"})));
  EXPECT_THAT(InputNames(*result, "resize.y_slice_0_x_slice_0"),
              ElementsAre("in"));
}

// Both cuts are present here. Each row is finished, up to its x concatenation, before the next
// row's slice begins, and the last layer joins the rows in order.
TEST_F(InterpolationSubdivisionTest, TwoRowsTwoColumns) {
  // 8 -> 7 rows and 6 -> 5 columns, two pieces each.
  auto graph = Resize(8, 6, 7, 5);
  auto result = *Subdivide(*graph);
  EXPECT_THAT(
      LayerNames(*result),
      ElementsAreArray(WithPrefix(
          {"in", "y_slice_0", "y_slice_0_x_slice_0",
           "y_slice_0_x_slice_0_interpolation", "y_slice_0_x_slice_1",
           "y_slice_0_x_slice_1_interpolation", "x_concat_0", "y_slice_1",
           "y_slice_1_x_slice_0", "y_slice_1_x_slice_0_interpolation",
           "y_slice_1_x_slice_1", "y_slice_1_x_slice_1_interpolation",
           "x_concat_1", "subdivided", "use"})));
  EXPECT_THAT(InputNames(*result, "resize.subdivided"),
              ElementsAre("resize.x_concat_0", "resize.x_concat_1"));
  // However the output was cut, the joined result has to cover the same region as the original
  // resize.
  EXPECT_EQ(result->LayerByName("resize.subdivided").output_region(),
            graph->LayerByName("resize").output_region());
}

TEST_F(InterpolationSubdivisionTest, LayersThatStayWhole) {
  struct Case {
    const char* what;
    double tolerance;
    std::unique_ptr<LayerGraph> graph;
  };
  // A plain array, because a Case owns its graph through a unique_ptr and could not be copied out
  // of a vector's initializer list.
  Case cases[] = {
      {"setting at 0", 0.0, Resize(16, 8, 12, 4)},
      {"nearest neighbour", 0.01,
       Resize(16, 8, 12, 4, Parameters::NEAREST_NEIGHBOR)},
      {"linear", 0.01, Resize(16, 8, 12, 4, Parameters::LINEAR)},
      {"one piece", 0.01, Resize(8, 8, 4, 4)},
  };
  for (Case& c : cases) {
    // Overrides the value from SetUp for this case; TearDown resets it after the last one.
    SetInterpolationSubdivisionTolerance(c.tolerance);
    EXPECT_EQ(LayerNames(**Subdivide(*c.graph)), LayerNames(*c.graph))
        << c.what;
  }
}

// Covers one refusal from the subdivision itself, one from Run and one from the check on padding.
// For the first, align-corners spreads the input over output_size - 1 steps, which leaves no step
// for a single output row.
TEST_F(InterpolationSubdivisionTest, Refusals) {
  EXPECT_THAT(Subdivide(*Resize(4, 4, 1, 4, Parameters::BILINEAR,
                                Parameters::TENSORFLOW_ALIGN_CORNERS))
                  .status()
                  .message(),
              HasSubstr("kTensorFlowAlignCorners requires that output_size "
                        ">= 2"));
  // This resize is split without complaint at 7 bits, so the count of 8 is the sole reason for the
  // error.
  EXPECT_EQ(Subdivide(*Resize(16, 8, 12, 4), 8).status(),
            absl::InvalidArgumentError("Unsupported hardware fractional bits"));
  // Growing 6 -> 7 rows gives a piece that reads past the input.
  const absl::Status padded = Subdivide(*Resize(6, 8, 7, 4)).status();
  EXPECT_EQ(padded.code(), absl::StatusCode::kUnimplemented);
  // The message has to name the layer, so that a user can find it in the model.
  EXPECT_THAT(padded.message(), HasSubstr("resize"));
}

}  // namespace
}  // namespace korvex
