#ifndef KORVEX_MODEL_GRAPH_VECTOR_LIKE_QUERIES_H_
#define KORVEX_MODEL_GRAPH_VECTOR_LIKE_QUERIES_H_

// Whether a layer's result is used like a vector (one row of values rather
// than an image), and whether its memory layout matters to the layers
// around it. A single-pixel layer is one whose output has one element in y
// and one in x.

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "model/layers/layer.h"

namespace korvex {

// Single-pixel RESHAPE; FULLY_CONNECTED, SFC, GATHER, RANKING; a source
// SCALAR_OP; a single-pixel special source; a z CONCATENATION of
// single-pixel inputs; a y DYNAMIC_SLICE whose read location is not 1.
bool IsVectorLike(const Layer& layer);

// A single-pixel INPUT or INPUT_SHARD that starts a backward loop link,
// feeds a jump into a block, or feeds only a VECTOR whose other operand is
// a segmented FULLY_CONNECTED.
bool IsSinglePixelSpecialSource(const Layer& layer);

// IsVectorLike, or a result used as a vector by its kind and neighbours:
// single-pixel slices, scalar operations, matrix products and inter-die
// layers, sources whose consumers keep vector use, and single rows that
// depend on control flow.
bool HasVectorLikeResult(const Layer& layer);

// The first consumer that breaks vector-like use of a value; null when
// none does.
const Layer* FirstVectorBreakingConsumer(absl::Span<Layer* const> consumers);

// Walks up input 0 through VECTOR, SCALAR_OP, IDENTITY and RESCALING
// layers: true at the first with a vector-like result, false at the first
// layout-sensitive one or any other kind.
bool FirstNonPassThroughResult(const Layer& layer);

// HasVectorLikeResult and FirstNonPassThroughResult of many layers of one
// graph, each walk's answer remembered for every layer it passed: asked of
// every layer of a chain, the walks take time linear in the chain, where
// the functions above take time quadratic in it. The graph's links, kinds
// and shapes must not change while the object is used.
class VectorLikeResults {
 public:
  bool HasVectorLikeResult(const Layer& layer);
  bool FirstNonPassThroughResult(const Layer& layer);

 private:
  bool BreaksVectorUse(const Layer& consumer);
  bool DescentLeavesSinglePixel(const Layer& start);

  absl::flat_hash_map<const Layer*, bool> has_vector_like_result_;
  absl::flat_hash_map<const Layer*, bool> first_non_pass_through_result_;
  absl::flat_hash_map<const Layer*, bool> breaks_vector_use_;
  absl::flat_hash_map<const Layer*, bool> descent_leaves_single_pixel_;
};

// Whether a BRANCH_OP, BLOCK_ENTRANCE, JUMP_OP or DYNAMIC_SLICE is reached
// from the layer through its inputs, itself included. Layers in `visited`
// are not entered; those entered are added.
bool DependsOnControlFlow(const Layer& layer,
                          absl::flat_hash_set<const Layer*>& visited);

// Whether the layer's memory layout matters: spatial windows, inter-die
// transfers, slices and concatenations along x or y, non-special sources
// and the like.
bool IsLayoutSensitive(const Layer& layer);

// CONCATENATION, RESHAPE, SLICE, INTERLEAVE, IDENTITY, INTERNAL_PADDING,
// TENSOR_MOVEMENT, and an IMAGE_INTERPOLATION that enlarges y or x.
bool IsDataMovementOnly(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_VECTOR_LIKE_QUERIES_H_
