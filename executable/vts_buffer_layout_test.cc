/*
 * Writes parts with WriteBufferLayout and reads the bytes back through the verifier and the
 * generated accessors. It pins down the exclusive range ends, the order of the pieces, the omitted
 * zero offset and the missing identifier. The element size table of the graph types is checked
 * here too.
 */
#include "executable/vts_buffer_layout.h"

#include <string>
#include <vector>

#include "executable/vts_element_types.h"
#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"

namespace korvex::executable {
namespace {

// Whether `table` stores the field at vtable offset `field`.
template <typename T>
bool Stored(const T* table, flatbuffers::voffset_t field) {
  // An accessor returns the default for an absent field, so it can't tell a stored 0 from a
  // missing one. The vtable can: its entry is 0 when the field is absent.
  return reinterpret_cast<const flatbuffers::Table*>(table)
             ->GetOptionalFieldOffset(field) != 0;
}

// Gives the root table, or null when verification fails. The result points into `bytes`, so the
// string must outlive it.
const vts::VtsBufferLayout* Read(const std::string& bytes) {
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size());
  if (!verifier.VerifyBuffer<vts::VtsBufferLayout>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<vts::VtsBufferLayout>(bytes.data());
}

TEST(WriteBufferLayoutTest, OneDensePartLeavesTheZeroOffsetOut) {
  BufferLayoutPart part;
  part.strides = {12, 4, 1};
  part.intervals = {{0, 1}, {0, 2}, {0, 3}};
  std::string bytes = WriteBufferLayout({part});
  const vts::VtsBufferLayout* layout = Read(bytes);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->pieces()->size(), 1u);
  const vts::VtsLayoutPiece* piece = layout->pieces()->Get(0);
  EXPECT_FALSE(Stored(piece, vts::VtsLayoutPiece::VT_OFFSET));
  ASSERT_EQ(piece->dimensions()->size(), 3u);
  // Stored with the end exclusive.
  EXPECT_EQ(piece->dimensions()->Get(2)->first(), 0);
  // The interval 0 to 3 of the last dimension comes back as {0, 4}.
  EXPECT_EQ(piece->dimensions()->Get(2)->second(), 4);
  EXPECT_EQ(
      std::vector<int32_t>(piece->strides()->begin(), piece->strides()->end()),
      (std::vector<int32_t>{12, 4, 1}));
  // No identifier: bytes 4 to 7 are not "VTS0".
  EXPECT_NE(bytes.substr(4, 4), "VTS0");
}

TEST(WriteBufferLayoutTest, TwoPartsWithStridesReadBackInOrder) {
  BufferLayoutPart first;
  first.strides = {64, 1};
  first.intervals = {{0, 3}, {0, 15}};
  BufferLayoutPart second;
  second.element_offset = 256;
  second.strides = {64, 1};
  second.intervals = {{4, 7}, {16, 31}};
  const vts::VtsBufferLayout* layout;
  std::string bytes = WriteBufferLayout({first, second});
  layout = Read(bytes);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->pieces()->size(), 2u);
  const vts::VtsLayoutPiece* piece = layout->pieces()->Get(1);
  // The second piece begins 4 rows in, at 4 * 64 = 256 elements.
  EXPECT_EQ(piece->offset(), 256);
  EXPECT_EQ(piece->dimensions()->Get(0)->first(), 4);
  EXPECT_EQ(piece->dimensions()->Get(0)->second(), 8);
  EXPECT_EQ(piece->dimensions()->Get(1)->second(), 32);
  EXPECT_EQ(piece->strides()->Get(0), 64);
  // The first piece has no stored offset, and its accessor falls back to 0.
  EXPECT_EQ(layout->pieces()->Get(0)->offset(), 0);
}

TEST(DataTypeSizeBytesTest, GivesTheSizeOfEachCodeAndZeroOutside) {
  // The index is the VtsElementType number. BytesPerElement numbers its types differently: code 1
  // takes 1 byte here and 2 there.
  const int32_t expected[] = {1, 1, 1, 2, 4, 2, 2, 4, 2, 4};
  for (int32_t code = 0; code < 10; ++code) {
    EXPECT_EQ(DataTypeSizeBytes(code), expected[code]) << code;
  }
  EXPECT_EQ(DataTypeSizeBytes(-1), 0);
  EXPECT_EQ(DataTypeSizeBytes(10), 0);
}

}  // namespace
}  // namespace korvex::executable
