#ifndef KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_
#define KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_

#include <filesystem>
#include <string>

namespace korvex::testing {

// An empty folder for the running test, named after its suite and test so
// it is unique across test binaries: <gtest temp dir>/[<parent>/]Suite.Test.
// Whatever an earlier run left there is removed first.
std::filesystem::path FreshTestDir(const std::string& parent = "");

}  // namespace korvex::testing

#endif  // KORVEX_SUPPORT_TESTING_SCRATCH_DIR_H_
