#ifndef KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_LAYER_H_
#define KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_LAYER_H_

// A TENSOR_MOVEMENT layer moves its one input through a chain of tensor
// transforms (permute, reshape, slice, shift, duplicate, intra-block
// reshape, pad, unpad, padded shape), built by the padding and sharding
// phases. The class prints the chain and answers what later stages ask of
// it; a layer of another kind reads as an empty chain.

#include <memory>
#include <string>
#include <vector>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/layers/tensor_movement_chain.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

class TensorMovementLayer : public Layer {
 public:
  TensorMovementLayer(const model::LayerProto& layer,
                      std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override {}
  // The shapes text, " ops:" and the step texts joined by blanks.
  std::string ParametersToString() const override;

  const TensorMovementChain& chain() const {
    return layer_proto().tensor_movement();
  }
  bool IsIdentity() const { return ChainIsIdentity(chain()); }
  bool HasPermute() const { return ChainHasPermute(chain()); }
  bool HasReshape() const { return ChainHasReshape(chain()); }
  bool HasDuplicate() const { return ChainHasDuplicate(chain()); }
  bool HasPad() const { return ChainHasPad(chain()); }
  bool HasBatchDuplicate() const { return ChainHasBatchDuplicate(chain()); }
  bool IsSliceOrPadOnly() const { return ChainIsSliceOrPadOnly(chain()); }
  bool FirstOpRearranges() const { return ChainFirstOpRearranges(chain()); }
  // A batch duplicate of an input of one element in y and x.
  bool IsPointBatchDuplicate() const;
  // Whether the chain ends in a duplicate that only broadcasts an operand
  // of its one consumer, a VECTOR layer, so that it can be treated like a
  // BROADCAST feeding that layer.
  bool IsVectorOperandDuplicate() const;
};

// A TENSOR_MOVEMENT with reshape and permute steps whose last step
// duplicates, fed by a single VECTOR layer. False for other kinds.
bool MatchesReshapePermuteDuplicate(const Layer& layer);

// The text of each step of `layer`'s chain, in order.
std::vector<std::string> TensorMovementOpsToString(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_TENSOR_MOVEMENT_LAYER_H_
