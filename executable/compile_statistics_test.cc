// Wire forms of the compile statistics: proto3 leaves zero fields out and
// packs repeated numbers.

#include <string>

#include "executable/compile_statistics.pb.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(CompileStatisticsTest, CachingEntryCarriesFieldsFiveAndSixOnly) {
  ExecutableStatisticsProto entry;
  entry.add_chunk_sizes(300);
  entry.set_parameter_bytes(5);
  // Field 5 packed with one tag {300 = AC 02}, field 6 = 5.
  EXPECT_EQ(entry.SerializeAsString(),
            std::string("\x2A\x02\xAC\x02\x30\x05", 6));

  entry.add_chunk_sizes(1);
  EXPECT_EQ(entry.SerializeAsString(),
            std::string("\x2A\x03\xAC\x02\x01\x30\x05", 7));

  CompileStatisticsProto statistics;
  EXPECT_EQ(statistics.SerializeAsString(), "");
  *statistics.add_executables() = ExecutableStatisticsProto();
  EXPECT_EQ(statistics.SerializeAsString(), std::string("\x12\x00", 2));
}

}  // namespace
}  // namespace korvex
