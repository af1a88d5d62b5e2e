#ifndef KORVEX_REDISTRIBUTION_TESTING_STEP_NAMES_H_
#define KORVEX_REDISTRIBUTION_TESTING_STEP_NAMES_H_

#include <string>
#include <vector>

#include "redistribution/redistribution_steps.h"

namespace korvex::tiles::testing {

// The names of the steps in order, the shortest way for a test to state the
// plan it expects.
inline std::vector<std::string> StepNames(const RedistributionStepList& steps) {
  std::vector<std::string> names;
  for (const RedistributionStep& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_REDISTRIBUTION_TESTING_STEP_NAMES_H_
