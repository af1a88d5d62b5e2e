/*
 * Replays the decoded program of an executable through the wait, access-order and ring checkers,
 * turning what they find into test failures. Two helpers return their findings for a test to
 * judge, while the Expect functions report them directly.
 */
#include "tests/package_waits.h"

#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "program/testing/ordering_expectations.h"

namespace korvex::testing {

std::vector<program::UnsatisfiedWait> OpenWaitsOfExecutable(
    const CheckedExecutable& executable, const ChipConfig& chip) {
  const CompilerOptions options =
      driver::CommandLineCompilerOptions(13, /*allocator_switch=*/false);
  const Parallelism parallelism(chip, options.parallelism());
  const isa::IdManager ids(chip);
  // Built from the chip, the parallelism and the ids, so those come first.
  const tiles::SyncFlags start(&chip, &chip.interconnect(), &parallelism, &ids);
  // The list holds this one program, so a wait that only another executable could satisfy counts
  // as open.
  return program::FindUnsatisfiedWaits({executable.program}, ids, start);
}

void ExpectExecutableOrdered(const CheckedExecutable& executable,
                             const ChipConfig& chip) {
  program::testing::ExpectAccessesOrdered({executable.program}, chip);
}

std::vector<program::RingMismatch> RingMismatchesOfExecutable(
    const CheckedExecutable& executable, const ChipConfig& chip) {
  return program::FindRingMismatches({executable.program}, isa::IdManager(chip),
                                     chip);
}

void ExpectExecutableSound(const CheckedExecutable& executable,
                           const ChipConfig& chip, const std::string& name) {
  // The ordering check is not given the name, so this trace adds it to the failures raised there.
  SCOPED_TRACE(name);
  for (const program::UnsatisfiedWait& wait :
       OpenWaitsOfExecutable(executable, chip)) {
    // ADD_FAILURE does not return, so the remaining waits and the later checks still run.
    ADD_FAILURE() << name << ": " << program::UnsatisfiedWaitToString(wait);
  }
  ExpectExecutableOrdered(executable, chip);
  for (const program::RingMismatch& mismatch :
       RingMismatchesOfExecutable(executable, chip)) {
    ADD_FAILURE() << name << ": " << program::RingMismatchToString(mismatch);
  }
}

void ExpectOutputSound(const OutputModelPackages& output,
                       const ChipConfig& chip, const std::string& name) {
  // An output with no packages passes silently; a test that expects some must check their count
  // itself.
  for (const CheckedPackage& package : output.packages) {
    for (const CheckedExecutable& executable : package.executables) {
      ExpectExecutableSound(executable, chip, name);
    }
  }
}

}  // namespace korvex::testing
