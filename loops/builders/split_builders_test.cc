#include "loops/builders/split_builders.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Placed;

TEST(SplitBuildersTest, Attribute17NestsStepByWholeRows) {
  // Rows of 8 bytes at byte 64; 20 z bytes take three rows.
  const MemoryBuffer buffer = Placed(Box({0, 19}, {0, 1}), 8, 0, 64);
  MarkingSplitLoopNest nest;
  InitWithAttribute17(nest, buffer);
  EXPECT_EQ(nest.base, 64);
  EXPECT_EQ(nest.loops[0].ToString(), "(z = 0; z < 24; z += 8)");
  const AttributeValuePair pair =
      nest.AttributeValue(kTensorOperationPositionKind).value();
  EXPECT_EQ(pair.value, 8);
  EXPECT_EQ(pair.alternate_value, 8);
}

TEST(SplitBuildersTest, InitForBufferStatesItsZBytes) {
  // Two-byte elements, a slice of z 2..6 in a box of 8.
  MemoryBuffer buffer = testing::Sliced(Placed(Box({0, 7}, {0, 3}), 16, 3, 64),
                                        Box({2, 6}, {0, 3}));
  struct Case {
    std::optional<int32_t> count;
    bool empty_z;
    int32_t bytes;
  };
  for (const Case& c : {Case{std::nullopt, false, 10}, Case{3, false, 6},
                        Case{std::nullopt, true, 0}}) {
    MemoryBuffer walked = buffer;
    if (c.empty_z) walked.mutable_slice().box.z = model::kEmptyInterval;
    LoopNest nest;
    nest.AddRepeatLoop(2);
    InitForBuffer(nest, walked, c.count);
    EXPECT_EQ(nest.size(), 0);
    EXPECT_EQ(nest.base, 64);
    EXPECT_EQ(nest.row_width, 16);
    EXPECT_EQ(nest.element_kind, 3);
    EXPECT_EQ(nest.element_bytes, 2);
    EXPECT_TRUE(nest.has_geometry);
    const auto bytes = nest.AttributeValue(kAccessBytesKind);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->value, c.bytes);
    EXPECT_EQ(bytes->alternate_value, c.bytes);
  }
}

TEST(SplitBuildersTest, ZSplitWithAndWithoutRemainder) {
  LoopNest exact;
  exact.element_bytes = 1;
  const NestLoop outer = SplitZLoop(exact, Placed(Box({0, 15})), 2, {3, 8});
  EXPECT_FALSE(exact.loops[0].alternate_end.has_value());
  EXPECT_FALSE(outer.attributes.Has(kAlternateTriggerKind));
  // The outer loop marks position 3 and row accesses.
  EXPECT_TRUE(outer.attributes.Has(kPosition3Kind));
  EXPECT_TRUE(outer.attributes.Has(kAccessBytesKind));
  EXPECT_EQ(exact.AttributeValue(kAccessBytesKind)->alternate_value, 2);

  LoopNest rest;
  rest.element_bytes = 1;
  NestLoop zz = SplitZLoop(rest, Placed(Box({0, 12})), 2, {3, 8});
  EXPECT_EQ(rest.loops[0].alternate_end->end, 6);
  EXPECT_TRUE(rest.loops[0].attributes.Has(kAlternateEndKind));
  // Appending the outer loop resolves the placeholder trigger.
  const int index = rest.AddLoop(zz);
  EXPECT_EQ(rest.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{index}));
  EXPECT_EQ(rest.AttributeValue(kAccessBytesKind)->alternate_value, 1);
}

TEST(SplitBuildersTest, PlainZSplitStepsByTheCommonDivisor) {
  PlainSplitLoopNest nest;
  nest.element_bytes = 4;
  nest.SplitDimensionLoop(Placed(Box({0, 4}), 4, 2), {3, 3});
  // Block 12 bytes, rest 8 bytes.
  EXPECT_EQ(nest.loops[0].step, 4);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 4);
  PlainSplitLoopNest whole;
  whole.element_bytes = 4;
  whole.SplitDimensionLoop(Placed(Box({0, 5}), 4, 2), {7, 3});
  EXPECT_EQ(whole.loops[0].step, 12);
}

