/*
 * Builds small packages from the inside out, NOPs into a chunk, the chunk into an executable,
 * executables into a list and the list into a package, and then damages one layer. The tests check
 * that the damage is refused with a message naming the right part, and that intact executables
 * keep their place and instruction count although they are processed in parallel. Further tests
 * cover a package that lies unaligned in memory and one without executables.
 */
#include "debug/package_ordering.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "executable/executable_generated.h"
#include "executable/package_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"

namespace korvex::debug {
namespace {

namespace format = executable::format;
using ::testing::HasSubstr;

// A package whose executable list holds `list_bytes` as it is.
std::vector<uint8_t> PackageHolding(const std::vector<uint8_t>& list_bytes) {
  flatbuffers::FlatBufferBuilder builder;
  // The vector is finished before the table builder starts, because a flatbuffer builder cannot
  // write a vector while a table is open. To the package these are plain bytes, so a broken list
  // can sit inside a package that itself verifies.
  const auto list = builder.CreateVector(list_bytes);
  format::PackageBuilder package(builder);
  package.add_serialized_executables(list);
  format::FinishPackageBuffer(builder, package.Finish());
  // Copied out, since the buffer belongs to the builder and goes away with it on return.
  return {builder.GetBufferPointer(),
          builder.GetBufferPointer() + builder.GetSize()};
}

// An executable list of the given executables' bytes.
std::vector<uint8_t> ListOf(const std::vector<std::string>& executables) {
  flatbuffers::FlatBufferBuilder builder;
  // Strings are stored with their length, so executables containing zero bytes survive whole.
  const auto strings = builder.CreateVectorOfStrings(executables);
  format::ExecutableListBuilder list(builder);
  list.add_executables(strings);
  // Finished without a file identifier, which matches how VerifiedExecutables verifies the list.
  builder.Finish(list.Finish());
  return {builder.GetBufferPointer(),
          builder.GetBufferPointer() + builder.GetSize()};
}

// An executable whose one chunk holds `chunk`.
std::string ExecutableHolding(const std::vector<uint8_t>& chunk) {
  flatbuffers::FlatBufferBuilder builder;
  const auto bitstream =
      format::CreateInstructionBitstream(builder, builder.CreateVector(chunk));
  const auto bitstreams = builder.CreateVector(
      std::vector<flatbuffers::Offset<format::InstructionBitstream>>{
          bitstream});
  format::ExecutableBuilder executable(builder);
  executable.add_instruction_bitstreams(bitstreams);
  format::FinishExecutableBuffer(builder, executable.Finish());
  // The length is given explicitly; a string built from the pointer alone would end at the first
  // zero byte.
  return {reinterpret_cast<const char*>(builder.GetBufferPointer()),
          builder.GetSize()};
}

// Instructions damaged after the compile are refused with what is wrong,
// as the ordering check and the program dump read them, not taken for a
// broken contract of the compiler.
TEST(DecodeExecutableChunksTest, ADamagedInstructionIsRefused) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  isa::InstructionProto nop;
  nop.mutable_nop();
  isa::InstructionEncoder encoder(chip);
  ASSERT_TRUE(encoder.EncodeAndPad(nop).ok());
  std::vector<uint8_t> chunk = encoder.TakeBytes();
  const std::string whole = ExecutableHolding(chunk);
  // The undamaged bytes must decode first; otherwise the refusal further down could come from the
  // way the executable was built.
  ASSERT_TRUE(
      DecodeExecutableChunks(
          absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(whole.data()),
                              whole.size()),
          chip)
          .ok());
  // Opcode bits 6-11 made 53, which no instruction has.
  for (int bit = 0; bit < 6; ++bit) {
    // The six bits cross a byte boundary: 6 and 7 lie in byte 0, 8 to 11 in the low half of byte
    // 1. 53 is 110101 in binary and goes in from its lowest bit, so byte 0 receives 1 and 0, and
    // byte 1 receives 1, 0, 1, 1. Each step clears its bit before setting it and leaves the
    // neighbours alone.
    const int at = 6 + bit;
    chunk[at / 8] = static_cast<uint8_t>((chunk[at / 8] & ~(1 << (at % 8))) |
                                         (((53 >> bit) & 1) << (at % 8)));
  }
  const std::string damaged = ExecutableHolding(chunk);
  const auto decoded = DecodeExecutableChunks(
      absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(damaged.data()),
                          damaged.size()),
      chip);
  ASSERT_FALSE(decoded.ok());
  // The code comes from the decode fault and has to survive the rewrapping that appends the chunk
  // number.
  EXPECT_EQ(decoded.status().code(), absl::StatusCode::kDataLoss);
  EXPECT_THAT(decoded.status().message(),
              HasSubstr("cannot be decoded: No instruction of opcode 53 "
                        "(chunk 0)."));
}

