#ifndef KORVEX_MODEL_LAYERS_CONTROL_FLOW_LAYERS_H_
#define KORVEX_MODEL_LAYERS_CONTROL_FLOW_LAYERS_H_

// Branches between blocks of layers: BRANCH_OP and JUMP_OP pass tensors to
// the BLOCK_ENTRANCE of a block, whose layers name its arguments as their
// inputs.

#include <memory>
#include <string>
#include <vector>

#include "model/layers/layer.h"

namespace korvex {

// BRANCH_OP: the condition, then the taken block's arguments, then the
// other block's.
class BranchOpLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  void Prepare() override;
};

// JUMP_OP: passes all its inputs to one block.
class JumpOpLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  void Prepare() override;
};

// BLOCK_ENTRANCE: the entry of a block. It takes the records and regions
// of its arguments from the first producer that has them.
class BlockEntranceLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  void ComputeInputQuantization() override;
  void Prepare() override;
  const model::Region& ArgumentShape(const std::string& name) const override;

  const std::vector<model::Region>& argument_regions() const {
    return argument_regions_;
  }

 private:
  std::vector<model::Region> argument_regions_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_CONTROL_FLOW_LAYERS_H_