TEST(SplitBuildersTest, MarkingSplitOfX) {
  MarkingSplitLoopNest nest;
  nest.element_bytes = 1;
  const NestLoop xx =
      nest.SplitDimensionLoop(Placed(Box({0, 3}, {0, 9})), {4, 4});
  EXPECT_EQ(nest.loops[0].ToString(), "(x = 0; x < 16(8:-1); x += 4)");
  EXPECT_TRUE(xx.attributes.Has(kPosition4Kind));
  EXPECT_EXIT(nest.SplitDimensionLoop(Placed(Box({0, 3})), {7, 2}),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(nest.SplitDimensionLoop(Placed(Box({0, 3})), {4, std::nullopt}),
              ::testing::ExitedWithCode(1), "");
}

TEST(SplitBuildersTest, ZBlocksAtEveryPosition) {
  const MemoryBuffer buffer = Placed(Box({0, 15}, {0, 1}, {0, 1}, {0, 1}));
  const char* expected[] = {"z zz x y b", "z x zz y b", "z x y zz b",
                            "z x y b zz"};
  for (int q = 0; q < 4; ++q) {
    MarkingSplitLoopNest nest;
    InitWithZBlocks(nest, buffer, 4, 8, q);
    std::string names;
    for (const NestLoop& loop : nest.loops) {
      if (!names.empty()) names += " ";
      names += loop.name;
    }
    EXPECT_EQ(names, expected[q]);
  }
}

TEST(SplitBuildersTest, DimensionLoops) {
  const MemoryBuffer buffer =
      testing::Sliced(Placed(Box({0, 7}, {0, 3})), Box({2, 5}, {1, 2}));
  LoopNest nest;
  nest.element_bytes = 1;
  EXPECT_EQ(AddDimensionLoop(nest, buffer, 0), 0);
  EXPECT_EQ(AddDimensionLoop(nest, buffer, 1), 1);
  EXPECT_EQ(nest.loops[0].ToString(), "(z = 2; z < 6; z += 4)");
  EXPECT_EQ(nest.loops[1].ToString(), "(x = 8; x < 24; x += 8)");
  // The z loop states its one access.
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 4);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 4);
}

TEST(SplitBuildersTest, RegionWalksAddressWhatTheBuffersShare) {
  // The other buffer covers half of z and x: those loops count, y and the
  // batch advance.
  LoopNest nest;
  AddLoopsForRegion(nest, Placed(Box({0, 7}, {0, 3}, {0, 1})),
                    Placed(Box({0, 3}, {0, 1}, {0, 1})));
  EXPECT_EQ(nest.ToString(),
            "(z = 0; z < 1; z += 1) [no_addr] (x = 0; x < 4; x += 2) [no_addr] "
            "(y = 0; y < 16; y += 8) (b = 0; b < 16; b += 16) @ 0");
  EXPECT_TRUE(nest.loops[0].attributes.Has(kRowTransferKind));
}

TEST(SplitBuildersTest, Attribute17WalksTakeTheRowsOfTheFirstBuffer) {
  // Ten z bytes of the first buffer in 4-byte rows are three rows.
  LoopNest nest;
  AddLoopsWithAttribute17(nest, Placed(Box({0, 9}, {0, 1})),
                          Placed(Box({0, 7}, {0, 1}), 4, 0, 64));
  ASSERT_EQ(nest.size(), 5);
  EXPECT_EQ(nest.loops[1].ToString(), "(zzi = 0; zzi < 3; zzi += 1) [no_addr]");
  EXPECT_EQ(nest.loops[2].name, "x");
  EXPECT_TRUE(nest.loops[2].attributes.Has(kPosition4Kind));
}

TEST(SplitBuildersTest, SourceBatchLoops) {
  // Two x positions per z line, the slice in thread 1 of two: it starts two
  // images in; the unit x loop alternates by one z line.
  const MemoryBuffer lhs =
      testing::Sliced(Placed(Box({0, 7}, {0, 1}, {0, 0}, {0, 1}, {0, 1})),
                      Box({0, 7}, {0, 1}, {0, 0}, {0, 1}, {1, 1}));
  LoopNest nest;
  nest.element_bytes = 1;
  AddSourceBatchLoops(nest, lhs, lhs, 1, 4,
                      Box({0, 0}, {0, 2}, {0, 1}, {0, 3}).box);
  EXPECT_EQ(nest.ToString(),
            "(z = 0; z < 4; z += 1) "
            "(repeat_same_source = 0; repeat_same_source < 2; "
            "repeat_same_source += 1) [no_addr] "
            "(zz = 32; zz < 40; zz += 4) (x = 0; x < 3; x += 1) [no_addr] "
            "(y = 0; y < 2; y += 1) [no_addr] "
            "(batch = 0; batch < 64; batch += 16) @ 0");
  EXPECT_EQ(nest.double_buffer_offset, 8);
  EXPECT_TRUE(nest.loops[3].attributes.Has(kDoubleBufferKind));
}

