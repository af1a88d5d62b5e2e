/*
 * Each step reads the graph that the step before it built and returns a new one, so `graph` itself
 * stays as it came. Dimension conversion may refuse, and then the graph with output layers goes on
 * unchanged. Interpolation subdivision has no such way out, since it runs through RunPassOrDie.
 */
#include "transform/converter_pipeline.h"

#include "transform/dimension_conversion.h"
#include "transform/interpolation_subdivision_pass.h"
#include "transform/output_layers.h"
#include "transform/pass_runner.h"

namespace korvex {
namespace {

constexpr int kLogLevel = 3;
constexpr int32_t kHardwareFractionalBits = 7;

}  // namespace

std::unique_ptr<LayerGraph> RunConverterTransformations(const LayerGraph& graph,
                                                        bool fold_batch) {
  LogLayerGraph(graph, "Before converter transformations:", kLogLevel);
  std::unique_ptr<LayerGraph> current =
      AddOutputLayers(graph, graph.model().name());
  LogLayerGraph(*current, "After adding output layers:", kLogLevel);

  {
    DimensionConversion conversion(*current);
    conversion.fold_batch = fold_batch;
    // A refusal leaves the model as it was, whatever the pass changed in
    // its working copy before refusing.
    if (conversion.Run().ok()) current = conversion.Finalize();
  }
  LogLayerGraph(*current, "After dimension conversion:", kLogLevel);

  InterpolationSubdivision subdivision(*current);
  subdivision.hardware_fractional_bits = kHardwareFractionalBits;
  // The old graph is freed only after the right side is done, so the pass reads a live model.
  current = RunPassOrDie(subdivision);
  LogLayerGraph(*current, "After interpolation subdivision:", kLogLevel);
  return current;
}

}  // namespace korvex
