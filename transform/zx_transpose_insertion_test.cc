/*
 * Runs the transpose insertion on small sketched graphs and compares layer names, operand names,
 * flags and regions of the result with the input graph. The cases cover a shared second operand, a
 * name already taken, readers that do not qualify, and one layer used as both operands.
 */
#include "transform/zx_transpose_insertion.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/transformation_pass.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;

// Dereferences the returned StatusOr without checking it, so a pass that returns an error ends the
// test program instead of failing one expectation.
std::unique_ptr<LayerGraph> Insert(const LayerGraph& graph,
                                   bool single = false) {
  ZxTransposeInsertion pass(graph);
  pass.insert_for_single_consumer = single;
  return *RunTransformationPass(pass);
}

bool Transposed(const LayerGraph& graph, const std::string& name) {
  return graph.LayerByName(name)
      .layer_proto()
      .matrix_multiply()
      .transpose_rhs();
}

TEST(ZxTransposeInsertionTest, SharedSecondOperandIsTransposedOnce) {
  auto graph = ModelSketch()
                   .Input("a", 1, 3, 6)
                   .Input("c", 1, 5, 6)
                   .Input("b", 1, 6, 8)
                   .MatrixMultiply("m1", "a", "b")
                   .MatrixMultiply("m2", "c", "b")
                   .Build();
  auto result = Insert(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("a", "c", "b", "b.zx_xpose", "m1", "m2"));
  // x and z trade places.
  EXPECT_EQ(result->LayerByName("b.zx_xpose").output_region(),
            model::DenseRegion(1, 1, 8, 6));
  for (const char* name : {"m1", "m2"}) {
    EXPECT_TRUE(Transposed(*result, name));
    EXPECT_EQ(InputNames(*result, name)[1], "b.zx_xpose");
    // Exchanging x and z of the operand and setting the flag cancel out, so the product keeps its
    // region.
    EXPECT_EQ(result->LayerByName(name).output_region(),
              graph->LayerByName(name).output_region());
  }
}

// Two multiplications read b because the default threshold is two candidates; with one, no
// transpose would be made and no name needed.
TEST(ZxTransposeInsertionTest, TheNameIsMadeUnique) {
  auto graph = ModelSketch()
                   .Input("a", 1, 3, 6)
                   .Input("b", 1, 6, 8)
                   .Input("b.zx_xpose", 1, 1, 1)
                   .MatrixMultiply("m1", "a", "b")
                   .MatrixMultiply("m2", "a", "b")
                   .Build();
  auto result = Insert(*graph);
  EXPECT_EQ(InputNames(*result, "m2")[1], "b.zx_xpose.0");
}

TEST(ZxTransposeInsertionTest, LayersThatAreNoCandidatesStay) {
  // One reader of the second operand, a reader that already transposes,
  // and a layer shared as first operand.
  auto graph = ModelSketch()
                   .Input("a", 1, 3, 6)
                   .Input("b", 1, 6, 8)
                   .Input("t", 1, 8, 6)
                   .MatrixMultiply("m1", "a", "b")
                   .MatrixMultiply("m2", "a", "t", /*transposed=*/true)
                   .MatrixMultiply("m3", "a", "t", /*transposed=*/true)
                   .Build();
  auto result = Insert(*graph);
  // No layer reaches two candidates: b has one, t has none because both its readers already carry
  // the flag, and a is read only as first operand.
  EXPECT_EQ(LayerNames(*result), LayerNames(*graph));
  EXPECT_FALSE(Transposed(*result, "m1"));
  // Asked to, a single reader gets its transpose too.
  auto single = Insert(*graph, /*single=*/true);
  EXPECT_THAT(InputNames(*single, "m1"), ElementsAre("a", "b.zx_xpose"));
}

// Each multiplication appears twice among the successors of s, once per reading, but counts as one
// candidate, so m1 and m2 together just reach the threshold of two. The 4 by 4 extents let s serve
// on either side, transposed or not.
TEST(ZxTransposeInsertionTest, OneLayerAsBothOperands) {
  auto graph = ModelSketch()
                   .Input("s", 1, 4, 4)
                   .MatrixMultiply("m1", "s", "s")
                   .MatrixMultiply("m2", "s", "s")
                   .Build();
  auto result = Insert(*graph);
  // The second operand reads the transpose; the first stays.
  EXPECT_THAT(InputNames(*result, "m1"), ElementsAre("s", "s.zx_xpose"));
  EXPECT_THAT(InputNames(*result, "m2"), ElementsAre("s", "s.zx_xpose"));
  EXPECT_TRUE(Transposed(*result, "m1"));
}

}  // namespace
}  // namespace korvex
