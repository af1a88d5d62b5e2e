#ifndef KORVEX_TESTS_PACKAGE_WAITS_H_
#define KORVEX_TESTS_PACKAGE_WAITS_H_

// The waits of a written executable that nothing before them satisfies,
// replayed from its decoded instructions as the chip would run them.

#include <vector>

#include "config/chip_config.pb.h"
#include "program/wait_checker.h"
#include "tests/output_packages.h"

namespace korvex::testing {

// The executable's open waits, from the sync flags' start values of `chip`
// under the command line's tile groups.
std::vector<program::UnsatisfiedWait> OpenWaitsOfExecutable(
    const CheckedExecutable& executable, const ChipConfig& chip);

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_PACKAGE_WAITS_H_
