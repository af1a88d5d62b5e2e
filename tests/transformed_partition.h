#ifndef KORVEX_TESTS_TRANSFORMED_PARTITION_H_
#define KORVEX_TESTS_TRANSFORMED_PARTITION_H_

// A model's one partition as the back end receives it from the front end:
// translated with the command line's settings through the converter
// pipeline, then transformed.

#include <memory>
#include <string>
#include <vector>

#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "transform/model_transformer.h"

namespace korvex::testing {

// The translation keeps alive the loaded model the graph was made from.
struct TransformedPartition {
  frontend::test_graphs::Translation translation;
  std::unique_ptr<LayerGraph> graph;
};

// A model that does not translate into exactly one partition fails the
// test and leaves `graph` null. With `forced_nodes`, the partition is made
// of those nodes whatever selection takes.
inline TransformedPartition TransformOnePartition(
    const std::string& bytes, const ChipConfig& config,
    const CompilerOptions& options,
    const std::vector<int>* forced_nodes = nullptr) {
  TransformedPartition result;
  result.translation = frontend::test_graphs::TranslateAll(
      bytes, frontend::test_graphs::CommandLineSettings(),
      /*converter_pipeline=*/true, forced_nodes);
  EXPECT_EQ(result.translation.graphs.size(), 1u);
  if (result.translation.graphs.size() != 1) return result;
  const LayerGraph& partition = *result.translation.graphs.front();
  result.graph = ModelTransformer(&config, options)
                     .Transform(partition, partition.model().name())
                     .value();
  return result;
}

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_TRANSFORMED_PARTITION_H_
