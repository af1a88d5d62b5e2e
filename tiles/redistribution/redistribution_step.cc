/*
 * Turns a step kind into its fixed lower-case name through a table whose order must match the
 * values of RedistributionStepKind.
 */
#include "tiles/redistribution/redistribution_step.h"

#include "support/check.h"

namespace korvex::tiles {

const char* RedistributionStepKindName(int32_t kind) {
  static constexpr const char* kNames[] = {
      "identity",    "broadcast", "duplicate", "pad",    "unpad",
      "reinterpret", "reshape",   "permute",   "scatter"};
  KORVEX_CHECK(kind >= 0 && kind <= kScatterStep);
  return kNames[kind];
}

}  // namespace korvex::tiles
