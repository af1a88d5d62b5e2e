#ifndef KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_H_
#define KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_H_

// The phase that decides, for every layer, the Region of its output: which
// elements of batch, y, x and z are data and which are padding. A layer
// whose consumers read z in aligned groups gets its z range padded to the
// tile's alignment; where a consumer cannot read the layout its producer
// writes, an INTERNAL_PADDING layer (or a SLICE) goes between them; at the
// end the padded sizes are written into the layer messages and weights and
// per-channel values are re-laid out to match.
//
// Run makes three sweeps: AssignRegions (inputs fixed, Region computed,
// output repaired, layer by layer in model order), GuardPaddingSensitiveLayers
// and ApplyRegions (both in topological order). Broken assumptions are
// fatal checks; Run returns an error only for the few valid layouts the
// back end cannot compute on, naming the layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "config/tile_array_config.pb.h"
#include "model/build/transformation_pass.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex {

class ActivationPadding : public TransformationPass {
 public:
  // `tile_config` is borrowed and must outlive the pass; null is fatal.
  // With `broadcast_flag` every BROADCAST reads z-aligned input.
  ActivationPadding(const LayerGraph& graph, const TileArrayConfig* tile_config,
                    bool broadcast_flag);

  absl::Status Run() override;
  // The rebuilt graph, after checking that every layer computes a Region of
  // the sizes the phase recorded for it.
  std::unique_ptr<LayerGraph> Finalize() override;

  // ---- Layer predicates.
  bool RequiresAlignedZInput(const model::LayerProto& layer) const;
  bool OutputNeedsZAlignment(const std::string& name) const;

  // ---- The sweeps.
  void AssignRegions();
  absl::Status GuardPaddingSensitiveLayers();
  absl::Status ApplyRegions();

  // ---- Output Regions.
  // Records a computed Region for the layer (and its producers) unless one
  // is recorded.
  void ComputeRegion(const std::string& name);
  // The natural Region with its z range padded for the layer's alignment.
  model::Region PadOutputRegion(const model::LayerProto& layer,
                                const model::Region& natural);
  // The Region a z slice writes: one run of its producer's elements, from
  // the aligned group its first element lies in, padded to the alignment.
  model::Region ZSliceWrittenRegion(const model::LayerProto& layer,
                                    const model::Region& natural);
  void PlaceZSliceInItsGroup(const model::LayerProto& layer,
                             model::Region* region);
  // The size of the z groups that stay together in every consumer chain
  // that reinterprets z.
  int64_t ZGroupSize(const std::string& name, const model::Region& region);

  // ---- Input requirements and repairs.
  void FixInputRegions(const std::string& name);
  void FixOutputRegion(const std::string& name);
  absl::Status IsolatePaddingSensitiveLayer(const std::string& name, int input);
  // Inserts an INTERNAL_PADDING layer from the producer's Region to
  // `required` right after the producer and makes `consumers` read it (the
  // first of their inputs that read the producer). With `input_index`, the
  // one consumer reads it at that input only: a layer can read one producer at
  // two inputs that need different layouts.
  std::string InsertPaddingLayer(const std::string& producer,
                                 const model::Region& required,
                                 model::InternalPaddingType type,
                                 const std::vector<std::string>& consumers,
                                 std::optional<int> input_index = std::nullopt);
  // Inserts a SLICE that drops the trailing x or y padding of the producer.
  std::string InsertOutputSlice(const std::string& producer,
                                const std::vector<std::string>& consumers);

  // ---- Parameter re-layout for padded input and output z.
  void RelayoutParameters(const model::IndexRange& input_z,
                          const model::IndexRange& output_z,
                          const std::string& name);
  void RelayoutSfcParameters(const model::IndexRange& input_z,
                             const model::IndexRange& output_z,
                             const std::string& name);

  // The z alignment of the layer's output, remembered until the working
  // model changes.
  uint32_t ZAlignmentOf(const std::string& name);

 protected:
  const TileArrayConfig& tile_config() const { return *tile_config_; }
  bool broadcast_flag() const { return broadcast_flag_; }
  // Tile field 20 divided by the element size of the data type.
  int32_t ElementsPerZAlignment(int32_t data_type) const;
  // Element size of the layer's data, read from the first typed layer
  // upward.
  int32_t ElementSizeOf(const std::string& name) const;
  // Forgets the remembered alignments and group sizes; every edit of the
  // working model's structure or slice parameters calls it.
  void ForgetRememberedWalks();

 private:
  void ComputeOwnRegion(const std::string& name);
  // The Region of input `index` of the layer (an argument's Region when it
  // reads a block argument); computed first when missing.
  model::Region InputRegionAt(const std::string& name, int index);
  int64_t ZGroupFactor(const std::string& name, const model::Region& region);
  // Spreads the layer's per-output-channel values over a padded z range,
  // padding channels taking the value its activation leaves neutral.
  void SpreadChannelValues(const model::IndexRange& output_z,
                           const std::string& name);

  const TileArrayConfig* tile_config_;
  bool broadcast_flag_;
  absl::flat_hash_map<std::string, uint32_t> alignments_;
  absl::flat_hash_map<std::string, int64_t> group_factors_;
};

// Whether the kind reads its inputs z-aligned, from the kind and its
// parameters only; kind 0 is fatal.
bool LayerKindRequiresAlignedZInput(const model::LayerProto& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_H_
