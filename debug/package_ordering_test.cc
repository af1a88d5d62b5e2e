#include "debug/package_ordering.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "executable/package_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::debug {
namespace {

namespace format = executable::format;
using ::testing::HasSubstr;

// A package whose executable list holds `list_bytes` as it is.
std::vector<uint8_t> PackageHolding(const std::vector<uint8_t>& list_bytes) {
  flatbuffers::FlatBufferBuilder builder;
  const auto list = builder.CreateVector(list_bytes);
  format::PackageBuilder package(builder);
  package.add_serialized_executables(list);
  format::FinishPackageBuffer(builder, package.Finish());
  return {builder.GetBufferPointer(),
          builder.GetBufferPointer() + builder.GetSize()};
}

// An executable list of the given executables' bytes.
std::vector<uint8_t> ListOf(const std::vector<std::string>& executables) {
  flatbuffers::FlatBufferBuilder builder;
  const auto strings = builder.CreateVectorOfStrings(executables);
  format::ExecutableListBuilder list(builder);
  list.add_executables(strings);
  builder.Finish(list.Finish());
  return {builder.GetBufferPointer(),
          builder.GetBufferPointer() + builder.GetSize()};
}

TEST(VerifiedExecutablesTest, DamagedPartsAreRefusedByName) {
  const struct {
    std::string name;
    std::vector<uint8_t> package;
    std::string error;
  } kCases[] = {
      {"package", {1, 2, 3, 4, 5, 6, 7, 8}, "The package does not verify."},
      {"list", PackageHolding({0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}),
       "The executable list does not verify."},
      {"executable", PackageHolding(ListOf({std::string(12, '\xff')})),
       "Executable 0 does not verify."},
  };
  for (const auto& c : kCases) {
    const auto executables = VerifiedExecutables(c.package);
    ASSERT_FALSE(executables.ok()) << c.name;
    EXPECT_THAT(executables.status().message(), HasSubstr(c.error)) << c.name;
    EXPECT_FALSE(FindUnorderedAccessesInPackage(c.package, ChipConfig()).ok())
        << c.name;
  }
}

// A package read in place from an odd address would load its scalars
// unaligned: refused, and read once copied.
TEST(VerifiedExecutablesTest, AnUnalignedPackageIsRefused) {
  flatbuffers::FlatBufferBuilder builder;
  format::PackageBuilder package(builder);
  format::FinishPackageBuffer(builder, package.Finish());
  std::vector<uint8_t> shifted(builder.GetSize() + 1);
  std::copy_n(builder.GetBufferPointer(), builder.GetSize(),
              shifted.begin() + 1);
  const absl::Span<const uint8_t> unaligned =
      absl::MakeConstSpan(shifted).subspan(1);
  const auto refused = VerifiedExecutables(unaligned);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.status().message(), HasSubstr("not aligned"));
  EXPECT_FALSE(FindUnorderedAccessesInPackage(unaligned, ChipConfig()).ok());
  const std::vector<uint8_t> copied(unaligned.begin(), unaligned.end());
  EXPECT_TRUE(VerifiedExecutables(copied).ok());
}

TEST(VerifiedExecutablesTest, APackageWithoutExecutablesHoldsNone) {
  flatbuffers::FlatBufferBuilder builder;
  format::PackageBuilder package(builder);
  format::FinishPackageBuffer(builder, package.Finish());
  const std::vector<uint8_t> bytes(
      builder.GetBufferPointer(),
      builder.GetBufferPointer() + builder.GetSize());
  const auto executables = VerifiedExecutables(bytes);
  ASSERT_TRUE(executables.ok()) << executables.status();
  EXPECT_TRUE(executables->empty());
}

}  // namespace
}  // namespace korvex::debug
