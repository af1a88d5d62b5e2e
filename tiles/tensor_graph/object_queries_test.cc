/*
 * Builds tiny graphs by hand and checks what the object queries answer about them: which objects
 * lack a writer or reader, which memory types are touched, and whether certain move patterns
 * exist. Object makes the memory objects and AddMove or AddCompute links them, so a case is
 * defined by its memory types and by the order in which its nodes were added. Object ids come from
 * a running counter and are compared through id(), while allocation ids are chosen by the test and
 * compared as literals. Fatal outcomes go through EXPECT_EXIT, which runs the statement in a child
 * process and leaves the graph here usable.
 */
#include "tiles/tensor_graph/object_queries.h"

#include <set>

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;

// Tile, address and size are the same for each object, so the memory type is what tells the
// placements apart.
MemoryLocation In(int32_t memory_type) {
  return MemoryLocation{TileCoord{0, 0}, std::nullopt, memory_type, 0, 0};
}

// The id argument is the allocation id; the object id is drawn by the graph itself. Leaving it out
// gives an object without an allocation id.
TensorGraphObject* Object(TensorGraph& graph, int32_t memory_type,
                          std::optional<int32_t> id = std::nullopt) {
  return graph.AddObject(1, Boxed(1, 1, 1, 4), In(memory_type), id);
}

TEST(ObjectQueriesTest, NarrowIdsAndLiveSetsOfOneMove) {
  TensorGraph graph("g");
  TensorGraphObject* from = Object(graph, 10, 5);
  TensorGraphObject* to = Object(graph, 10, 6);
  // Neither read nor written, but in type 9, so allocation 7 must stay out of the narrow sets
  // below.
  TensorGraphObject* idle = Object(graph, 9, 7);
  graph.AddMove(TensorTransform(), from, to);
  EXPECT_EQ(UnwrittenNarrowAllocationIds(graph), std::set<int32_t>{5});
  EXPECT_EQ(UnreadNarrowAllocationIds(graph), std::set<int32_t>{6});
  EXPECT_EQ(NarrowAllocationIds(graph), (std::set<int32_t>{5, 6}));
  // These two queries answer with object ids, not allocation ids, and include the idle object in
  // type 9.
  EXPECT_EQ(TensorGraphObjectsWithoutWriters(graph),
            (std::set<int32_t>{from->id(), idle->id()}));
  EXPECT_EQ(TensorGraphObjectsWithoutReaders(graph),
            (std::set<int32_t>{to->id(), idle->id()}));

  // No object here has allocation id 1, so finding it afterwards shows that the set was added to.
  graph.live_in.insert(1);
  CollectLiveInOut(graph);
  // Not cleared first; an untouched object is both an input and an output.
  EXPECT_EQ(graph.live_in, (std::set<int32_t>{1, 5, 7}));
  EXPECT_EQ(graph.live_out, (std::set<int32_t>{6, 7}));

  // One type-10 object without an allocation id is enough to make the query fatal.
  Object(graph, 10);
  EXPECT_EXIT(NarrowAllocationIds(graph), ::testing::ExitedWithCode(1), "");

  // Only the objects a query keeps need an index.
  TensorGraph unnamed("g");
  // The two Object calls may run in either order, so their object ids are not predictable; the
  // checks use allocation ids.
  unnamed.AddMove(TensorTransform(), Object(unnamed, 10, 5),
                  Object(unnamed, 10));
  EXPECT_EQ(UnwrittenNarrowAllocationIds(unnamed), std::set<int32_t>{5});
  EXPECT_EXIT(UnreadNarrowAllocationIds(unnamed), ::testing::ExitedWithCode(1),
              "");
}

TEST(ObjectQueriesTest, MemoryTypesAndMoveTouches) {
  TensorGraph graph("g");
  TensorGraphMove* move =
      graph.AddMove(TensorTransform(), Object(graph, 7), Object(graph, 10));
  EXPECT_TRUE(HasMemoryType7Object(graph));
  EXPECT_FALSE(HasMemoryType11Object(graph));
  EXPECT_TRUE(TouchesMemoryTypes(*move, {10}));
  // One match at either end is enough: 7 is the source's type, and 3 occurs nowhere.
  EXPECT_TRUE(TouchesMemoryTypes(*move, {7, 3}));
  EXPECT_FALSE(TouchesMemoryTypes(*move, {8}));
  EXPECT_FALSE(TouchesMemoryTypes(*move, {}));
}