// `count` encoded NOPs.
std::vector<uint8_t> Nops(const ChipConfig& chip, int count) {
  isa::InstructionProto nop;
  nop.mutable_nop();
  isa::InstructionEncoder encoder(chip);
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function with
  // a result does not allow.
  for (int n = 0; n < count; ++n) EXPECT_TRUE(encoder.EncodeAndPad(nop).ok());
  return encoder.TakeBytes();
}

// `chunk` with the opcode bits (6-11) of its first instruction set to
// `opcode`.
std::vector<uint8_t> WithOpcode(std::vector<uint8_t> chunk, int opcode) {
  // The chunk was taken by value, so the caller's bytes stay intact. Later instructions are not
  // touched, as the bits changed all lie in the first two bytes.
  for (int bit = 0; bit < 6; ++bit) {
    const int at = 6 + bit;
    chunk[at / 8] = static_cast<uint8_t>((chunk[at / 8] & ~(1 << (at % 8))) |
                                         (((opcode >> bit) & 1) << (at % 8)));
  }
  return chunk;
}

// The executables of a package are decoded and checked side by side, yet
// each keeps its place, and what is wrong with a package is what is wrong
// with its first damaged executable.
TEST(FindUnorderedAccessesInPackageTest, ExecutablesKeepTheirPlace) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  // The counts 1, 3 and 2 all differ, so two swapped results would show in the comparison below.
  const std::vector<uint8_t> good = PackageHolding(ListOf(
      {ExecutableHolding(Nops(chip, 1)), ExecutableHolding(Nops(chip, 3)),
       ExecutableHolding(Nops(chip, 2))}));
  const auto found = FindUnorderedAccessesInPackage(good, chip);
  ASSERT_TRUE(found.ok()) << found.status();
  ASSERT_EQ(found->size(), 3);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ((*found)[e].executable, e);
    EXPECT_EQ((*found)[e].instructions, std::vector<int>({1, 3, 2})[e]);
  }
  // Two executables are damaged with different opcodes, so the message tells which one was
  // reported. It must be 53, from place 1, even if the thread decoding place 2 finishes first.
  const std::vector<uint8_t> damaged = PackageHolding(
      ListOf({ExecutableHolding(Nops(chip, 1)),
              ExecutableHolding(WithOpcode(Nops(chip, 1), 53)),
              ExecutableHolding(WithOpcode(Nops(chip, 1), 54))}));
  const auto refused = FindUnorderedAccessesInPackage(damaged, chip);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.status().message(),
              HasSubstr("No instruction of opcode 53"));
}

TEST(VerifiedExecutablesTest, DamagedPartsAreRefusedByName) {
  // One case for each nested layer. In the second and third the layers around the damage are well
  // formed, so verification gets as far as the damaged one and names it.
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
    // An empty chip configuration is enough, since the error is returned before the chip is used.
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
  // One spare byte in front: the vector's storage starts aligned, so the package copied to index 1
  // begins at an odd address.
  std::vector<uint8_t> shifted(builder.GetSize() + 1);
  std::copy_n(builder.GetBufferPointer(), builder.GetSize(),
              shifted.begin() + 1);
  const absl::Span<const uint8_t> unaligned =
      absl::MakeConstSpan(shifted).subspan(1);
  const auto refused = VerifiedExecutables(unaligned);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.status().message(), HasSubstr("not aligned"));
  EXPECT_FALSE(FindUnorderedAccessesInPackage(unaligned, ChipConfig()).ok());
  // The same bytes in a fresh allocation start aligned again, which shows that the position was
  // refused and not the content.
  const std::vector<uint8_t> copied(unaligned.begin(), unaligned.end());
  EXPECT_TRUE(VerifiedExecutables(copied).ok());
}

// The list field is never added, so it reads as null. That must give an empty result with an OK
// status, distinct from a package that fails to verify.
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
