#ifndef KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_CHAIN_H_
#define KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_CHAIN_H_

// Questions later stages ask about a tensor-movement chain: the steps a
// TENSOR_MOVEMENT layer applies to its input, in order. They read the chain
// only and never fail; an empty chain is an identity that pads nothing.

#include <array>
#include <cstdint>
#include <string>

#include "model/schema/tensor_schema.pb.h"

namespace korvex {

using TensorMovementChain = model::TensorMovementLayerParameters;

// The decimal texts of four values with `separator` between them.
std::string JoinFourValues(const std::array<int32_t, 4>& values,
                           const std::string& separator);

// Every step is an identity.
bool ChainIsIdentity(const TensorMovementChain& chain);
bool ChainHasPermute(const TensorMovementChain& chain);
bool ChainHasReshape(const TensorMovementChain& chain);
bool ChainHasDuplicate(const TensorMovementChain& chain);
bool ChainHasPad(const TensorMovementChain& chain);
// Some duplicate step duplicates along the batch dimension.
bool ChainHasBatchDuplicate(const TensorMovementChain& chain);
// Every step is an identity, a slice or a pad.
bool ChainIsSliceOrPadOnly(const TensorMovementChain& chain);
// Whether the chain's first step moves data around: an identity, a slice or
// a pad does not, every other step (an unset one too) does. An empty chain
// does not.
bool ChainFirstOpRearranges(const TensorMovementChain& chain);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_CHAIN_H_
