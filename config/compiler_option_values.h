#ifndef KORVEX_CONFIG_COMPILER_OPTION_VALUES_H_
#define KORVEX_CONFIG_COMPILER_OPTION_VALUES_H_

#include <cstdint>

#include "absl/time/time.h"
#include "config/compiler_options.pb.h"

namespace korvex {

// When program optimization runs: 2 when optimize_when_generating is set,
// else 1 when optimize_when_encoding is set, else 0.
int ProgramOptimizationMode(const ProgramOptimizationOptions& options);

// A solver time limit given in milliseconds: limit / 1000 seconds plus
// limit % 1000 milliseconds; 0 means no limit (an infinite duration).
absl::Duration SolverTimeLimit(int32_t limit_ms);

}  // namespace korvex

#endif  // KORVEX_CONFIG_COMPILER_OPTION_VALUES_H_
