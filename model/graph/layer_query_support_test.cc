/*
 * Builds one fully connected layer on a 1x1 input and one on a 2x1 input, then rewrites the 1x1
 * input's region in place to show that padding leaves the answer alone and a second valid row
 * changes it.
 */
#include "model/graph/layer_query_support.h"

#include <memory>

#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using ::korvex::testing::ModelMaker;

TEST(AllInputsHaveUnitSpatialSizeTest, CountsTheValidElementsOfEveryInput) {
  const std::unique_ptr<LayerGraph> graph =
      ModelMaker()
          .Input("pixel", 1, 1, 64)
          .Input("column", 2, 1, 64)
          .FullyConnected("fc", "pixel", 8)
          .FullyConnected("tall", "column", 8)
          .Build();
  Layer& fc = *graph->FindLayer("fc");
  EXPECT_TRUE(AllInputsHaveUnitSpatialSize(fc));
  EXPECT_FALSE(AllInputsHaveUnitSpatialSize(*graph->FindLayer("tall")));

  // One valid pixel with a padding row and column on each side is still a
  // single pixel.
  Layer& pixel = *graph->FindLayer("pixel");
  model::Region padded = pixel.output_region();
  // Of the indices 0 to 2 only the middle entry is valid, so the valid size is 1.
  const model::IndexRange ringed{{{true, 0, 0}, {false, 1, 1}, {true, 2, 2}},
                                 1};
  padded.y = ringed;
  padded.x = ringed;
  // `fc` itself is not rebuilt, so its answer has to follow the producer's current region.
  pixel.set_output_region(padded);
  EXPECT_TRUE(AllInputsHaveUnitSpatialSize(fc));
  // Two valid rows are not.
  padded.y = model::IndexRange{{{true, 0, 0}, {false, 1, 2}}, 1};
  pixel.set_output_region(padded);
  EXPECT_FALSE(AllInputsHaveUnitSpatialSize(fc));
}

}  // namespace
}  // namespace korvex
