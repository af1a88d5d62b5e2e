#ifndef KORVEX_TRANSFORM_TENSOR_MOVEMENT_GENERATION_H_
#define KORVEX_TRANSFORM_TENSOR_MOVEMENT_GENERATION_H_

// Makes the data movement between layers explicit before memory planning:
// misaligned model inputs get a z padding and identity movements, layers
// that only move data (reshapes, slices, transposes, broadcasts, paddings)
// become TENSOR_MOVEMENT layers, chained ones merged into one when
// `merge_movement_chains` is set, and, without merging, consumers that
// need more of a movement's result than it produces get halo padding.
//
// The seed tests live in movement_seeds.cc, the chain merging in
// move_chain_merging.cc.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "model/build/transformation_pass.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

class TensorMovementGeneration : public TransformationPass {
 public:
  // `config` must outlive the pass (null is fatal).
  TensorMovementGeneration(const LayerGraph& graph, const ChipConfig* config);

  // Fails only when a move chain holds a padding no movement step can
  // express.
  absl::Status Run() override;

  // Seed tests: whether the layer starts a move chain, and whether its
  // input `i` needs an identity movement of its own.
  bool IsMovementSeed(const model::LayerProto& layer);
  bool InputNeedsMovement(const model::LayerProto& layer, int i) const;
  // The one predecessor of `name` (fatal unless there is exactly one).
  const std::string& SinglePredecessor(const std::string& name) const;

  // Chain merging: whether a layer may join a move chain, the movement
  // steps of one chain member, and the replacement of the chain around a
  // seed by one TENSOR_MOVEMENT <seed>.movement.
  bool IsChainable(const model::LayerProto& layer);
  absl::StatusOr<std::vector<model::TensorTransformProto>> LayerToTransforms(
      const std::string& name);
  absl::Status GenerateTensorMovementLayer(const std::string& seed);

  // An identity movement <consumer>.input<i><suffix> between input `i` of
  // `consumer` and the consumer.
  void InsertMovementOnInput(const std::string& consumer, int i,
                             absl::string_view suffix);
  // Whether input `i`, a movement, gives `layer` less than it reads (only
  // without chain merging: fatal otherwise).
  bool RequiresHaloPadding(const std::string& layer, int i);

  // Field 37 of the compile's options.
  bool merge_movement_chains = false;
  // Chip field 30 is 7.
  bool align_misaligned_inputs = false;

 private:
  absl::Status AlignMisalignedInputs();
  absl::Status GenerateMovements();
  absl::Status InsertHaloPadding();

  const ChipConfig* config_;
};

// y extent 1 and x extent above 1.
bool RegionIsFlatRow(const model::Region& region);
// Some range has a multiplier above 1 or inner padding.
bool RegionIsFragmented(const model::Region& region);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_TENSOR_MOVEMENT_GENERATION_H_
