/*
 * Runs the rewrite on small graphs built around one update layer, u, and checks the order, the
 * inputs and the marks of the resulting layers. UpdateGraph supplies four inputs and u, and each
 * test appends its own readers: plain sums, a slice or a second update. Names are compared in
 * order because a new index and slice have to stand before the reader that uses them.
 */
#include "transform/rewrites/dynamic_update_slice_rewrite.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using ::testing::ElementsAre;

// operand (4 rows), update (1 row), index -> u, then the readers.
std::unique_ptr<LayerGraph> UpdateGraph(
    const std::vector<LayerProto>& readers) {
  // The update covers 1 row and the operand 4, so a slice size of 4 in the result can only come
  // from the height of u, not from that of the update. u starts with the primary location, without
  // which the rewrite would return null.
  std::vector<LayerProto> layers = {
      Input("operand", ZRegion(4, 1, Runs({8}))),
      Input("update", ZRegion(1, 1, Runs({8}))),
      Input("other", ZRegion(4, 1, Runs({8}))),
      Input("index", ZRegion(1, 1, Runs({1})),
            model::MakeTensorTypeForDataType(2, 0, 1.0)),
      model::MakeDynamicUpdateSliceLayer("u", model::DIMENSION_MODE_Y,
                                         "operand", "update", "index",
                                         model::PRIMARY_LOCATION)};
  layers.insert(layers.end(), readers.begin(), readers.end());
  return BuildGraph(layers);
}

// A sum serves as the plain reader: it is neither a slice, a branch nor a jump, so it takes the
// default case. The order of a and b matters, as the rewrite slices the first input only.
LayerProto Sum(const std::string& name, const std::string& a,
               const std::string& b) {
  return model::MakeVectorLayerForActivationKind(
      name, U8(), model::VectorLayerParameters::ADD, model::NONE, {a, b});
}

// Works for the two slice kinds only: a layer without update parameters is read as a dynamic
// slice.
bool Marked(const LayerGraph& graph, const std::string& name) {
  const LayerProto& layer = graph.LayerByName(name).layer_proto();
  return layer.has_dynamic_update_slice()
             ? layer.dynamic_update_slice().write_location() ==
                   model::SECONDARY_LOCATION
             : layer.dynamic_slice().read_location() ==
                   model::SECONDARY_LOCATION;
}

TEST(DynamicUpdateSliceRewriteTest, PlainReadersReadOneSlicePerFirstInput) {
  // a and b read u first, c reads `other` first.
  auto graph = UpdateGraph(
      {Sum("a", "u", "other"), Sum("b", "u", "other"), Sum("c", "other", "u")});
  auto rewritten = RewriteDynamicUpdateSlice(*graph, graph->LayerByName("u"));
  ASSERT_NE(rewritten, nullptr);
  // b brings no layers of its own, since a already made the slice of u. c has another first input
  // and so gets a second index and slice.
  EXPECT_THAT(LayerNames(*rewritten),
              ElementsAre("operand", "update", "other", "index", "u",
                          "a::value_0", "a::dynamic_slice", "a", "b",
                          "c::value_0", "c::dynamic_slice", "c"));
  EXPECT_TRUE(Marked(*rewritten, "u"));
  EXPECT_THAT(InputNames(*rewritten, "a::dynamic_slice"),
              ElementsAre("u", "a::value_0"));
  EXPECT_THAT(InputNames(*rewritten, "a"),
              ElementsAre("a::dynamic_slice", "other"));
  // The shared slice keeps the name derived from a, the first reader that needed it.
  EXPECT_THAT(InputNames(*rewritten, "b"),
              ElementsAre("a::dynamic_slice", "other"));
  EXPECT_THAT(InputNames(*rewritten, "c::dynamic_slice"),
              ElementsAre("other", "c::value_0"));
  // Only the first input is exchanged; u stays in second place and is read directly.
  EXPECT_THAT(InputNames(*rewritten, "c"),
              ElementsAre("c::dynamic_slice", "u"));
  const LayerProto& slice =
      rewritten->LayerByName("a::dynamic_slice").layer_proto();
  EXPECT_EQ(slice.dynamic_slice().slice_size(), 4);
  EXPECT_TRUE(Marked(*rewritten, "a::dynamic_slice"));
  const LayerProto& index = rewritten->LayerByName("a::value_0").layer_proto();
  EXPECT_EQ(index.scalar_op().op(), model::ScalarOpLayerParameters::IDENTITY);
  // The start index is a constant that yields 0 without reading another layer.
  EXPECT_EQ(index.scalar_op().immediate(), 0);
  EXPECT_EQ(index.output_type().data_type(), 2);

  // Once marked, the rewrite declines.
  EXPECT_EQ(RewriteDynamicUpdateSlice(*rewritten, rewritten->LayerByName("u")),
            nullptr);
}

// A slice that reads u directly keeps its name, size and index, so no layer is added and the list
// has the same six names as before.
TEST(DynamicUpdateSliceRewriteTest, SliceReadersAreOnlyMarked) {
  auto graph = UpdateGraph(
      {model::MakeDynamicSliceLayer("read", model::DIMENSION_MODE_Y, 1, "u",
                                    "index", model::PRIMARY_LOCATION)});
  auto rewritten = RewriteDynamicUpdateSlice(*graph, graph->LayerByName("u"));
  ASSERT_NE(rewritten, nullptr);
  EXPECT_THAT(LayerNames(*rewritten),
              ElementsAre("operand", "update", "other", "index", "u", "read"));
  EXPECT_TRUE(Marked(*rewritten, "read"));
  EXPECT_THAT(InputNames(*rewritten, "read"), ElementsAre("u", "index"));
  // The size stays 1, as the reader had it; the height of u, 4, is used only for slices the
  // rewrite adds itself.
  EXPECT_EQ(
      rewritten->LayerByName("read").layer_proto().dynamic_slice().slice_size(),
      1);
}

// The second update is not counted among the readers of u, so it neither gets a slice nor takes
// over the mark. Its own location stays primary until the rewrite is called on it.
TEST(DynamicUpdateSliceRewriteTest, AnUpdateReadingTheResultIsCopiedUnchanged) {
  auto graph = UpdateGraph({model::MakeDynamicUpdateSliceLayer(
      "again", model::DIMENSION_MODE_Y, "u", "update", "index",
      model::PRIMARY_LOCATION)});
  auto rewritten = RewriteDynamicUpdateSlice(*graph, graph->LayerByName("u"));
  ASSERT_NE(rewritten, nullptr);
  EXPECT_THAT(LayerNames(*rewritten),
              ElementsAre("operand", "update", "other", "index", "u", "again"));
  EXPECT_THAT(InputNames(*rewritten, "again"),
              ElementsAre("u", "update", "index"));
  EXPECT_FALSE(Marked(*rewritten, "again"));
}

}  // namespace
}  // namespace korvex
