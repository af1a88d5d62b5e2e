#ifndef KORVEX_TRANSFORM_SHAPE_OPTIMIZATION_H_
#define KORVEX_TRANSFORM_SHAPE_OPTIMIZATION_H_

// The phase that removes or simplifies the shape-only layers earlier phases
// leave behind: chains of reshapes and transposes are merged or vanish,
// reshapes of badly aligned depth go through an aligned shape, convolutions
// that only ever see one input pixel keep the one tap that meets it, a
// concatenation of a layer with itself becomes a broadcast, and (behind a
// chip switch) whole regions of layers move to a common base shape.
//
// Permutations are handled here as four entries, entry i for the output
// dimension at position i (batch, y, x, z) holding the index counted from z
// of the input dimension it takes, so the identity is (3, 2, 1, 0).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/build/transformation_pass.h"
#include "model/graph/generic_graph.h"

namespace korvex {

using Permutation = std::array<int, 4>;
// The modes the three output-mode policies give an OUTPUT or OUTPUT_SHARD
// layer.
using OutputFitterChoices = std::array<int32_t, 3>;

class ShapeOptimization : public TransformationPass {
 public:
  // The configuration is borrowed; null is fatal. The fitting policies of
  // the configuration and options give every OUTPUT and OUTPUT_SHARD layer
  // its three modes, which base-shape regions ask for; a policy without an
  // answer is fatal.
  ShapeOptimization(const LayerGraph& graph, const ChipConfig* config,
                    const CompilerOptions& options);

  // Always OK.
  absl::Status Run() override;

  // The modes of `layer`'s output, when it is an OUTPUT or OUTPUT_SHARD
  // layer of the input graph.
  std::optional<OutputFitterChoices> output_fitter_choices(
      const std::string& layer) const;

  // ---- The steps of Run, in order.
  void CollectLoopEdgeLayers();
  void OptimizeChains();
  void AlignReshapes();
  void ShrinkSinglePixelConvolutions();
  void ConcatenationsToBroadcasts();
  // Whether a VECTOR reads `name` (of `output`'s shape) beside a broadcast
  // operand, or one that will be broadcast to it.
  bool FeedsVectorWithBroadcastOperand(const std::string& name,
                                       const model::Region& output);
  // Whether a z concatenation `name` repeating one channel of `input` would
  // become a tensor movement of elements narrower than a narrow-memory word.
  bool RepeatsChannelForMovement(const std::string& name,
                                 const std::string& input);
  void PropagateBaseShapes();

  // ---- Chains: from `start` along single consumers, while the kinds
  // match and no loop edge is met.
  std::vector<std::string> FindLayerChain(const std::string& start,
                                          const std::set<LayerType>& kinds);
  void OptimizeReshapeTransposePairs(const std::vector<std::string>& chain);
  bool ReplaceUnitReshapeWithTranspose(const std::string& reshape);
  bool MoveReshapeXToZ(const std::string& reshape,
                       const std::string& transpose);
  void MergeReshapeChain(const std::vector<std::string>& chain);
  void MergeTransposeChain(const std::vector<std::string>& chain);
  void MergeSiblingReshapes(const std::vector<std::string>& reshapes);

  // ---- Base-shape regions.
  bool CollectBaseShapeRegion(const std::string& layer, bool down,
                              std::set<std::string>& region, int kept);
  model::Region ChooseBaseShape(const GenericGraph<std::string>& region);
  bool BaseShapeConversionIsProfitable(const GenericGraph<std::string>& region,
                                       int kept);
  void ConvertRegionToBaseShape(const GenericGraph<std::string>& region,
                                int kept);

  // The permutation of a TRANSPOSE in entry form, and back.
  Permutation PermutationOf(const std::string& transpose) const;
  void SetPermutationOf(const std::string& transpose,
                        const Permutation& entries);

 private:
  bool IsPresent(const std::string& name) const;
  // Runs `step` on every name of `names` still in the working model, its
  // region made available first.
  void Sweep(const std::vector<std::string>& names,
             const std::function<void(const std::string&)>& step);
  void RedirectAllConsumers(const std::string& from, const std::string& to);
  void ShrinkConvolutionKernel(const std::string& convolution);
  bool Passes(const std::string& layer, int kept) const;
  model::Region BaseShapeOf(const std::string& layer,
                            const model::Region& base);

  const ChipConfig* config_;
  bool broadcast_on_all_axes_;
  std::set<std::string> loop_edge_layers_;
  absl::flat_hash_map<std::string, OutputFitterChoices> output_fitter_choices_;
};

// The entry form of four positions counted from batch, and back.
Permutation EntriesFromPositions(const std::array<int, 4>& positions);
std::array<int, 4> PositionsFromEntries(const Permutation& entries);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_SHAPE_OPTIMIZATION_H_
