#include "codegen/layers/movement/image_interpolation_code.h"

#include <set>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {
namespace {

// A work item's output of 4 rows by 5 columns (y 2..5, x 10..14).
model::MemoryBuffer ItemOutput() {
  model::TensorLayout layout;
  layout.box.z = {0, 7};
  layout.box.x = {10, 14};
  layout.box.y = {2, 5};
  layout.box.batch = {0, 0};
  layout.box.thread = {0, 0};
  model::MemoryBuffer buffer(16, 0, layout);
  buffer.SetSlice(layout);
  return buffer;
}

// The split pieces go to groups 0 (main), 1 (right), 2 (bottom) and 3
// (corner), start at the item's last source row or column as they hold
// them, and together write every element of the item exactly once: with
// both splits the main piece leaves out the last row as well as the last
// column, which the bottom and corner pieces write.
TEST(InterpolationPiecesTest, PiecesCoverTheItemOnce) {
  const struct {
    bool rows, columns;
    std::vector<int> groups;
  } cases[] = {{false, false, {0}},
               {false, true, {0, 1}},
               {true, false, {0, 2}},
               {true, true, {0, 1, 2, 3}}};
  const model::MemoryBuffer output = ItemOutput();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "rows " << c.rows << ", columns " << c.columns);
    const std::vector<InterpolationPiece> pieces =
        InterpolationPieces(output, c.rows, c.columns);
    std::vector<int> groups;
    std::multiset<std::tuple<int, int>> written;
    for (const InterpolationPiece& piece : pieces) {
      groups.push_back(piece.group);
      const model::TensorBox& box = piece.output.slice().box;
      EXPECT_EQ(box.z.first, 0);
      EXPECT_EQ(box.z.last, 7);
      EXPECT_EQ(piece.last_row, piece.group >= 2);
      EXPECT_EQ(piece.last_column, piece.group % 2 == 1);
      if (piece.last_row) EXPECT_EQ(box.y.first, 5);
      if (piece.last_column) EXPECT_EQ(box.x.first, 14);
      for (int y = box.y.first; y <= box.y.last; ++y) {
        for (int x = box.x.first; x <= box.x.last; ++x) written.insert({y, x});
      }
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(written.size(), 20u);
    for (int y = 2; y <= 5; ++y) {
      for (int x = 10; x <= 14; ++x) {
        EXPECT_EQ(written.count({y, x}), 1u) << y << ", " << x;
      }
    }
  }
}

}  // namespace
}  // namespace korvex::codegen
