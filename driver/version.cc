/*
 * Formats the compiler's name and its three version numbers into one line.
 */
#include "driver/version.h"

#include "absl/strings/str_format.h"

namespace korvex {

std::string VersionBanner() {
  return absl::StrFormat("%s version %u.%u.%u", kCompilerName, kMajorVersion,
                         kMinorVersion, kBuildNumber);
}

}  // namespace korvex
