/*
 * Converts a small fully connected layer whose number of non-zero weights is set by the test, and
 * checks when it becomes an SFC layer and what that layer holds. With 16 weights a row,
 * FullyConnected(4) has a gain of 4 and FullyConnected(16) a gain of 1. The thresholds are placed
 * around those two gains.
 */
#include "transform/recipes/sparse_fully_connected_conversion.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

// Four outputs over 16 inputs; each row holds `non_zero` leading non-zero
// weights (the weight type's zero point is 0).
std::unique_ptr<LayerGraph> FullyConnected(int non_zero) {
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 16),
       model::MakeFullyConnectedLayerDefault(
           "fc", testing::U8(0.5, 0), testing::U8(), model::NONE, 4, "in"),
       model::MakeIdentityLayer("after", "fc")});
  TypedArray weights(0, {4, 16});
  for (int row = 0; row < 4; ++row) {
    // Weights are indexed row by row: with `non_zero` = 4, row 1 fills the elements 16 to 19.
    for (int i = 0; i < non_zero; ++i) weights.SetBits(row * 16 + i, 7);
  }
  testing::StoreWeights(*graph, "fc", weights, {1, 2, 3, 4});
  return graph;
}

TEST(ConvertFullyConnectedToSparseTest, PacksWhenTheGainBeatsTheThreshold) {
  auto graph = FullyConnected(4);  // gain 16 / 4
  auto result =
      ConvertFullyConnectedToSparse(*graph, graph->LayerByName("fc"), 2);
  ASSERT_NE(result, nullptr);
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "fc", "after"));
  const Layer& sfc = result->LayerByName("fc");
  EXPECT_EQ(sfc.kind(), layer_kind::kSfc);
  EXPECT_EQ(sfc.layer_proto().sfc().z_out_dim(), 4);
  const RowBitmap* bitmap = result->store()->FindBitmap(sfc.parameter_key());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->padded_length(), 4);
  // Blocks of 1, 2 and 4 all pack the rows to 4: the first of them stays.
  EXPECT_EQ(bitmap->block(), 1);
  // The int32 values stored with the dense weights have to reach the new layer unchanged and in
  // order.
  EXPECT_THAT(*result->store()->FindValueList(sfc.int_values_key()),
              ElementsAre(1, 2, 3, 4));
}

TEST(ConvertFullyConnectedToSparseTest, ThresholdDecides) {
  auto graph = FullyConnected(4);
  // The gain is exactly 4 and has to exceed the threshold, so 4 is refused.
  EXPECT_EQ(ConvertFullyConnectedToSparse(*graph, graph->LayerByName("fc"), 4),
            nullptr);
  auto dense = FullyConnected(16);  // gain 1
  EXPECT_EQ(ConvertFullyConnectedToSparse(*dense, dense->LayerByName("fc"), 1),
            nullptr);
  // The same full matrix passes at threshold 0, as 1 > 0: conversion does not require that packing
  // shortens the rows.
  EXPECT_NE(ConvertFullyConnectedToSparse(*dense, dense->LayerByName("fc"), 0),
            nullptr);
}

}  // namespace
}  // namespace korvex