TEST(SplitBuildersTest, SourceLoops) {
  const MemoryBuffer lhs = Placed(Box({0, 7}), 4, 0, 0);
  LoopNest same;
  AddSourceLoops(same, lhs, lhs, 4, 4);
  EXPECT_EQ(same.loops[1].ToString(),
            "(repeat_same_source = 0; repeat_same_source < 2; "
            "repeat_same_source += 1) [no_addr]");
  LoopNest two;
  AddSourceLoops(two, lhs, Placed(Box({0, 7}), 4, 0, 96), 4, 4);
  EXPECT_EQ(two.loops[1].ToString(),
            "(two_sources = 0; two_sources < 192; two_sources += 96)");
  LoopNest below;
  AddSourceLoops(below, Placed(Box({0, 7}), 4, 0, 96), lhs, 4, 4);
  EXPECT_EQ(below.loops[1].step, -96);
  // The distance is between the slices, each inside its own allocation.
  LoopNest offset;
  AddSourceLoops(
      offset, testing::Sliced(Placed(Box({0, 7}, {1, 2})), Box({0, 7}, {1, 1})),
      testing::Sliced(Placed(Box({0, 7}, {0, 2}), 4, 0, 96),
                      Box({0, 7}, {1, 1})),
      4, 4);
  EXPECT_EQ(offset.loops[1].step, 104);
  LoopNest refused;
  EXPECT_EXIT(AddSourceLoops(refused, lhs, Placed(Box({0, 6})), 4, 4),
              ::testing::ExitedWithCode(1), "");
}

TEST(SplitBuildersTest, PatternAndSplitWalks) {
  const TensorMemoryBuffer parameters =
      testing::Parameters(16, 4, 4, 16, 4, 4, 1);
  LoopNest pattern;
  AddLoopsForPattern(pattern, Placed(Box({0, 15}, {0, 1})), parameters);
  EXPECT_EQ(pattern.loops[1].ToString(), "(zzz = 0; zzz < 4; zzz += 4)");
  LoopNest split;
  AddLoopsForSplit(split, Placed(Box({0, 63})), parameters);
  EXPECT_EQ(split.loops[0].ToString(), "(x = 0; x < 4; x += 1)");
  EXPECT_EQ(split.loops[2].Trip(), 4);
}

// A pattern's rows go in blocks of the parameter buffer's row (t = 4 rows),
// whatever the element size; only a last block shorter than the others
// ends early, on z, the loop the narrow unit shortens by itself.
TEST(SplitBuildersTest, PatternsShortenOnlyAShorterLastBlock) {
  const TensorMemoryBuffer parameters =
      testing::Parameters(16, 4, 4, 16, 4, 4, 1);
  struct Case {
    int32_t z;
    int32_t data_type;        // 0 one byte, 1 two bytes an element
    int32_t block_rows;       // trip of z
    int32_t last_block_rows;  // 0: no alternate end
  };
  for (const Case& c : std::vector<Case>{
           {24, 0, 4, 2},  // 6 rows: 4 + 2
           {20, 0, 4, 1},  // 5 rows: 4 + 1
           {16, 0, 4, 0},  // 4 rows: one whole block
           {8, 0, 2, 0},   // 2 rows: one block, shorter but alone
           {12, 1, 4, 2},  // 6 rows of two 2-byte elements: 4 + 2
       }) {
    SCOPED_TRACE(c.z);
    LoopNest pattern;
    AddLoopsForPattern(
        pattern, Placed(Box({0, c.z - 1}, {0, 1}), 4, c.data_type), parameters);
    const NestLoop& z = pattern.loops[0];
    ASSERT_EQ(z.name, "z");
    EXPECT_EQ(z.Trip(), c.block_rows);
    EXPECT_EQ(z.alternate_end.has_value(), c.last_block_rows != 0);
    if (z.alternate_end.has_value()) {
      EXPECT_EQ(z.alternate_end->end, c.last_block_rows);
      EXPECT_EQ(z.alternate_end->trigger_loops, std::vector<int32_t>{1});
    }
    EXPECT_FALSE(pattern.narrow_option);
  }
}

