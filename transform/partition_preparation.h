#ifndef KORVEX_TRANSFORM_PARTITION_PREPARATION_H_
#define KORVEX_TRANSFORM_PARTITION_PREPARATION_H_

// Makes the data movement between layers explicit in TENSOR_MOVEMENT
// layers, in the form memory fitting and the back end expect.
//
// Default mode makes a few targeted insertions: identities between
// movements and the concatenations that read them, movements in front of
// normalizations and reductions that read a rescaling, one-input
// concatenations that separate a layout-sensitive input of a vector layer
// from a single-element one, and movements in front of the data inputs of
// scalar operations.
//
// Flexible mode reads every input of every computing or OUTPUT layer
// through a movement of its own that turns what the producer provides into
// what the layer requires (slice, shift and pad steps); concatenations
// become batch concatenations of shifted inputs; chains of movements merge.
//
// In both modes identity steps are dropped from movements that have other
// steps.

#include <map>
#include <string>
#include <vector>

#include "model/build/transformation_pass.h"

namespace korvex {

class PartitionPreparation : public TransformationPass {
 public:
  // Each layer's category: 1 when its value is a single element (looking
  // up through pass-through layers), else 2 when its layout matters, else
  // 0.
  explicit PartitionPreparation(const LayerGraph& graph);

  absl::Status Run() override;

  bool flexible = false;
  bool merge_movement_chains = true;
  // In flexible mode, cut an OUTPUT layer's input to the output's depth.
  bool trim_output_depth = false;

  const std::map<std::string, int>& layer_categories() const {
    return layer_categories_;
  }

 private:
  void DefaultMovements();
  void IsolateConcatenationMovements();
  void InsertRescalingMovement(const std::string& name);
  void SeparateScalarVectorInput(const std::string& name);
  // A layer that keeps the tiling of the input it follows (input 0, or a
  // VECTOR's input 1 behind a BROADCAST) takes that input's category when
  // it has none of its own.
  void FollowReferenceCategory(const std::string& name);
  void InsertScalarOpMovements(const std::string& name);

  void FlexibleInputMovements();
  void InsertInputMovements(const std::string& name);
  void AddPaddingSteps(const std::string& name);
  void TrimOutputDepth(const std::string& name);

  void MergeMovementChains();
  void DropIdentitySteps();

  // Inserts `layer` after its one input P and lets `consumer` read it
  // instead of P (the first reading).
  void InsertBetween(const model::LayerProto& layer,
                     const std::string& consumer);
  // The regions `name` requires of its inputs, given what they provide.
  std::vector<model::Region> RequiredRegions(
      const std::string& name, const std::vector<model::Region>& provided);

  std::map<std::string, int> layer_categories_;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PARTITION_PREPARATION_H_
