#ifndef KORVEX_TESTS_PACKAGE_WAITS_H_
#define KORVEX_TESTS_PACKAGE_WAITS_H_

// The waits of a written executable that nothing before them satisfies,
// replayed from its decoded instructions as the chip would run them, and
// the ring lines its receives wait for that no send carries (or that no
// receive takes).

#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "program/ring_balance.h"
#include "program/wait_checker.h"
#include "tests/output_packages.h"

namespace korvex::testing {

// The executable's open waits, from the sync flags' start values of `chip`
// under the command line's tile groups.
std::vector<program::UnsatisfiedWait> OpenWaitsOfExecutable(
    const CheckedExecutable& executable, const ChipConfig& chip);

// Fails the test with each pair of the executable's accesses that no wait
// orders, replayed from zeroed counters.
void ExpectExecutableOrdered(const CheckedExecutable& executable,
                             const ChipConfig& chip);

// The executable's ring channels and receivers whose lines received and
// sent differ.
std::vector<program::RingMismatch> RingMismatchesOfExecutable(
    const CheckedExecutable& executable, const ChipConfig& chip);

// Fails the test (naming `name`) with each open wait of the executable,
// each pair of its accesses no wait orders, and each ring channel and
// receiver whose lines received and sent differ.
void ExpectExecutableSound(const CheckedExecutable& executable,
                           const ChipConfig& chip, const std::string& name);

// ExpectExecutableSound for every executable of every package of `output`.
void ExpectOutputSound(const OutputModelPackages& output,
                       const ChipConfig& chip, const std::string& name);

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_PACKAGE_WAITS_H_
