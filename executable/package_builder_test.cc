/*
 * Builds packages with PackageBuilder and reads them back through the generated accessors, so the
 * checks cover the finished bytes rather than the builder's state. The alignment test follows both
 * levels of nesting, from the package to the executable list inside it and on to each string in
 * that list. The others cover the size hint, stored default values, the version label and a Finish
 * call with nothing added.
 */
#include "executable/package_builder.h"

#include <string>

#include "executable/package_generated.h"
#include "gtest/gtest.h"

namespace korvex::executable {
namespace {

template <typename T>
bool Stored(const T& table, flatbuffers::voffset_t field) {
  // Generated tables inherit privately from flatbuffers::Table, hence the cast. CheckField looks
  // in the vtable, so it tells a stored default from an absent field, which an accessor would both
  // return as the default.
  return reinterpret_cast<const flatbuffers::Table&>(table).CheckField(field);
}

// Offset of `data` from the start of `buffer`.
int64_t OffsetIn(const std::string& buffer, const void* data) {
  return reinterpret_cast<const char*>(data) - buffer.data();
}

TEST(PackageBuilderTest, ExecutablesStartAt4096Multiples) {
  // Binary executables with zero bytes inside, of awkward lengths.
  const std::string main_executable = std::string("\0main", 5) + "\x01\x02";
  // With its ending zero byte this takes 5001 bytes, more than one 4096 stretch and no multiple of
  // it, so the string next to it stays aligned only through padding.
  const std::string caching(5000, '\0');
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    PackageBuilder builder(13, "");
    builder.AddExecutable(main_executable);
    if (count == 2) builder.AddExecutable(caching);
    ASSERT_TRUE(builder.Finish().ok());
    const std::string& package = builder.package();
    EXPECT_EQ(package.substr(4, 4), "VTN1");
    flatbuffers::Verifier verifier(
        reinterpret_cast<const uint8_t*>(package.data()), package.size());
    // The accessors below follow offsets without bounds checks, so the buffer is verified before
    // anything is read from it.
    ASSERT_TRUE(format::VerifyPackageBuffer(verifier));
    const format::Package& root = *format::GetPackage(package.data());
    EXPECT_EQ(root.min_runtime_version(), 13);
    const auto* list_bytes = root.serialized_executables();
    // The list is a complete buffer within the package. Its strings are aligned relative to its
    // own start, so that start must be a multiple of 4096 as well.
    EXPECT_EQ(OffsetIn(package, list_bytes->data()) % 4096, 0);
    const format::ExecutableList& list =
        *flatbuffers::GetRoot<format::ExecutableList>(list_bytes->data());
    ASSERT_EQ(list.executables()->size(), static_cast<uint32_t>(count));
    const flatbuffers::String& first = *list.executables()->Get(0);
    EXPECT_EQ(first.str(), main_executable);
    EXPECT_EQ(OffsetIn(package, first.data()) % 4096, 0);
    if (count == 2) {
      const flatbuffers::String& second = *list.executables()->Get(1);
      EXPECT_EQ(second.str(), caching);
      EXPECT_EQ(OffsetIn(package, second.data()) % 4096, 0);
    }
  }
}

TEST(PackageBuilderTest, TheSizeHintLeavesTheBytesAlone) {
  // No hint, too small a hint (the buffers grow), the exact size and far
  // more than needed all give the same package.
  const std::string main_executable(70000, '\x05');
  const std::string caching = std::string("\0cache", 6);
  std::string expected;
  for (size_t hint : {size_t{0}, size_t{100}, size_t{70006}, size_t{1} << 22}) {
    SCOPED_TRACE(hint);
    PackageBuilder builder(7, "model", hint);
    builder.AddExecutable(main_executable);
    builder.AddExecutable(caching);
    ASSERT_TRUE(builder.Finish().ok());
    const std::string package = builder.TakePackage();
    EXPECT_TRUE(builder.package().empty());
    // The first round, with hint 0, supplies the package that later rounds are compared with.
    if (expected.empty()) expected = package;
    EXPECT_EQ(package, expected);
  }
  EXPECT_GT(expected.size(), 70000u);
}

TEST(PackageBuilderTest, DefaultsAreStoredAndTheLabelIsRev) {
  PackageBuilder builder(0, "");
  builder.AddExecutable("x");
  ASSERT_TRUE(builder.Finish().ok());
  const format::Package& root = *format::GetPackage(builder.package().data());
  EXPECT_TRUE(Stored(root, format::Package::VT_MIN_RUNTIME_VERSION));
  EXPECT_TRUE(Stored(root, format::Package::VT_RESERVED_3));
  EXPECT_TRUE(Stored(root, format::Package::VT_RESERVED_5));
  // Forcing defaults stores scalars that equal their default, but a null offset is still left out.
  EXPECT_FALSE(Stored(root, format::Package::VT_RESERVED_6));
  ASSERT_NE(root.reserved_bytes(), nullptr);
  EXPECT_EQ(root.reserved_bytes()->size(), 0u);
  ASSERT_NE(root.name(), nullptr);
  EXPECT_EQ(root.name()->str(), "");
  EXPECT_EQ(root.compiler_version()->str(), "rev/");
  EXPECT_EQ(CompilerBuildText(), "");
}

TEST(PackageBuilderTest, VersionLabel) {
  EXPECT_EQ(CompilerVersionLabel("", ""), "rev/");
  EXPECT_EQ(CompilerVersionLabel("", "abc123"), "rev/abc123");
  // A label replaces the whole text: neither "rev/" nor the revision is added to it.
  EXPECT_EQ(CompilerVersionLabel("release-7", "abc123"), "release-7");
}

TEST(PackageBuilderTest, FinishWithoutExecutablesIsNotFound) {
  PackageBuilder builder(13, "");
  const absl::Status status = builder.Finish();
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(status.message(), "No executables are set yet finish was called.");
  EXPECT_TRUE(builder.package().empty());
}

}  // namespace
}  // namespace korvex::executable
