#ifndef KORVEX_TRANSFORM_RULES_PRELU_FUSION_H_
#define KORVEX_TRANSFORM_RULES_PRELU_FUSION_H_

// A parametric rectifier written as one producer read by two identity
// rescalings, one keeping the positive and one the negative part of its
// values: fused into two copies of the producer that each compute their
// part through their own activation.

#include <memory>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// Whether `layer` (a CONVOLUTION or VECTOR without a function of its own)
// is read by exactly a positive-part and a negative-part clamp rescaling.
bool IsPreluPattern(const Layer& layer);

// The model optimizer's memory test for fusing the pattern at `layer`.
bool PreluFusionFits(const ChipConfig& config, const CompilerOptions& options,
                     const Layer& layer);

// The producer replaced by a copy named after the negative part (clamped
// to at most 0) and a copy named after the positive part (RELU), each with
// the output type of the rescaling it replaces. Needs IsPreluPattern.
std::unique_ptr<LayerGraph> FusePreluPattern(const LayerGraph& graph,
                                             const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RULES_PRELU_FUSION_H_
