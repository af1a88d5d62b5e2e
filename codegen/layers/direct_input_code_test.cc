#include "codegen/layers/direct_input_code.h"

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

model::TensorLayout Layout(model::Interval z, model::Interval x) {
  model::TensorLayout layout;
  layout.box = {z, x, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

TileInfo TileWithSlice(model::Interval x) {
  TileInfo tile;
  tile.output_buffer = model::MemoryBuffer(64, 0, Layout({0, 63}, {0, 7}));
  tile.output_buffer.byte_address = 256;
  tile.output_buffer.SetSlice(Layout({0, 63}, x));
  return tile;
}

// The pieces of a row split along z contiguously are moved as batches of
// z runs: the x extent of the slice becomes the batch, at the same
// address, allocation and slice alike.
TEST(FoldedOutputBufferTest, XExtentBecomesTheBatch) {
  const struct {
    model::Interval x;
    model::Interval batch;
  } cases[] = {
      {{3, 7}, {0, 4}},
      {{0, 0}, {0, 0}},
      {{5, 4}, {0, -1}},  // an empty slice stays empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x.first);
    const model::MemoryBuffer folded = FoldedOutputBuffer(TileWithSlice(c.x));
    EXPECT_EQ(folded.address(), 256);
    for (const model::TensorBox& box :
         {folded.allocated().box, folded.slice().box}) {
      EXPECT_EQ(box.batch.first, c.batch.first);
      EXPECT_EQ(box.batch.last, c.batch.last);
      EXPECT_EQ(box.x.first, 0);
      EXPECT_EQ(box.x.last, 0);
      EXPECT_EQ(box.z.last, 63);
    }
  }
}

}  // namespace
}  // namespace korvex::codegen
