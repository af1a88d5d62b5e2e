#ifndef KORVEX_TRANSFORM_TESTING_OPTIMIZER_FIXTURE_H_
#define KORVEX_TRANSFORM_TESTING_OPTIMIZER_FIXTURE_H_

// Tests of the model optimizer on the first-generation chip with its
// default options.

#include <memory>
#include <utility>

#include "absl/status/statusor.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "transform/model_optimizer.h"

namespace korvex::testing {

class OptimizerTest : public ::testing::Test {
 protected:
  // The optimized graph; a failure fails the test.
  std::unique_ptr<LayerGraph> Optimize(const LayerGraph& graph,
                                       bool remove_pass_through = true) {
    ModelOptimizer optimizer(&chip_, &options_, remove_pass_through);
    absl::StatusOr<std::unique_ptr<LayerGraph>> result =
        optimizer.Optimize(graph);
    EXPECT_TRUE(result.ok()) << result.status();
    return *std::move(result);
  }

  ChipConfig chip_ = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options_ = DefaultCompilerOptionsForChip(chip_);
};

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_OPTIMIZER_FIXTURE_H_
