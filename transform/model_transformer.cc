/*
 * Runs a layer graph through a table of phases, where each phase reads the graph the previous one
 * yielded. The constructor derives the tile-group count once from the chip and the options.
 * Transform passes it on in a PhaseContext that lives for one call and is shared by that call's
 * conditions and phases. The stamp tested on entry is the one added at the end, so a result cannot
 * be fed back in.
 */
#include "transform/model_transformer.h"

#include <utility>

#include "absl/strings/strip.h"
#include "model/build/transformation_pass.h"
#include "support/check.h"
#include "support/error_context.h"
#include "transform/output_layers.h"

namespace korvex {
namespace {

constexpr int kLogLevel = 3;

// The tiles of one grid dimension per group; the count must divide them.
int32_t CheckedGroupCount(int32_t tiles, int32_t groups) {
  // Testing for values below 1 first keeps a zero out of the modulo. With 4 tiles, 2 groups pass
  // and 3 are fatal, since 4 % 3 is 1.
  if (groups < 1 || tiles % groups != 0) {
    Fatal("tile-group count does not divide the tile grid");
  }
  return groups;
}

// The phase named as its log title names it: "After model fitter:" is the
// model fitter.
absl::string_view PhaseStageName(absl::string_view title) {
  // Either part may be absent and is then left alone. The result is a view into the title's own
  // characters.
  absl::ConsumePrefix(&title, "After ");
  absl::ConsumeSuffix(&title, ":");
  return title;
}

}  // namespace

ModelTransformer::ModelTransformer(const ChipConfig* config,
                                   const CompilerOptions& options)
    : ModelTransformer(config, options, StandardTransformerPhases()) {}

ModelTransformer::ModelTransformer(const ChipConfig* config,
                                   const CompilerOptions& options,
                                   std::vector<TransformerPhase> phases)
    : config_(CheckNotNull(config, "config")),
      options_(options),
      phases_(std::move(phases)) {
  const ParallelismOptions& groups = options_.parallelism();
  // The counts multiply: 2 row groups and 1 column group make 2 tile groups.
  tile_group_count_ = CheckedGroupCount(config_->tile_config().tile_rows(),
                                        groups.row_groups()) *
                      CheckedGroupCount(config_->tile_config().tile_columns(),
                                        groups.column_groups());
}

absl::StatusOr<std::unique_ptr<LayerGraph>> ModelTransformer::Transform(
    const LayerGraph& graph, absl::string_view model_name) const {
  if (graph.stamps().count(kTransformedStamp) != 0) {
    return absl::InternalError("ModelTransformer called more than once");
  }
  PhaseContext context;
  context.config = config_;
  context.options = &options_;
  context.tile_group_count = tile_group_count_;
  context.model_name = std::string(model_name);

  std::unique_ptr<LayerGraph> current = AddOutputLayers(graph, model_name);
  LogLayerGraph(*current, "Before model transformer:", kLogLevel);
  for (const TransformerPhase& phase : phases_) {
    if (!phase.run) continue;
    ScopedErrorStage stage(PhaseStageName(phase.title));
    // The condition sees the graph as the earlier phases left it, not the caller's. A skipped
    // phase leaves no log line.
    if (phase.runs_when && !phase.runs_when(context, *current)) continue;
    absl::StatusOr<std::unique_ptr<LayerGraph>> next =
        phase.run(context, *current);
    // The error context has to be attached here, while `stage` is still in scope.
    if (!next.ok()) return WithCurrentErrorContext(next.status());
    // This frees the graph the phase has just read, so the new graph must not point into it.
    current = *std::move(next);
    LogLayerGraph(*current, phase.title, kLogLevel);
  }

  TransformationPass stamping(*current);
  stamping.mutable_stamps().insert(kTransformedStamp);
  return RunTransformationPass(stamping);
}

}  // namespace korvex
