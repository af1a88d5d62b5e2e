#ifndef KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_
#define KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_

#include <filesystem>
#include <string>

namespace korvex::testing {

// An empty folder for the running test, named after its suite and test:
// <gtest temp dir>/korvex-<pid>/[<parent>/]Suite.Test. The process id keeps
// test runs of several checkouts on one machine apart; the process removes
// its own folder when it ends.
std::filesystem::path FreshTestDir(const std::string& parent = "");

}  // namespace korvex::testing

#endif  // KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_
