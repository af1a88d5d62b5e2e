#include "emit/fifo_sync.h"

#include <optional>

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::emit {
namespace {

tiles::MemoryLocation At(int32_t memory_type, int32_t address, int32_t row = 0,
                         std::optional<int32_t> unit = std::nullopt) {
  return tiles::MemoryLocation{tiles::TileCoord{row, 0}, unit, memory_type,
                               address, 16};
}

// A writer of object `mine` and a second node writing `other`: whether the
// writer's object is written by another node, and whether the other node's
// is, from either side.
TEST(PlaceWritersTest, AnotherWriterOfTheSamePlace) {
  struct Case {
    const char* name;
    tiles::MemoryLocation other;
    bool same_object;
    bool written_by_another;
  };
  const tiles::MemoryLocation mine = At(10, 64);
  const Case cases[] = {
      {"same object", mine, true, true},
      {"same start, other size",
       {mine.tile, std::nullopt, 10, 64, 4},
       false,
       true},
      {"other start", At(10, 72), false, false},
      {"other memory", At(9, 64), false, false},
      {"other tile", At(10, 64, 1), false, false},
      {"other unit", At(10, 64, 0, 1), false, false},
  };
  for (const Case& c : cases) {
    tiles::TensorGraph graph("g");
    tiles::TensorGraphObject* source =
        graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 16), At(8, 0));
    tiles::TensorGraphObject* object =
        graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 16), mine);
    tiles::TensorGraphObject* other =
        c.same_object
            ? object
            : graph.AddObject(1, tiles::testing::Boxed(1, 1, 1, 16), c.other);
    // The writer writes its object twice: that alone is nobody else.
    tiles::TensorGraphCompute* writer = graph.AddCompute(1, false, false);
    writer->inputs[0].object = source;
    writer->outputs.resize(2);
    writer->outputs[0].object = object;
    writer->outputs[1].object = object;
    tiles::TensorGraphMove* second =
        graph.AddMove(tiles::TensorTransform(), source, other);
    const PlaceWriters writers(graph);
    EXPECT_EQ(writers.WrittenByAnother(*writer, object->id()),
              c.written_by_another)
        << c.name;
    EXPECT_EQ(writers.WrittenByAnother(*second, other->id()),
              c.written_by_another)
        << c.name;
    EXPECT_FALSE(writers.WrittenByAnother(*writer, source->id())) << c.name;
  }
}

}  // namespace
}  // namespace korvex::emit
