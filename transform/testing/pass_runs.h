#ifndef KORVEX_TRANSFORM_TESTING_PASS_RUNS_H_
#define KORVEX_TRANSFORM_TESTING_PASS_RUNS_H_

#include <memory>
#include <utility>

#include "gtest/gtest.h"
#include "model/build/transformation_pass.h"
#include "model/graph/layer_graph.h"
#include "transform/shape_optimization.h"

namespace korvex::testing {

// The graph `pass` rebuilds; a pass that fails fails the test.
inline std::unique_ptr<LayerGraph> RunPassExpectingSuccess(
    TransformationPass& pass) {
  auto result = RunTransformationPass(pass);
  EXPECT_TRUE(result.ok());
  return *std::move(result);
}

// ShapeOptimization of `graph`, which must succeed.
inline std::unique_ptr<LayerGraph> RunShapeOptimization(
    const LayerGraph& graph, const ChipConfig& config = ChipConfig(),
    const CompilerOptions& options = CompilerOptions()) {
  ShapeOptimization pass(graph, &config, options);
  return RunPassExpectingSuccess(pass);
}

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_PASS_RUNS_H_
