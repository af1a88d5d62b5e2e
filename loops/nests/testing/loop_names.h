#ifndef KORVEX_LOOPS_NESTS_TESTING_LOOP_NAMES_H_
#define KORVEX_LOOPS_NESTS_TESTING_LOOP_NAMES_H_

// The loop names of a traversal, the shortest way for a test to state the
// loop order it expects.

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "loops/nests/tensor_traversal_loops.h"

namespace korvex::tiles::testing {

// The names of the loops in their stored order, innermost first.
inline std::vector<std::string> LoopNames(const TensorTraversalLoops& loops) {
  std::vector<std::string> names;
  for (const Loop& loop : loops.loops) names.push_back(loop.name);
  return names;
}

// The same names joined by spaces.
inline std::string LoopNamesText(const TensorTraversalLoops& loops) {
  return absl::StrJoin(LoopNames(loops), " ");
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_LOOPS_NESTS_TESTING_LOOP_NAMES_H_
