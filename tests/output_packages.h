#ifndef KORVEX_TESTS_OUTPUT_PACKAGES_H_
#define KORVEX_TESTS_OUTPUT_PACKAGES_H_

// Reads the packages of the custom operators in a compiled output model
// and checks them as a runtime would load them.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"

namespace korvex::testing {

struct CheckedExecutable {
  int executable_type = 0;
  uint64_t parameter_caching_token = 0;
  int64_t parameter_bytes = 0;
  // The executable's parameter area.
  std::vector<uint8_t> parameters;
  int64_t instructions = 0;
  // Its instructions, decoded from its chunks in order.
  std::vector<isa::InstructionProto> program;
};

struct CheckedPackage {
  std::vector<CheckedExecutable> executables;
};

struct OutputModelPackages {
  // One per "korvex-custom-op" node, in execution order.
  std::vector<CheckedPackage> packages;
  // Operators of the model that are not Korvex custom operators.
  int cpu_operators = 0;
  // The output model with every executable's caching token zeroed.
  std::string masked_model;
};

// Checks `bytes` as one executable written on its own: it verifies, was
// written for `chip` (unless it fills the parameter cache), and its every
// instruction decodes and passes the chip's instruction verifier.
absl::StatusOr<CheckedExecutable> CheckExecutableBytes(const std::string& bytes,
                                                       const ChipConfig& chip);

// Checks `payload` as a package, each executable as the models' packages
// are checked below, and zeroes its executables' caching tokens.
absl::StatusOr<CheckedPackage> CheckPackage(std::string& payload,
                                            const ChipConfig& chip);

// Loads `model` through the verified load and checks every custom
// operator's payload: a "VTN1" package that verifies, whose executables
// verify, have their parameters at 4096-byte multiples of the package and
// were written for `chip`, and whose every instruction decodes and passes
// the chip's instruction verifier. The first fault is the error.
absl::StatusOr<OutputModelPackages> CheckOutputModelPackages(
    const std::string& model, const ChipConfig& chip);

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_OUTPUT_PACKAGES_H_
