#ifndef KORVEX_MODEL_GRAPH_CONCAT_CHAIN_QUERIES_H_
#define KORVEX_MODEL_GRAPH_CONCAT_CHAIN_QUERIES_H_

// Where a layer's data ends up in a chain of channel (z) concatenations.
// The chain starts at the layer and follows, at each step, the first
// consumer that is a CONCATENATION of mode 1; a JUMP_OP consumer is looked
// through to the argument copy that carries the value into its block (a
// jump that carries it to none is passed over).

#include <cstdint>

#include "model/layers/layer.h"

namespace korvex {

// The z extent of the last layer of the chain; the layer's own when it
// feeds no z concatenation.
int32_t FinalConcatZSize(const Layer& layer);

// The sum of the layer's z offsets inside each concatenation of the chain;
// 0 for a scalar-domain layer. A concatenation that does not list the
// chain's layer, or keeps no offset for it, is fatal.
int32_t ZOffsetInConcatChain(const Layer& layer);

// The index of the (n+1)-th input of `layer` that is `input` or a block
// argument `input` fills. Fatal when there is none.
int32_t NthInputIndexOf(const Layer& layer, const Layer& input, int32_t n);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_CONCAT_CHAIN_QUERIES_H_
