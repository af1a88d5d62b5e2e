#ifndef KORVEX_TRANSFORM_HARDWARE_FITTER_H_
#define KORVEX_TRANSFORM_HARDWARE_FITTER_H_

// The phase that rewrites layers the accelerator cannot run as they stand,
// or runs poorly, into groups of layers it runs well. It applies one rule
// at a time, in a fixed order per layer, and starts over from the first
// layer after every change until no rule applies (copies of shared inputs
// that would follow one another that way are made in one step); then
// fully-connected layers become sparse where the options allow.

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex {

class HardwareFitter {
 public:
  // Both are borrowed and must outlive the fitter; null is fatal.
  HardwareFitter(const ChipConfig* config, const CompilerOptions* options);

  // The fitted graph; INTERNAL "Compiler internal error." when the rules
  // keep rewriting past the model optimizer's rewrite limit.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Run(
      const LayerGraph& graph) const;

  // Every FULLY_CONNECTED layer whose weights pack well becomes an SFC
  // layer, when the tile configuration and the options both enable it.
  std::unique_ptr<LayerGraph> SparsifyFullyConnectedLayers(
      std::unique_ptr<LayerGraph> graph) const;

  // Lowers the number of rewrites after which Run gives up (0: the
  // optimizer's limit for the graph).
  void set_rewrite_limit(int64_t limit) { rewrite_limit_ = limit; }

  // The first rule that rewrites `layer`, or null when none applies.
  std::unique_ptr<LayerGraph> ApplyFirstRule(const LayerGraph& graph,
                                             const Layer& layer) const;

 private:
  // The input of an IMAGE_INTERPOLATION or VECTOR layer that the first
  // rule gives the layer a copy of, as another consumer of it is windowed;
  // null for other layers.
  const Layer* OwnCopyInput(const Layer& layer) const;
  std::unique_ptr<LayerGraph> KindRule(const LayerGraph& graph,
                                       const Layer& layer) const;
  std::unique_ptr<LayerGraph> PoolingRule(const LayerGraph& graph,
                                          const Layer& layer) const;
  std::unique_ptr<LayerGraph> SliceRule(const LayerGraph& graph,
                                        const Layer& layer) const;
  std::unique_ptr<LayerGraph> ConcatenationIdentityRule(
      const LayerGraph& graph, const Layer& layer) const;
  std::unique_ptr<LayerGraph> LateKindRule(const LayerGraph& graph,
                                           const Layer& layer) const;
  std::unique_ptr<LayerGraph> MergeRule(const LayerGraph& graph,
                                        const Layer& layer) const;

  const ChipConfig* config_;
  const CompilerOptions* options_;
  int64_t rewrite_limit_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_HARDWARE_FITTER_H_
