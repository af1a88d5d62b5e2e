#ifndef KORVEX_PROGRAM_RESOURCE_KIND_H_
#define KORVEX_PROGRAM_RESOURCE_KIND_H_

#include "tiles/instructions/instruction_liveness.h"

namespace korvex::program {

// What the scalar-program analyses track; the numbers are the rows of the
// instruction liveness.
enum ResourceKind : int {
  kScalarRegister = tiles::kScalarRegisterRow,
  kPredicateRegister = tiles::kPredicateRegisterRow,
  kDescriptorField = tiles::kDescriptorWordRow,
};
inline constexpr int kResourceKinds = tiles::kLivenessRows;

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_RESOURCE_KIND_H_
