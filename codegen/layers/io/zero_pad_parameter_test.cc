#include "codegen/layers/io/zero_pad_parameter.h"

#include <optional>

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

// Only the first bank of a tile copies the zero-pad block into wide memory;
// asked for another bank the tile offers nothing to copy.
TEST(ZeroPadNarrowSourceTest, OnlyTheFirstBankCopiesTheBlock) {
  model::TensorLayout block;
  block.box = {{0, 63}, {0, 7}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer narrow(64, 0, block);
  narrow.byte_address = 512;
  narrow.SetSlice(block);
  TileInfo tile;
  tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kZeroPadParameter,
                              narrow);
  const struct {
    std::optional<int32_t> bank;
    bool copies;
  } cases[] = {{std::nullopt, true}, {0, true}, {1, false}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bank.value_or(-1));
    const model::MemoryBuffer source =
        ZeroPadNarrowSource(tile, tiles::TileBankKey{0, 0, c.bank});
    EXPECT_EQ(model::Volume(source.slice().box) > 0, c.copies);
    EXPECT_EQ(source.has_address(), c.copies);
  }
}

}  // namespace
}  // namespace korvex::codegen
