#ifndef KORVEX_MODEL_GRAPH_DOMAIN_QUERIES_H_
#define KORVEX_MODEL_GRAPH_DOMAIN_QUERIES_H_

// Where a value crosses between the scalar domain (control flow and scalar
// operations, and what they feed through outputs and argument copies) and
// the tensor domain (every other layer).

#include "model/layers/layer.h"

namespace korvex {

// Whether a tensor-domain layer must write its result as a tensor: data
// movement (but INTERNAL_PADDING), any output type but 32-bit integers, no
// consumers, or a tensor-domain consumer (seen through INTERNAL_PADDING).
// False for scalar-domain layers.
bool NeedsTensorOutput(const Layer& layer);

// Whether a consumer, or a consumer of an INTERNAL_PADDING consumer, is in
// the scalar domain; the walk stops at a BRANCH_OP or JUMP_OP.
bool FeedsScalarLayer(const Layer& layer);

// Whether a tensor-domain layer's value is read in the scalar domain:
// without consumers, as the second layer of its first forward loop link,
// as a SPILL to DRAM, or through FeedsScalarLayer.
bool HasScalarConsumer(const Layer& layer);

// Whether a scalar-domain layer's value is read in the tensor domain: by a
// backward loop link from a tensor-domain layer, by a tensor-domain
// consumer or through an output. Reading it as the index of a dynamic
// slice or update ends the search with false. Control-flow layers: false.
bool HasTensorConsumer(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_DOMAIN_QUERIES_H_
