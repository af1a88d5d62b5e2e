#ifndef KORVEX_TOOLS_PROGRAM_DUMP_MODEL_ORDERING_H_
#define KORVEX_TOOLS_PROGRAM_DUMP_MODEL_ORDERING_H_

// The ordering checker over a compiled model file: every accelerator
// package its custom operations carry, each executable replayed as the
// runtime starts it (debug/package_ordering.h).
//
//   absl::StatusOr<std::vector<PackageOrdering>> found =
//       FindUnorderedAccessesInModel(model_bytes, chip);

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "debug/package_ordering.h"

namespace korvex {

struct PackageOrdering {
  // The package's place among the model's custom operations.
  int32_t package = 0;
  std::vector<debug::ExecutableOrdering> executables;
};

// The accelerator packages of the model's custom operations, in plan
// order, each copied out of the options it lies unaligned among; an error
// when the model does not load.
absl::StatusOr<std::vector<std::string>> ModelPackages(
    const std::string& model);

// An error when the model or a package does not load.
absl::StatusOr<std::vector<PackageOrdering>> FindUnorderedAccessesInModel(
    const std::string& model, const ChipConfig& chip);

// Every finding of the packages, in package and executable order.
int64_t FindingCount(const std::vector<PackageOrdering>& packages);

}  // namespace korvex

#endif  // KORVEX_TOOLS_PROGRAM_DUMP_MODEL_ORDERING_H_
