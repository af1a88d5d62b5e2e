#ifndef KORVEX_CODEGEN_CORE_SUB_GENERATOR_RESET_H_
#define KORVEX_CODEGEN_CORE_SUB_GENERATOR_RESET_H_

#include "codegen/movement/sub_generator_factories.h"

namespace korvex::codegen {

// At the start of every program sequence: the tile, mesh, narrow-to-narrow,
// tensor-movement and narrow-wide generators drop their state, in that
// order. (Apart from the context's own file, whose channel manager header
// cannot meet the movement generator's.)
void ResetSubGenerators(const SubGenerators& set);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_SUB_GENERATOR_RESET_H_
