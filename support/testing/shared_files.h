#ifndef KORVEX_SUPPORT_TESTING_SHARED_FILES_H_
#define KORVEX_SUPPORT_TESTING_SHARED_FILES_H_

#include <string>

#include "gtest/gtest.h"

namespace korvex::testing {

// The checkout's root folder.
std::string SourceDir();

// The shared folder beside the checkout (models, formats), or an empty string
// when it is absent.
std::string SharedDir();

}  // namespace korvex::testing

// Skips the current test, saying why, when the shared folder is absent.
#define KORVEX_SKIP_WITHOUT_SHARED_DIR()                                  \
  do {                                                                    \
    if (::korvex::testing::SharedDir().empty()) {                         \
      GTEST_SKIP() << "The shared folder beside the checkout is absent; " \
                      "skipping a test that reads it.";                   \
    }                                                                     \
  } while (false)

#endif  // KORVEX_SUPPORT_TESTING_SHARED_FILES_H_
