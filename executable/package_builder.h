#ifndef KORVEX_EXECUTABLE_PACKAGE_BUILDER_H_
#define KORVEX_EXECUTABLE_PACKAGE_BUILDER_H_

// Packs a model's executables into the "VTN1" package that becomes its
// custom operator's payload. Each executable starts at a multiple of 4096
// bytes from the start of the package, so that a package loaded at a
// 4096-aligned address has every executable's parameters aligned too.
//
//   PackageBuilder builder(options.min_runtime_version(), "");
//   builder.AddExecutable(main_executable);
//   KORVEX_RETURN_IF_ERROR(builder.Finish());
//   std::string payload = builder.package();

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "flatbuffers/flatbuffers.h"

namespace korvex::executable {

class PackageBuilder {
 public:
  // `executable_bytes` is what the executables to come add up to, so that
  // the list and the package are each allocated once; more is fine.
  PackageBuilder(int32_t min_runtime_version, std::string name,
                 size_t executable_bytes = 0);
  PackageBuilder(const PackageBuilder&) = delete;
  PackageBuilder& operator=(const PackageBuilder&) = delete;
  virtual ~PackageBuilder() = default;

  // Appends one finished executable: the main executable first, then the
  // parameter-caching executable.
  void AddExecutable(absl::string_view executable);

  // Builds the package and frees the executables added, so a second call
  // is NOT_FOUND. NOT_FOUND when no executable was added; the builder then
  // stays without a package.
  virtual absl::Status Finish();

  // Empty until Finish succeeds.
  const std::string& package() const { return package_; }
  // Hands the package over; the builder then holds an empty one.
  std::string TakePackage() { return std::move(package_); }

 private:
  flatbuffers::FlatBufferBuilder list_builder_;
  std::vector<flatbuffers::Offset<flatbuffers::String>> executables_;
  std::string package_;
  int32_t min_runtime_version_;
  std::string name_;
};

// The program's build label, or its revision text when the label is empty.
// This program carries neither, so the text is empty.
std::string CompilerBuildText();
// A package's compiler version: `label` when it is set, else "rev/" and
// `revision`. Packages get "rev/", the label of a build with neither text.
std::string CompilerVersionLabel(absl::string_view label,
                                 absl::string_view revision);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_PACKAGE_BUILDER_H_
