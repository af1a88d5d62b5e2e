#ifndef KORVEX_LOOPS_BUILDERS_TESTING_ROW_NESTS_H_
#define KORVEX_LOOPS_BUILDERS_TESTING_ROW_NESTS_H_

#include <cstdint>

#include "loops/nests/loop_nest.h"

namespace korvex::tiles::testing {

// An empty nest over memory rows of `row_width` bytes, the rest default.
inline LoopNest RowNest(int32_t row_width = 4) {
  LoopNest nest;
  nest.row_width = row_width;
  return nest;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_LOOPS_BUILDERS_TESTING_ROW_NESTS_H_
