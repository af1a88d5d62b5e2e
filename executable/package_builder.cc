#include "executable/package_builder.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "executable/string_buffer_allocator.h"

namespace korvex::executable {
namespace {

// What the build stamps into the program; nothing, today.
constexpr char kBuildLabel[] = "";
constexpr char kBuildRevision[] = "";

}  // namespace

PackageBuilder::PackageBuilder(int32_t min_runtime_version, std::string name,
                               size_t executable_bytes)
    // Each of the two executables is aligned, and so is the finished list.
    : list_builder_(1024 + executable_bytes + 3 * kParameterAlignment),
      min_runtime_version_(min_runtime_version),
      name_(std::move(name)) {}

void PackageBuilder::AddExecutable(absl::string_view executable) {
  // The string ends in one more zero byte.
  PadToAlignmentBefore(list_builder_, executable.size() + 1);
  executables_.push_back(
      list_builder_.CreateString(executable.data(), executable.size()));
}

absl::Status PackageBuilder::Finish() {
  if (executables_.empty()) {
    return absl::NotFoundError("No executables are set yet finish was called.");
  }
  list_builder_.Finish(format::CreateExecutableList(
      list_builder_, list_builder_.CreateVector(executables_)));
  const uint8_t* list = list_builder_.GetBufferPointer();
  const size_t list_size = list_builder_.GetSize();

  StringBufferAllocator allocator;
  flatbuffers::FlatBufferBuilder builder(
      1024 + list_size + name_.size() + 2 * kParameterAlignment, &allocator);
  builder.ForceDefaults(true);
  PadToAlignmentBefore(builder, list_size);
  const auto serialized_executables = builder.CreateVector(list, list_size);
  // The list is in the package now: its builder's copy of the executables
  // goes before the package is copied out.
  list_builder_.Reset();
  executables_.clear();
  const auto reserved_bytes = builder.CreateVector(std::vector<uint8_t>());
  const auto compiler_version =
      builder.CreateString(CompilerVersionLabel(kBuildLabel, kBuildRevision));
  const auto name = builder.CreateString(name_);
  const auto package = format::CreatePackage(
      builder, min_runtime_version_, serialized_executables, reserved_bytes,
      /*reserved_3=*/0, compiler_version, /*reserved_5=*/0,
      /*reserved_6=*/0, name);
  format::FinishPackageBuffer(builder, package);
  package_ = allocator.TakeFinished(builder);
  return absl::OkStatus();
}

std::string CompilerBuildText() {
  return kBuildLabel[0] != '\0' ? kBuildLabel : kBuildRevision;
}

std::string CompilerVersionLabel(absl::string_view label,
                                 absl::string_view revision) {
  if (!label.empty()) return std::string(label);
  return absl::StrCat("rev/", revision);
}

}  // namespace korvex::executable
