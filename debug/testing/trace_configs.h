/*
 * Builds small trace configuration messages in memory. Two helpers each turn a kind number into a
 * pipeline entry, and TraceChipZero combines them into one configuration for a tile and a scalar
 * core.
 */
#ifndef KORVEX_DEBUG_TESTING_TRACE_CONFIGS_H_
#define KORVEX_DEBUG_TESTING_TRACE_CONFIGS_H_

// Pipeline entries of trace configurations, for tests.

#include <cstdint>
#include <vector>

#include "debug/trace_config.pb.h"

namespace korvex::debug::testing {

inline trace::TracePipelineProto TilePipeline(
    int32_t kind, std::vector<uint32_t> instances = {}) {
  trace::TracePipelineProto pipeline;
  pipeline.set_tile_pipeline(static_cast<trace::TilePipelineKind>(kind));
  // An empty list adds nothing, so by default the entry names no instances.
  for (uint32_t instance : instances) pipeline.add_instances(instance);
  return pipeline;
}

inline trace::TracePipelineProto ScalarPipeline(int32_t kind) {
  trace::TracePipelineProto pipeline;
  pipeline.set_scalar_core_pipeline(
      static_cast<trace::ScalarCorePipelineKind>(kind));
  return pipeline;
}

// Chip 0's tile [0][0] and its scalar core, each one pipeline.
inline trace::TraceConfigProto TraceChipZero() {
  trace::TraceConfigProto trace;
  trace::ChipTraceConfigProto& chip = *trace.add_chip_configs();
  chip.add_chip_ids(0);
  trace::TileTraceConfigProto& tiles = *chip.add_tile_configs();
  // The new id is left with its default fields, which is how it names tile [0][0].
  tiles.add_tile_ids();
  *tiles.add_pipelines() = TilePipeline(0);
  *chip.mutable_scalar_core_config()->add_pipelines() = ScalarPipeline(0);
  return trace;
}

}  // namespace korvex::debug::testing

#endif  // KORVEX_DEBUG_TESTING_TRACE_CONFIGS_H_
