#ifndef KORVEX_CODEGEN_CORE_INFEED_ORDER_H_
#define KORVEX_CODEGEN_CORE_INFEED_ORDER_H_

// A tile's ring receive takes lines in the order they arrive, whoever sent
// them. An infeed of the scalar core and a later send of a tile into the
// same receive queue must not overlap, or the receive meant for the
// infeed's lines may take the tile's. The scalar core issues a tile's send
// only once it has issued everything before it, so a token that holds it
// until the earlier infeeds have sent their last lines orders the two.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "isa/instruction.pb.h"

namespace korvex::codegen {

// The receive queues a tile's send onto the ring feeds: entry c x tiles + t
// for ring channel c of tile t (over virtual channels both of a tile). All
// false for any other instruction, and for a send to the scalar core alone.
std::vector<bool> RingSendQueues(const isa::InstructionProto& instruction,
                                 int32_t tiles);

// Walks the programs from `first_program` on (the ones before it tell
// where the infeed counters 2, 3 and 4 stand) and, before each tile's ring
// send into a queue that infeeds no token has waited for since also feed,
// puts a token that waits until each of those infeeds' counters has
// reached the value their last signal brings it to. Where the infeeds
// before the layer have counted more than half a counter's range since it
// was last settled, no such wait can tell their end from an earlier lap:
// the layer's first program then starts with a fence on every tile and a
// token that waits for every tile, so their lines are taken before the
// layer runs. A failed token is INTERNAL "Compiler internal error.".
absl::Status WaitForInfeedsBeforeRingSends(ModelCodeGenerator& context,
                                           int32_t first_program);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_INFEED_ORDER_H_