// The addresses a nest without alternate ends walks, innermost loop
// fastest, relative to its base.
std::vector<int64_t> Walk(const LoopNest& nest) {
  std::vector<int64_t> addresses = {0};
  for (const NestLoop& loop : nest.loops) {
    std::vector<int64_t> outer;
    for (int32_t i = 0; i < loop.Trip(); ++i) {
      const int64_t offset = loop.addressed ? loop.begin + i * loop.step : 0;
      for (const int64_t inner : addresses) outer.push_back(offset + inner);
    }
    addresses = outer;
  }
  return addresses;
}

// Each position's rows are read once, in order, and none past them: two
// rows of two 2-byte elements a position (a block shorter than t = 4), and
// eight rows (two whole blocks).
TEST(SplitBuildersTest, PatternsReadEachPositionsRowsOnceInOrder) {
  const TensorMemoryBuffer parameters =
      testing::Parameters(16, 4, 4, 16, 4, 4, 1);
  for (const int32_t z : {4, 16}) {
    SCOPED_TRACE(z);
    // Four-byte rows, two-byte elements, 2 x 3 positions.
    LoopNest pattern;
    AddLoopsForPattern(pattern, Placed(Box({0, z - 1}, {0, 1}, {0, 2}), 4, 1),
                       parameters);
    const int64_t rows = int64_t{z} * 2 / 4 * 6;
    std::vector<int64_t> expected(rows);
    for (int64_t r = 0; r < rows; ++r) expected[r] = r;
    EXPECT_EQ(Walk(pattern), expected);
  }
}

// The rows the narrow unit walks, innermost loop fastest, relative to the
// base: on the last pass of its trigger a shortened loop ends at its
// alternate end, counted from the loop's own begin.
void UnitWalk(const LoopNest& nest, int i, int64_t at, std::vector<bool>& last,
              std::vector<int64_t>& rows) {
  if (i < 0) {
    rows.push_back(at);
    return;
  }
  const NestLoop& loop = nest.loops[i];
  int32_t trip = loop.Trip();
  if (loop.alternate_end.has_value() &&
      last[loop.alternate_end->trigger_loops.front()]) {
    trip = (loop.alternate_end->end + loop.step - 1) / loop.step;
  }
  for (int32_t j = 0; j < trip; ++j) {
    last[i] = j == trip - 1;
    UnitWalk(nest, i - 1,
             at + (loop.addressed ? loop.begin + j * loop.step : 0), last,
             rows);
  }
}

// A slice from z row 4 of a buffer of 12 rows a position: its 6 rows go as
// a block of 4 and a shortened one of 2, and the unit reads rows 4 to 9 of
// each position, none past them. Positions lie the buffer's 12 rows apart
// and its rows go y by y of all its x, and batch by batch of all its y,
// whatever the slice covers.
TEST(SplitBuildersTest, PatternsOfAZSliceEndWithTheSlice) {
  const TensorMemoryBuffer parameters =
      testing::Parameters(16, 4, 4, 16, 4, 4, 1);
  struct Case {
    const char* name;
    model::TensorLayout allocated;
    model::TensorLayout slice;
    std::vector<int64_t> rows;
  };
  for (const Case& c : std::vector<Case>{
           {"one position", Box({0, 47}), Box({16, 39}), {4, 5, 6, 7, 8, 9}},
           {"x 1 to 2 of 3, two y",
            Box({0, 47}, {0, 2}, {0, 1}),
            Box({16, 39}, {1, 2}, {0, 1}),
            {16, 17, 18, 19, 20, 21, 28, 29, 30, 31, 32, 33,
             52, 53, 54, 55, 56, 57, 64, 65, 66, 67, 68, 69}},
           // Batches follow the whole images before them.
           {"batches 1 to 2 of 3",
            Box({0, 47}, {0, 0}, {0, 0}, {0, 2}),
            Box({16, 39}, {0, 0}, {0, 0}, {1, 2}),
            {16, 17, 18, 19, 20, 21, 28, 29, 30, 31, 32, 33}},
           {"two x, two batches",
            Box({0, 47}, {0, 1}, {0, 0}, {0, 1}),
            Box({16, 39}, {0, 1}, {0, 0}, {0, 1}),
            {4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20, 21,
             28, 29, 30, 31, 32, 33, 40, 41, 42, 43, 44, 45}},
       }) {
    SCOPED_TRACE(c.name);
    LoopNest pattern;
    AddLoopsForPattern(pattern, testing::Sliced(Placed(c.allocated), c.slice),
                       parameters);
    std::vector<bool> last(pattern.size() + 1, true);
    std::vector<int64_t> rows;
    UnitWalk(pattern, pattern.size() - 1, 0, last, rows);
    EXPECT_EQ(rows, c.rows);
  }
}

