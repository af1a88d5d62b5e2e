#ifndef KORVEX_TRANSFORM_REWRITES_CONSTANT_VECTOR_REWRITES_H_
#define KORVEX_TRANSFORM_REWRITES_CONSTANT_VECTOR_REWRITES_H_

// Model optimizer rewrites of element-wise VECTOR layers one of whose two
// operands is a CONSTANT holding a single repeated value: an ADD, SUBTRACT
// or MULTIPLY whose quantized result equals its other operand is removed,
// and a MULTIPLY by such a constant becomes a RESCALING.

#include <memory>

#include "model/graph/layer_graph.h"
#include "model/numeric/scaling_factors.h"

namespace korvex {

// Whether the VECTOR only changes quantization: the tests below, for a
// layer that is no model output, reads two operands of one shape, one of
// them an 8-bit CONSTANT splat, neither read elsewhere.
bool IsNoOpVectorWithConstant(const LayerGraph& graph, const Layer& layer);

// With v the VECTOR's output quantization, i its other operand's and c the
// constant's real value (single precision; distances within 0.501).
bool IsNoOpAdd(const model::QuantizationParams& v,
               const model::QuantizationParams& i, float c);
bool IsNoOpSubtract(const model::QuantizationParams& v,
                    const model::QuantizationParams& i, float c);
bool IsNoOpMultiply(const model::QuantizationParams& v,
                    const model::QuantizationParams& i, float c);

// Removes the VECTOR and the CONSTANT: the other operand takes the
// VECTOR's place and output quantization, and its readers read it.
std::unique_ptr<LayerGraph> RemoveNoOpVectorLayer(const LayerGraph& graph,
                                                  const Layer& layer);

// A CONSTANT whose stored elements are all equal, with at most one
// parameter quantization entry for the integer types, not 32-bit.
bool IsConstantSplat(const Layer& layer);

// A MULTIPLY by a constant splat as a RESCALING of the other operand by
// the constant's value; null when the layer is no such MULTIPLY.
std::unique_ptr<LayerGraph> RewriteVector(const LayerGraph& graph,
                                          const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_CONSTANT_VECTOR_REWRITES_H_
