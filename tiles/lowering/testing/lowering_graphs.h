#ifndef KORVEX_TILES_LOWERING_TESTING_LOWERING_GRAPHS_H_
#define KORVEX_TILES_LOWERING_TESTING_LOWERING_GRAPHS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "loops/buffers/access_widths.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "tiles/tensor_graph/tensor_graph.h"
#include "tiles/tensor_graph/testing/regions.h"

// Hand-built graphs and nests for the lowering tests.

namespace korvex::tiles::testing {

// `memory_type` of tile (row, column) at `address`, `size` bytes.
inline MemoryLocation Located(int32_t memory_type, int32_t address = 0,
                              int32_t size = 0, int32_t row = 0,
                              int32_t column = 0) {
  return MemoryLocation{TileCoord{row, column}, std::nullopt, memory_type,
                        address, size};
}

// One loop of a nest: name, begin, end, step; addressed unless `counting`.
struct L {
  const char* name;
  int32_t begin;
  int32_t end;
  int32_t step;
  bool counting = false;
};

// Loops innermost first.
inline TensorTraversalLoops Nest(std::initializer_list<L> loops,
                                 int32_t base = 0) {
  TensorTraversalLoops nest;
  nest.base = base;
  for (const L& l : loops) {
    nest.AddLoop(l.name, l.begin, l.end, l.step, !l.counting);
  }
  return nest;
}

// A move between two objects with the given traversals.
inline TensorGraphMove* MoveWith(TensorGraph& graph, TensorGraphObject* from,
                                 TensorGraphObject* to,
                                 const TensorTraversalLoops& reader,
                                 const TensorTraversalLoops& writer) {
  TensorGraphMove* move = graph.AddMove(TensorTransform(), from, to);
  move->inputs[0].loops = reader;
  move->outputs[0].loops = writer;
  return move;
}

// A table with one entry: `widths` for `memory_type`.
inline void SetWidths(AccessWidthTable& table, int32_t memory_type,
                      std::vector<int32_t> widths) {
  MemoryAccessWidths entry;
  entry.minimum = widths.front();
  entry.widths = std::move(widths);
  table.Set(memory_type, entry);
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_LOWERING_TESTING_LOWERING_GRAPHS_H_
