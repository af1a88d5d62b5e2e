#ifndef KORVEX_TRANSFORM_MODEL_TRANSFORMER_H_
#define KORVEX_TRANSFORM_MODEL_TRANSFORMER_H_

// Turns the layer model of one delegated partition into the layer model the
// back end compiles: output layers first, then the fixed sequence of
// phases (transformer_phases.h), each replacing the current graph by the
// one it yields, and last a stamp that marks the result as transformed.
// With verbose level 3 the graph is logged before the first phase and after
// every phase that ran.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"
#include "transform/transformer_phases.h"

namespace korvex {

// The stamp of a graph that Transform produced.
inline constexpr int32_t kTransformedStamp = 0;

class ModelTransformer {
 public:
  // `config` must outlive the transformer (null is fatal); the options are
  // copied. A tile-group count that does not divide its tile count is
  // fatal.
  ModelTransformer(const ChipConfig* config, const CompilerOptions& options);
  // The same with another phase table.
  ModelTransformer(const ChipConfig* config, const CompilerOptions& options,
                   std::vector<TransformerPhase> phases);

  // The transformed graph; the caller's graph is only read. A graph that
  // already carries the transformed stamp is refused with INTERNAL
  // "ModelTransformer called more than once". A failing phase's status is
  // returned unchanged.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Transform(
      const LayerGraph& graph, absl::string_view model_name) const;

  int32_t tile_group_count() const { return tile_group_count_; }

 private:
  const ChipConfig* config_;
  CompilerOptions options_;
  int32_t tile_group_count_;
  std::vector<TransformerPhase> phases_;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MODEL_TRANSFORMER_H_
