/*
 * Builds small graphs and checks which tensor a layer's input queries answer for: a source
 * describes its own output, while other layers look through to the layers that produce their
 * inputs. The first two tests cover element sizes, the last one the matching rule for input
 * shapes.
 */
#include "model/layers/layer_data_types.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using ::korvex::testing::ModelMaker;

TEST(LayerInputElementBytesTest, SourcesAnswerForTheirOwnTensor) {
  // Data types 0 to 5 take 1, 2, 4, 2, 2 and 4 bytes.
  const int expected[] = {1, 2, 4, 2, 2, 4};
  ModelMaker m;
  // Each type gets a source of its own, so type 3 becomes layer "in3" and is looked up by that
  // name below.
  for (int type = 0; type < 6; ++type) {
    m.Add(model::MakeInputLayerFromExtents("in" + std::to_string(type),
                                           model::MakeDefaultTensorType(type),
                                           2, 2, 4));
  }
  // The input list is empty, and data type 2 is 4 bytes wide, which is the size expected at the
  // end.
  m.Add(model::MakeScalarOpLayer(
      "imm", model::MakeTensorTypeForDataType(2, 0, 1), 4, 7, {}));
  const std::unique_ptr<LayerGraph> graph = m.Build();
  for (int type = 0; type < 6; ++type) {
    const Layer& input = *graph->FindLayer("in" + std::to_string(type));
    // Any index, even beyond the inputs a source does not have.
    for (int index : {0, 1, 5}) {
      EXPECT_EQ(LayerInputElementBytes(input, index), expected[type])
          << "type " << type << " index " << index;
    }
  }
  // An identity that carries an immediate is a source too.
  EXPECT_EQ(LayerInputElementBytes(*graph->FindLayer("imm"), 0), 4);
}

TEST(LayerInputElementBytesTest, OtherLayersAnswerForTheirProducers) {
  ModelMaker m;
  m.Input("bytes", 4, 4, 8).Conv("conv", "bytes", 16, 1, 1);
  for (const char* name : {"h0", "h1"}) {
    m.Add(model::MakeInputLayerFromExtents(
        name, model::MakeDefaultTensorType(3), 4, 4, 8));
  }
  // Data type 3 is 2 bytes wide while the sum's own output takes 1, so an answer of 2 must come
  // from h0 and h1.
  m.AddLayers("sum", "h0", "h1");
  const std::unique_ptr<LayerGraph> graph = m.Build();
  EXPECT_EQ(LayerInputElementBytes(*graph->FindLayer("conv"), 0), 1);
  // The sum writes bytes but reads 16-bit floats.
  const Layer& sum = *graph->FindLayer("sum");
  EXPECT_EQ(LayerInputElementBytes(sum, 0), 2);
  EXPECT_EQ(LayerInputElementBytes(sum, 1), 2);
}

TEST(LayerInputShapesTest, OneRegionPerInputOrTheSourcesOwn) {
  ModelMaker m;
  m.Input("a", 4, 4, 16).Input("b", 4, 4, 8);
  const std::vector<std::string> inputs = {"a", "b"};
  m.Add(model::MakeConcatenationLayer(
      "concat", model::ConcatenationLayerParameters::Z, inputs));
  const std::unique_ptr<LayerGraph> graph = m.Build();
  const std::vector<model::Region> shapes =
      graph->FindLayer("concat")->InputShapes();
  // Stops the test on a wrong count, since the next lines index both regions.
  ASSERT_EQ(shapes.size(), 2u);
  // The depths 16 and 8 differ, so regions returned in the wrong order would fail here.
  EXPECT_EQ(model::RangeSize(shapes[0].z), 16);
  EXPECT_EQ(model::RangeSize(shapes[1].z), 8);

  const Layer& source = *graph->FindLayer("a");
  const std::vector<model::Region> own = source.InputShapes();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], source.SourceShape());
  EXPECT_EQ(model::RangeSize(own[0].z), 16);
}

}  // namespace
}  // namespace korvex
