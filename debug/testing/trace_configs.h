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
  for (uint32_t instance : instances) pipeline.add_instances(instance);
  return pipeline;
}

inline trace::TracePipelineProto ScalarPipeline(int32_t kind) {
  trace::TracePipelineProto pipeline;
  pipeline.set_scalar_core_pipeline(
      static_cast<trace::ScalarCorePipelineKind>(kind));
  return pipeline;
}

}  // namespace korvex::debug::testing

#endif  // KORVEX_DEBUG_TESTING_TRACE_CONFIGS_H_
