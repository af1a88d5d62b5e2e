#include "codegen/core/scalar_tile_graphs.h"

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {
namespace {

// The host's memories are addressed in host transfers (8 bytes on the
// first generation): an input whose batches start inside a transfer must
// come in whole through the ring, not batch by batch.
TEST(ScalarAndTileWordBytesTest, EachMemoryInItsOwnWords) {
  testing::ContextFixture f;
  const tiles::MemoryWordBytes words = ScalarAndTileWordBytes(f.context());
  EXPECT_EQ(words(tiles::kHostInputMemory), 8);
  EXPECT_EQ(words(tiles::kHostConstantMemory), 8);
  EXPECT_EQ(words(tiles::kScalarMemory),
            f->scalar_memory_allocator().row_width());
  EXPECT_EQ(words(tiles::kNarrowMemoryType), 4);
}

}  // namespace
}  // namespace korvex::codegen
