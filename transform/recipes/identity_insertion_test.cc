/*
 * Checks both ways of inserting identities, on a producer "p" with a consumer "c" that reads it
 * twice and a consumer "d" that reads it once. The tests compare layer order and input names,
 * which together show who reads the copy and who still reads the original.
 */
#include "transform/recipes/identity_insertion.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

std::unique_ptr<LayerGraph> ProducerWithTwoConsumers() {
  return BuildGraph({Input("p", 1, 4, 4, 8),
                     model::MakeVectorLayerForActivationKind(
                         "c", testing::U8(), model::VectorLayerParameters::ADD,
                         model::NONE, {"p", "p"}),
                     model::MakeIdentityLayer("d", "p")});
}

// The expected order matters too: the identity stands directly before "c", after the producer it
// reads.
TEST(InsertIdentityBetweenTest, OnlyTheConsumerReadsTheCopy) {
  auto graph = ProducerWithTwoConsumers();
  auto result = InsertIdentityBetween(*graph, graph->LayerByName("p"),
                                      graph->LayerByName("c"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("p", "p.identity_for_c", "c", "d"));
  // Both inputs of c named the producer.
  EXPECT_THAT(InputNames(*result, "c"),
              ElementsAre("p.identity_for_c", "p.identity_for_c"));
  // "d" was not named in the call, so it keeps its direct edge to the producer.
  EXPECT_THAT(InputNames(*result, "d"), ElementsAre("p"));
}

// The graph already holds a layer with the name the recipe would choose, so the new identity gets
// the suffix ".0" and "c" must read that one, not the older layer.
TEST(InsertIdentityBetweenTest, NameIsMadeUniqueAgainstEarlierLayers) {
  auto graph = BuildGraph({Input("p", 1, 4, 4, 8),
                           model::MakeIdentityLayer("p.identity_for_c", "p"),
                           model::MakeIdentityLayer("c", "p")});
  auto result = InsertIdentityBetween(*graph, graph->LayerByName("p"),
                                      graph->LayerByName("c"));
  EXPECT_THAT(InputNames(*result, "c"), ElementsAre("p.identity_for_c.0"));
}

TEST(InsertIdentitiesAfterTest, ListedLayersHandTheirNameToAnIdentity) {
  auto graph = ProducerWithTwoConsumers();
  // With an empty list the callback declines every layer, and the rebuild is a plain copy.
  auto copy = InsertIdentitiesAfter(*graph, {});
  EXPECT_EQ(LayerNames(*copy), LayerNames(*graph));

  auto result = InsertIdentitiesAfter(*graph, {&graph->LayerByName("c")});
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("p", "c.before_identity", "c", "d"));
  // The name "c" now belongs to the identity, while the ADD and both of its inputs live on under
  // the new name.
  EXPECT_EQ(result->LayerByName("c").kind(), layer_kind::kIdentity);
  EXPECT_THAT(InputNames(*result, "c"), ElementsAre("c.before_identity"));
  EXPECT_THAT(InputNames(*result, "c.before_identity"), ElementsAre("p", "p"));
}

}  // namespace
}  // namespace korvex
