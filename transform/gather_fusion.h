#ifndef KORVEX_TRANSFORM_GATHER_FUSION_H_
#define KORVEX_TRANSFORM_GATHER_FUSION_H_

// A table lookup arrives as MULTINOMIAL indices, a ONE_HOT of them, a
// VECTOR multiplying the one-hot vectors by a table and a REDUCTION summing
// over z. The fusion replaces each such chain by one GATHER reading the
// indices and the table.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// `one_hot` is a ONE_HOT (exactly one input: fatal otherwise) whose input
// is a MULTINOMIAL it alone reads, with on value 1 and off value 0 (an off
// value of the other case is not compared), and whose every consumer is a
// multiplying VECTOR without activation read only by a REDUCTION that sums
// over z and has exactly one consumer itself.
bool MatchesOneHotGather(const Layer& one_hot);

// Precondition MatchesOneHotGather. The MULTINOMIAL yields 32-bit indices,
// the one-hot, its vectors and reductions go, and each reduction's consumer
// reads a GATHER <one-hot>.<vector>.<reduction>.fused of the indices and
// the vector's other operand.
std::unique_ptr<LayerGraph> FuseOneHotIntoGather(const LayerGraph& graph,
                                                 const Layer& one_hot);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_GATHER_FUSION_H_
