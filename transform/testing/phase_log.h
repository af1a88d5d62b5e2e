#ifndef KORVEX_TRANSFORM_TESTING_PHASE_LOG_H_
#define KORVEX_TRANSFORM_TESTING_PHASE_LOG_H_

// The phase titles the model transformer logs while a test runs it.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/logging.h"

namespace korvex::testing {

// The "Before ...:" and "After ...:" lines among the verbose lines written
// while `run` runs.
template <typename Run>
std::vector<std::string> LoggedTitles(Run run) {
  SetVerboseLevel(3);
  ::testing::internal::CaptureStderr();
  run();
  const std::string text = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  std::vector<std::string> titles;
  std::istringstream lines(text);
  const std::regex title("(Before|After) [a-z ]+:");
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, title)) titles.push_back(line);
  }
  return titles;
}

// The titles logged for a graph of one tile group without loops and without
// the flexible partitioner: no shape changer, no loop fusion and no
// post-partition optimization.
inline std::vector<std::string> SingleGroupTitlesWithoutLoops() {
  return {"Before model transformer:",
          "After model optimizer:",
          "After activation function emulation:",
          "After layer emulation:",
          "After shape optimization:",
          "After hardware fitter:",
          "After model fitter:",
          "After activation padding:",
          "After activation padding postpass:",
          "After tensor movement generation:",
          "After second model optimizer:",
          "After partition preparation:",
          "After memory fitter:",
          "After third model optimizer:"};
}

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_PHASE_LOG_H_
