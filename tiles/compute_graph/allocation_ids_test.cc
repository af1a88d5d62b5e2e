/*
 * Checks which id each narrow object receives, using a chain of four moves over three tiles. The
 * hop memory types are the chain's parameters, so one graph shape covers relays and near misses
 * alike. Extra readers or preset ids are added to a chain before the ids are assigned.
 */
#include "tiles/compute_graph/allocation_ids.h"

#include <optional>

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using ::testing::ExitedWithCode;
using testing::NarrowAt;

// Three distinct values, so that a wrong id also tells which branch was taken.
constexpr int32_t kInput = 10;
constexpr int32_t kLayer = 20;
constexpr int32_t kRelay = 30;

// Every hop sits at tile (0, 0), whatever tiles it joins: the classification reads only the memory
// type.
MemoryLocation Hop(int32_t memory_type) {
  return MemoryLocation{TileCoord{0, 0}, std::nullopt, memory_type, 0, 0};
}

// Data moves from tile (0, 0) through tile (0, 1) to tile (0, 2), each
// step through a hop of the given memory types.
struct Chain {
  // The order of creation matters: the first hop is object 1 in `graph.objects()`, which a test
  // reads by index.
  Chain(int32_t first_hop, int32_t second_hop) : graph("chain") {
    source = graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0));
    TensorGraphObject* out =
        graph.AddObject(1, Boxed(1, 1, 1, 4), Hop(first_hop));
    relay = graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 1));
    TensorGraphObject* on =
        graph.AddObject(1, Boxed(1, 1, 1, 4), Hop(second_hop));
    target = graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 2));
    // These moves leave `source` without a writer, give `relay` one writer and one reader, and
    // leave `target` without a reader.
    graph.AddMove(TensorTransform(), source, out);
    graph.AddMove(TensorTransform(), out, relay);
    graph.AddMove(TensorTransform(), relay, on);
    graph.AddMove(TensorTransform(), on, target);
  }

  // Holds the objects that the pointers below refer to.
  TensorGraph graph;
  TensorGraphObject* source;
  TensorGraphObject* relay;
  TensorGraphObject* target;
};

TEST(AllocationIdsTest, RelaysBetweenHopsTakeTheIntermediateId) {
  Chain chain(12, 14);
  AssignComputeGraphAllocationIds(kInput, kLayer, kRelay, chain.graph);
  EXPECT_EQ(chain.source->allocation_id, kInput);
  EXPECT_EQ(chain.relay->allocation_id, kRelay);
  EXPECT_EQ(chain.target->allocation_id, kLayer);
  // The hops themselves are no narrow objects.
  EXPECT_FALSE(chain.graph.objects()[1]->allocation_id.has_value());

  // Hops of types 12 and 15 still make a relay, and with no id to give it the call must end the
  // process with code 1.
  Chain unnamed(12, 15);
  EXPECT_EXIT(AssignComputeGraphAllocationIds(kInput, kLayer, std::nullopt,
                                              unnamed.graph),
              ExitedWithCode(1), "");
}

TEST(AllocationIdsTest, OnlyHopsOnBothSidesMakeARelay) {
  struct Case {
    int32_t first_hop;
    int32_t second_hop;
    int32_t relay_id;
  };
  // Types 13 and 15 lie within the hop range. The other cases break one side at a time, with 11
  // and 16 just outside the range and 8 well below it, so each side's check is exercised alone.
  for (const Case& c :
       {Case{13, 15, kRelay}, Case{11, 14, kLayer}, Case{16, 14, kLayer},
        Case{12, 11, kLayer}, Case{12, 16, kLayer}, Case{12, 8, kLayer}}) {
    Chain chain(c.first_hop, c.second_hop);
    AssignComputeGraphAllocationIds(kInput, kLayer, kRelay, chain.graph);
    EXPECT_EQ(chain.relay->allocation_id, c.relay_id)
        << c.first_hop << " " << c.second_hop;
  }
}

TEST(AllocationIdsTest, EverythingElseHoldsTheLayersOutput) {
  // A relay that a compute node reads too is the layer's data.
  Chain shared(12, 14);
  // The relay now has two readers, the move and this compute node, so it no longer counts as a
  // pure relay.
  TensorGraphCompute* compute = shared.graph.AddCompute(1, false, false);
  compute->inputs[kComputeInputSlot].object = shared.relay;
  compute->outputs[0].object =
      shared.graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 1));
  // A relay fed from another tile's wide memory is not between hops.
  Chain wide(8, 14);
  // An id given before stays.
  Chain named(12, 14);
  // Without this id the relay would get 30, as its hops are 12 and 14.
  named.relay->allocation_id = 7;
  for (Chain* chain : {&shared, &wide, &named}) {
    AssignComputeGraphAllocationIds(kInput, kLayer, kRelay, chain->graph);
    EXPECT_EQ(chain->source->allocation_id, kInput);
  }
  EXPECT_EQ(shared.relay->allocation_id, kLayer);
  // The last object added is the compute node's output: its writer is not a move, so it takes the
  // layer's id.
  EXPECT_EQ(shared.graph.objects().back()->allocation_id, kLayer);
  EXPECT_EQ(wide.relay->allocation_id, kLayer);
  EXPECT_EQ(named.relay->allocation_id, 7);
}

}  // namespace
}  // namespace korvex::tiles
