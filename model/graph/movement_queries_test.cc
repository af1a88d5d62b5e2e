/*
 * Builds small nets by name, links them, gives the layers shapes and checks each movement query
 * against them. The first test covers broadcast and duplicating operands and the records read for
 * them; the second covers long z reductions, padding bounds and the walk back through paddings.
 * Each test reuses one net and changes its shapes as it goes, so an expectation holds only for the
 * shapes set before it and the blocks cannot be reordered freely.
 */
#include "model/graph/movement_queries.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

model::LayerProto Broadcast(const std::string& name, const std::string& input,
                            model::DimensionKind dimension) {
  model::LayerProto layer = MakeLayer(name, k::kBroadcast, {input});
  layer.mutable_broadcast()->add_dimensions(dimension);
  return layer;
}

// reshape, [permute,] duplicate along `dimension`.
model::LayerProto Movement(const std::string& name, const std::string& input,
                           bool permute, model::DimensionKind dimension) {
  model::LayerProto layer = MakeLayer(name, k::kTensorMovement, {input});
  auto* chain = layer.mutable_tensor_movement();
  // The order of the transforms is part of the pattern: with `permute` false the chain is just
  // reshape and duplicate, which the queries do not take for a duplicating movement even when it
  // names batch.
  chain->add_transforms()->mutable_reshape();
  if (permute) chain->add_transforms()->mutable_permute();
  chain->add_transforms()->mutable_duplicate()->add_dimensions(dimension);
  return layer;
}

TEST(MovementQueriesTest, BroadcastAndDuplicateOperands) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  // The movements read this layer rather than "in", so its shape can change later without touching
  // the operands that read "in".
  net.Add(MakeLayer("vector_in", k::kVector, {"in", "in"}));
  net.Add(Broadcast("dim4", "in", model::DIMENSION_BATCH));
  net.Add(Broadcast("dim2", "in", model::DIMENSION_X));
  net.Add(Movement("move4", "vector_in", true, model::DIMENSION_BATCH));
  net.Add(Movement("move_x", "vector_in", true, model::DIMENSION_X));
  net.Add(Movement("no_permute", "vector_in", false, model::DIMENSION_BATCH));
  net.Add(MakeLayer("first", k::kVector, {"dim4", "in"}));
  net.Add(MakeLayer("second", k::kVector, {"in", "move4"}));
  net.Add(MakeLayer("neither", k::kVector, {"in", "no_permute"}));
  // Two broadcasts leave no ordinary operand, which is fatal, while "single" has one input that is
  // no movement at all, the other fatal case.
  net.Add(MakeLayer("both", k::kVector, {"dim4", "dim2"}));
  net.Add(MakeLayer("single", k::kRescaling, {"in"}));
  net.Link();
  // One pixel (y and x are 1) with four channels; the z extent does not stop a layer from being a
  // single pixel.
  net.SetShapeOfAll(1, 1, 1, 4);

  ChipConfig config;
  EXPECT_TRUE(IsBatchBroadcast(net["dim4"], config));
  EXPECT_FALSE(IsBatchBroadcast(net["dim2"], config));
  // The flag changes the answer of IsBatchBroadcast alone: DuplicatesBatch takes no config and
  // still accepts "dim4" below.
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  EXPECT_FALSE(IsBatchBroadcast(net["dim4"], config));

  EXPECT_TRUE(DuplicatesBatch(net["dim4"]));
  EXPECT_TRUE(DuplicatesBatch(net["move4"]));
  EXPECT_FALSE(DuplicatesBatch(net["move_x"]));
  EXPECT_FALSE(DuplicatesBatch(net["no_permute"]));

  EXPECT_EQ(MovementInputIndex(net["first"]), 0);
  EXPECT_EQ(MovementInputIndex(net["second"]), 1);
  EXPECT_EQ(MovementInputIndex(net["neither"]), std::nullopt);
  // An exit assertion runs its statement in a child process, so the fatal call leaves this net
  // usable for the checks that follow.
  EXPECT_EXIT(MovementInputIndex(net["both"]), ExitedWithCode(1), "");
  EXPECT_EXIT(MovementInputIndex(net["single"]), ExitedWithCode(1), "");

  EXPECT_TRUE(HasSinglePixelBatchDuplicateInput(net["first"]));
  EXPECT_TRUE(HasSinglePixelBatchDuplicateInput(net["second"]));
  // The input of "move4" now has 2 by 2 pixels, so the same duplicate along batch no longer
  // repeats a single pixel. "neither" also reads a batch duplicate, but one that is not a
  // recognised movement.
  net.SetShape("vector_in", 1, 2, 2, 4);
  EXPECT_FALSE(HasSinglePixelBatchDuplicateInput(net["second"]));
  EXPECT_FALSE(HasSinglePixelBatchDuplicateInput(net["neither"]));

  // The three values differ, so each result shows which record was picked for which operand.
  const std::vector<int> records = {10, 11};
  const int scratch = 99;
  // Record is spelled out in the call because it cannot be deduced from a vector passed where a
  // span is expected.
  auto operands = [&](const std::string& name) {
    const auto [a, b] =
        MovementOperandRecords<int>(net[name], records, &scratch);
    return std::vector<int>{a, b};
  };
  EXPECT_EQ(operands("first"), (std::vector<int>{10, 99}));
  EXPECT_EQ(operands("second"), (std::vector<int>{99, 11}));
  EXPECT_EQ(operands("neither"), (std::vector<int>{10, 11}));
}

