#ifndef KORVEX_LOOPS_NESTS_TTU_CONFIG_LOOPS_H_
#define KORVEX_LOOPS_NESTS_TTU_CONFIG_LOOPS_H_

// Traversal loops read back from the traversal configuration of an
// instruction, for the passes that manage sync flags.

#include <cstdint>

#include "isa/instruction.pb.h"
#include "loops/nests/tensor_traversal_loops.h"

namespace korvex::tiles {

// The configuration's loops in their order (innermost first), each from 0
// to its last value plus one step. A last-iteration loop index above 0
// gives loop 0 the alternate end of one step past the last-iteration limit,
// triggered by that outer loop; such an index without loops is fatal.
TensorTraversalLoops LoopsFromTtuConfig(const isa::TtuConfigProto& config);

// The signals sync-producer entry `index` gives: the iterations from its
// loop outwards; 0 when the entry is missing or disabled.
int64_t ProducerSignals(const isa::TtuConfigProto& config, int index);

// Sets sync-producer entry `index` to an enabled `value`, first appending
// disabled entries of value 0 up to it.
void SetTtuConfigPart6Entry(int index, int32_t value,
                            isa::TtuConfigProto& config);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TTU_CONFIG_LOOPS_H_
