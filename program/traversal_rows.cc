/*
 * Counts rows from the loop nest built out of the traversal's config, adding the outer-row
 * window's share to the nest's total.
 */
#include "program/traversal_rows.h"

#include "loops/nests/ttu_config_loops.h"

namespace korvex::program {

int64_t TraversalRows(const isa::TtuConfigProto& traversal) {
  if (traversal.loops_size() == 0 || traversal.loops(0).step() == 0) return 0;
  const tiles::TensorTraversalLoops loops =
      tiles::LoopsFromTtuConfig(traversal);
  int64_t rows = loops.TotalIterations(0);
  if (traversal.has_outer_rows()) {
    const int loop =
        static_cast<int>(traversal.outer_rows().outer_loop_index());
    // A window naming a loop past the nest adds nothing.
    if (loop < loops.size()) {
      // The field holds the count less one: 2 stands for 3 rows.
      rows +=
          (int64_t{traversal.outer_rows().outer_row_count_minus_one()} + 1) *
          loops.TotalIterations(loop + 1);
    }
  }
  return rows;
}

}  // namespace korvex::program