TEST(MovementQueriesTest, LongZReductionsAndPaddingBounds) {
  using Reduction = model::ReductionLayerParameters;
  // The defaults describe a reduction of "in" over z with output type 0; the negative cases below
  // each depart from the "max" layer in one respect, so a false answer points to a single
  // condition.
  auto reduction = [](const std::string& name, int op,
                      const std::string& input = "in", int output_type = 0,
                      Reduction::ReductionDimension dimension = Reduction::Z) {
    model::LayerProto layer =
        MakeLayer(name, k::kReduction, {input}, output_type);
    layer.mutable_reduction()->set_op(Reduction::ReductionOperation(op));
    layer.mutable_reduction()->add_dimensions(dimension);
    return layer;
  };
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeInputLayer("wide_in", 1, 1, 100, /*data_type=*/1));
  net.Add(reduction("max", Reduction::MAX));
  net.Add(reduction("sum", Reduction::SUM));
  // Only a z maximum of 8-bit data to 8-bit data counts.
  net.Add(reduction("max_of_wide", Reduction::MAX, "wide_in"));
  net.Add(reduction("max_to_wide", Reduction::MAX, "in", 1));
  net.Add(reduction("max_over_y", Reduction::MAX, "in", 0, Reduction::Y));
  net.Add(MakeLayer("padding", k::kInternalPadding, {"in"}));
  net.Add(MakeLayer("padding2", k::kInternalPadding, {"padding"}));
  net.Add(MakeLayer("after", k::kVector, {"padding2", "padding"}));
  net.Link();
  ChipConfig config;
  // The row size is the divisor in the length test, so the numbers below hold for 32 only.
  config.mutable_tile_config()->set_narrow_memory_row_bytes(32);
  // 100 / 32 + 48 = 51 < 100; 40 / 32 + 48 = 49 is not below 40.
  net.SetShape("in", 1, 1, 1, 100);
  EXPECT_TRUE(IsLongZReduction(net["max"], config));
  EXPECT_FALSE(IsLongZReduction(net["sum"], config));
  // The wide input is as long as "in" was for "max", so length cannot be what turns these three
  // down.
  net.SetShape("wide_in", 1, 1, 1, 100);
  for (const char* name : {"max_of_wide", "max_to_wide", "max_over_y"}) {
    EXPECT_FALSE(IsLongZReduction(net[name], config)) << name;
  }
  net.SetShape("in", 1, 1, 1, 40);
  EXPECT_FALSE(IsLongZReduction(net["max"], config));
  // 50 / 32 + 48 = 49 < 50; 49 / 32 + 48 = 49 is not below 49.
  net.SetShape("in", 1, 1, 1, 50);
  EXPECT_TRUE(IsLongZReduction(net["max"], config));
  net.SetShape("in", 1, 1, 1, 49);
  EXPECT_FALSE(IsLongZReduction(net["max"], config));
  // Back to 40, the extent that the padding cases below compare with.
  net.SetShape("in", 1, 1, 1, 40);

  net.SetShape("padding", 1, 1, 1, 40);
  EXPECT_TRUE(InternalPaddingKeepsBounds(net["padding"]));
  // Any dimension that grows breaks the bounds.
  struct Shape {
    int batch, y, x, z;
  };
  // The source stays 1, 1, 1, 40 and each shape enlarges one dimension: z from 40 to 48, then x, y
  // and batch from 1 to 2.
  for (const Shape& s : {Shape{1, 1, 1, 48}, Shape{1, 1, 2, 40},
                         Shape{1, 2, 1, 40}, Shape{2, 1, 1, 40}}) {
    net.SetShape("padding", s.batch, s.y, s.x, s.z);
    EXPECT_FALSE(InternalPaddingKeepsBounds(net["padding"]))
        << s.batch << " " << s.y << " " << s.x << " " << s.z;
  }
  // A reduction is not an INTERNAL_PADDING, so the answer is false whatever its regions are.
  EXPECT_FALSE(InternalPaddingKeepsBounds(net["max"]));
  // Empty batches keep the bounds however each is written.
  model::Region no_batch = model::DenseRegion(1, 1, 1, 40);
  no_batch.batch.segments.clear();
  model::Region repeated_none = model::DenseRegion(1, 1, 1, 40);
  // A multiplier of 0 repeats the segment no times, so its 3 and 5 must not be read as bounds; the
  // range is as empty as the one without segments.
  repeated_none.batch.segments.front() = {false, 3, 5};
  repeated_none.batch.multiplier = 0;
  net["in"].set_output_region(no_batch);
  net["padding"].set_output_region(repeated_none);
  EXPECT_TRUE(InternalPaddingKeepsBounds(net["padding"]));

  // Paddings that keep the bounds are followed back to what they pad, as
  // many as there are; one that grows the tensor is not.
  net.SetShapeOfAll(1, 1, 1, 40);
  // Input 0 is reached through "padding2" and then "padding", input 1 through "padding" alone;
  // both walks end at the same layer object.
  EXPECT_EQ(FollowInputChain(net["after"], 0), &net["in"]);
  EXPECT_EQ(FollowInputChain(net["after"], 1), &net["in"]);
  // "padding" now grows z from 40 to 48 while "padding2" keeps 48, so the walk steps over
  // "padding2" and stops at "padding".
  net.SetShape("padding", 1, 1, 1, 48);
  net.SetShape("padding2", 1, 1, 1, 48);
  EXPECT_EQ(FollowInputChain(net["after"], 0), &net["padding"]);
}

}  // namespace
}  // namespace korvex
