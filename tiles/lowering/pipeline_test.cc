/*
 * Lowers a small graph of two chained moves and prints the resulting nodes to stderr; the test
 * states no expectation, so it passes as long as no invariant breaks, which would be fatal.
 */
#include <iostream>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Plain;

MemoryLocation At(int32_t type, int32_t address, int32_t size) {
  return MemoryLocation{TileCoord{0, 0}, std::nullopt, type, address, size};
}

TEST(PipelineScratch, NarrowToNarrow) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  // The middle object sits first in narrow memory (10), then in wide memory (8), which covers
  // narrow to narrow twice, then narrow to wide and back.
  for (int32_t to : {10, 8}) {
    TensorGraph graph("g");
    // Ranges of 128 bytes starting 256 apart keep the type 10 objects disjoint.
    TensorGraphObject* a = graph.AddObject(1, Boxed(1, 2, 4, 16), At(10, 0, 128));
    TensorGraphObject* b = graph.AddObject(1, Boxed(1, 2, 4, 16), At(to, 256, 128));
    TensorGraphObject* c = graph.AddObject(1, Boxed(1, 2, 4, 16), At(10, 512, 128));
    AddRegionMove(graph, a->id(), b->id(), Plain(1, 2, 4, 16), Plain(1, 2, 4, 16), false);
    AddRegionMove(graph, b->id(), c->id(), Plain(1, 2, 4, 16), Plain(1, 2, 4, 16), false);
    SetVerboseLevel(4);
    LowerTensorGraph(config, &graph);
    SetVerboseLevel(0);
    for (const auto& node : graph.nodes()) std::cerr << node->DebugString();
  }
}

}  // namespace
}  // namespace korvex::tiles
