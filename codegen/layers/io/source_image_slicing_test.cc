#include "codegen/layers/io/source_image_slicing.h"

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

// The first row group of a zero padding waits for its share of whole words,
// or for the word its last row's window ends in when that lies further.
TEST(ZeroPaddingWordsTest, FirstGroupWaitsForTheWordItsLastRowEndsIn) {
  const struct {
    int32_t row_bytes;
    int32_t window_bytes;  // of one row
    int32_t packing;
    int32_t start;
    int32_t words;
  } cases[] = {
      // Whole rows of 13 bytes in groups of 4: 13 words, and one more when
      // the window starts inside a word.
      {13, 13, 4, 0, 13},
      {13, 13, 4, 3, 14},
      // 6 bytes of each 20-byte row, from byte 3: they end in word 2.
      {20, 6, 1, 3, 5},
  };
  for (const auto& c : cases) {
    model::TensorBox window;
    window.z = {0, c.window_bytes - 1};
    window.x = {0, 0};
    window.y = {0, 7};
    EXPECT_EQ(ZeroPaddingWords(0, window, c.row_bytes, c.packing, 1, c.start,
                               /*lanes=*/4),
              c.words)
        << c.row_bytes << " " << c.window_bytes << " " << c.start;
  }
}

}  // namespace
}  // namespace korvex::codegen
