#ifndef KORVEX_DRIVER_VERSION_H_
#define KORVEX_DRIVER_VERSION_H_

#include <string>

namespace korvex {

inline constexpr char kCompilerName[] = "Korvex Compiler";
inline constexpr unsigned kMajorVersion = 15;
inline constexpr unsigned kMinorVersion = 0;
// Fixed when the program is built (-DKORVEX_BUILD_NUMBER=...).
inline constexpr unsigned kBuildNumber = KORVEX_BUILD_NUMBER;

// "Korvex Compiler version 15.0.<build number>".
std::string VersionBanner();

}  // namespace korvex

#endif  // KORVEX_DRIVER_VERSION_H_
