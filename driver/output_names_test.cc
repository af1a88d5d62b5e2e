/*
 * Pins the exact output file names and the text form of byte sizes, with tables of edge cases for
 * the stem and for the unit changes.
 */
#include "driver/output_names.h"

#include "driver/byte_size.h"
#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

// The rows cover a dot in a directory name, several dots in the file name, a name that is only an
// extension, and paths with no file name at all.
TEST(PathStemTest, CutsDirectoryAndLastExtension) {
  const struct {
    const char* path;
    const char* stem;
  } kCases[] = {
      {"model", "model"},
      {"net.tflite", "net"},
      {"dir.old/model", "model"},
      {"a/b.c.tflite", "b.c"},
      {".tflite", ""},
      {"dir/.tflite", ""},
      {"dir/", ""},
      {"/abs/path/m.tflite", "m"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PathStem(c.path), c.stem) << c.path;
  }
}

TEST(OutputNamesTest, NamesFollowTheStem) {
  EXPECT_EQ(CompiledModelPath("", "model"), "model_korvex.tflite");
  EXPECT_EQ(CompiledModelPath("out/", "x/.tflite"), "out/_korvex.tflite");
  EXPECT_EQ(LogFilePath("out/", "in/net.tflite"), "out/net_korvex.log");
  EXPECT_EQ(SegmentModelPath("out/", "net.tflite", 0, 3),
            "out/net_segment_0_of_3.tflite");
}

// The prefix has to be chosen with rounding in mind: 1048575 bytes are 1023.999Ki, which would
// print as 1024.00Ki, so 1.00Mi is expected. The largest 64-bit value rounds up to 16.00Ei in the
// same way.
TEST(FormatByteSizeTest, TwoDecimalsAndBinaryPrefix) {
  const struct {
    uint64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0.00"},
      {1, "1.00"},
      {1023, "1023.00"},
      {1024, "1.00Ki"},
      {1048575, "1.00Mi"},
      {6000000, "5.72Mi"},
      {1536, "1.50Ki"},
      {uint64_t{1} << 40, "1.00Ti"},
      {~uint64_t{0}, "16.00Ei"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace korvex::driver
