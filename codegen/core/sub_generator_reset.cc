/*
 * Resets the code generators of a set one after another through their common base class.
 */
#include "codegen/core/sub_generator_reset.h"

#include "emit/tensor_movement_code_generator.h"

namespace korvex::codegen {

void ResetSubGenerators(const SubGenerators& set) {
  // The casts give the differently typed pointers one element type for the list; converting to the
  // base needs each generator's full definition.
  for (emit::CodeGenerator* generator :
       {static_cast<emit::CodeGenerator*>(set.tile_code_generator.get()),
        static_cast<emit::CodeGenerator*>(set.mesh_code_generator.get()),
        static_cast<emit::CodeGenerator*>(
            set.narrow_to_narrow_code_generator.get()),
        static_cast<emit::CodeGenerator*>(
            set.tensor_movement_code_generator.get()),
        static_cast<emit::CodeGenerator*>(
            set.narrow_wide_code_generator.get())}) {
    // A set may lack some generators, so null entries are skipped.
    if (generator != nullptr) generator->Reset();
  }
}

}  // namespace korvex::codegen
