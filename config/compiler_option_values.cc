/*
 * Turns raw compiler option fields into the values the compiler works with: a mode number and a
 * time limit.
 */
#include "config/compiler_option_values.h"

namespace korvex {

int ProgramOptimizationMode(const ProgramOptimizationOptions& options) {
  if (options.optimize_when_generating()) return 2;
  if (options.optimize_when_encoding()) return 1;
  return 0;
}

absl::Duration SolverTimeLimit(int32_t limit_ms) {
  if (limit_ms == 0) return absl::InfiniteDuration();
  // 1500 becomes 1 s plus 500 ms; both parts carry the sign of a negative limit.
  return absl::Seconds(limit_ms / 1000) + absl::Milliseconds(limit_ms % 1000);
}

}  // namespace korvex