// The copy of an operand into a buffer's rows: each pass of the narrow
// side's row-transfer loop reads one block of whole lines of the operand,
// and the wide side writes the blocks into the buffer's rows in the order
// they are read, one row per block.
TEST(SplitBuildersTest, MatmulOperandRowsTakeTheSplitsBlocksInOrder) {
  struct Case {
    int32_t data_type;  // 0 one byte, 1 two bytes an element
    int32_t elements;   // of the operand
    int32_t lines;      // of a buffer row holding data (m)
    int32_t blocks;     // = rows written
  };
  for (const Case& c : {Case{0, 64, 4, 4}, Case{0, 60, 4, 4}, Case{1, 32, 4, 4},
                        Case{0, 64, 8, 2}, Case{0, 8, 4, 1}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.data_type << " " << c.elements << " " << c.lines);
    // Rows of four-byte lines, z_in four to a cell, one cell per z_out.
    const TensorMemoryBuffer parameters =
        testing::Parameters(256, 4, 4 * c.blocks, c.lines, 4, c.lines, 1);
    const MemoryBuffer operand =
        Placed(Box({0, c.elements - 1}), 4, c.data_type);
    const int64_t line_elements = 4 / operand.element_bytes;

    LoopNest source;
    AddLoopsForSplit(source, operand, parameters);
    LoopNest destination;
    AddLoopsForMatmulOperand(destination, parameters, operand);

    // One wide row per pass of the row-transfer loop.
    const int transfer = source.FindAttributeLoop(kRowTransferKind).value();
    int64_t per_pass = 1;
    for (int i = 0; i < transfer; ++i) per_pass *= source.loops[i].Trip();
    EXPECT_EQ(per_pass, c.lines);
    const std::vector<int64_t> reads = Walk(source);
    const std::vector<int64_t> rows = Walk(destination);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.blocks));
    ASSERT_EQ(reads.size(), rows.size() * per_pass);
    // Pass i reads exactly the operand's lines of block i and writes row i:
    // every element once, nothing beyond the last block.
    for (size_t pass = 0; pass < rows.size(); ++pass) {
      EXPECT_EQ(rows[pass], static_cast<int64_t>(pass));
      std::vector<int64_t> block(reads.begin() + pass * per_pass,
                                 reads.begin() + (pass + 1) * per_pass);
      std::sort(block.begin(), block.end());
      for (int64_t k = 0; k < per_pass; ++k) {
        EXPECT_EQ(block[k], static_cast<int64_t>(pass) * per_pass + k);
      }
    }
    EXPECT_GE(static_cast<int64_t>(reads.size()) * line_elements, c.elements);
    EXPECT_LT(static_cast<int64_t>(reads.size() - per_pass) * line_elements,
              c.elements);
  }
}

TEST(SplitBuildersTest, MatmulOperandOutsideItsBufferIsFatal) {
  // Lines that do not divide the row, and an operand of more blocks than
  // the buffer has rows.
  LoopNest nest;
  EXPECT_EXIT(AddLoopsForMatmulOperand(
                  nest, testing::Parameters(256, 4, 16, 2, 4, 2, 1),
                  Placed(Box({0, 63}))),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(AddLoopsForMatmulOperand(
                  nest, testing::Parameters(256, 4, 16, 4, 4, 4, 1),
                  Placed(Box({0, 64}))),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