TEST(ObjectQueriesTest, RelayObjects) {
  // Narrow -> wide -> narrow through one writer and one reader.
  TensorGraph relay("g");
  TensorGraphObject* wide = Object(relay, 8);
  relay.AddMove(TensorTransform(), Object(relay, 10), wide);
  relay.AddMove(TensorTransform(), wide, Object(relay, 10));
  EXPECT_TRUE(HasRelayObject(relay));

  // A second reader spoils it.
  relay.AddMove(TensorTransform(), wide, Object(relay, 10));
  EXPECT_FALSE(HasRelayObject(relay));

  // So does a wide end.
  TensorGraph wide_end("g");
  TensorGraphObject* middle = Object(wide_end, 8);
  wide_end.AddMove(TensorTransform(), Object(wide_end, 10), middle);
  wide_end.AddMove(TensorTransform(), middle, Object(wide_end, 9));
  EXPECT_FALSE(HasRelayObject(wide_end));

  // Nor does a second writer, a writer that computes, or a source outside
  // narrow memory.
  for (const int variant : {0, 1, 2}) {
    // Variant 0 adds a second move into held, 1 writes it from a compute, and 2 reads from type 9.
    // The single narrow reader stays the same, so the write side decides the result.
    TensorGraph graph("g");
    TensorGraphObject* held = Object(graph, 8);
    if (variant == 1) {
      TensorGraphCompute* compute = graph.AddCompute(1, false, false);
      compute->inputs[0].object = Object(graph, 10);
      compute->outputs[0].object = held;
    } else {
      graph.AddMove(TensorTransform(), Object(graph, variant == 2 ? 9 : 10),
                    held);
    }
    if (variant == 0) {
      graph.AddMove(TensorTransform(), Object(graph, 10), held);
    }
    graph.AddMove(TensorTransform(), held, Object(graph, 10));
    EXPECT_FALSE(HasRelayObject(graph)) << variant;
  }
}

TEST(ObjectQueriesTest, MoveChainStopsAtTheFirstNonMoveReader) {
  // Returns a pointer because graphs cannot be copied.
  auto chain = [](bool compute_first) {
    auto graph = std::make_unique<TensorGraph>("g");
    TensorGraphObject* start = Object(*graph, 11);
    TensorGraphObject* middle = Object(*graph, 10);
    graph->AddMove(TensorTransform(), start, middle);
    // Added before the move to type 8, the compute becomes the first reader of middle. That move
    // exists in both graphs; its position among the readers is the difference.
    if (compute_first) {
      TensorGraphCompute* compute = graph->AddCompute(1, false, false);
      compute->inputs[0].object = middle;
      compute->outputs[0].object = Object(*graph, 10);
    }
    graph->AddMove(TensorTransform(), middle, Object(*graph, 8));
    return graph;
  };
  EXPECT_TRUE(HasMoveChainFromType11ToType8(*chain(false)));
  EXPECT_FALSE(HasMoveChainFromType11ToType8(*chain(true)));
}

TEST(ObjectQueriesTest, Type11ReadStraightIntoWideMemory) {
  // type 11 -> wide (8): fed; type 11 -> narrow -> wide: not in one step.
  TensorGraph direct("g");
  direct.AddMove(TensorTransform(), Object(direct, 11), Object(direct, 8));
  EXPECT_TRUE(MemoryType11FeedsType8(direct));
  TensorGraph relayed("g");
  TensorGraphObject* middle = Object(relayed, 10);
  relayed.AddMove(TensorTransform(), Object(relayed, 11), middle);
  relayed.AddMove(TensorTransform(), middle, Object(relayed, 8));
  EXPECT_FALSE(MemoryType11FeedsType8(relayed));
  // A compute reading the type-11 object first ends the scan.
  TensorGraph computed("g");
  TensorGraphObject* ring = Object(computed, 11);
  TensorGraphCompute* compute = computed.AddCompute(1, false, false);
  compute->inputs[0].object = ring;
  compute->outputs[0].object = Object(computed, 10);
  computed.AddMove(TensorTransform(), ring, Object(computed, 8));
  EXPECT_FALSE(MemoryType11FeedsType8(computed));
}

TEST(ObjectQueriesTest, FirstComputeInNodeOrder) {
  TensorGraph graph("g");
  graph.AddMove(TensorTransform(), Object(graph, 10), Object(graph, 10));
  EXPECT_EXIT(FirstCompute(graph), ::testing::ExitedWithCode(1), "");
  // Distinct types 3 and 5 show which compute was found; the earlier move must be skipped.
  graph.AddCompute(3, false, false);
  graph.AddCompute(5, false, false);
  EXPECT_EQ(FirstCompute(graph).compute_type, 3);
}

}  // namespace
}  // namespace korvex::tiles
