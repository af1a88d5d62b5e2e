/*
 * Runs the whole pipeline on small sketched models and checks the layers, their output regions and
 * the titles in the log. LoggedSections captures what the run writes to stderr and groups the
 * lines by title; the tests otherwise look at the graph that comes back. Regions are written
 * batch, y, x, z.
 */
#include "transform/converter_pipeline.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/shapes/region_proto.h"
#include "support/logging.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;

// The verbose lines written while the pipeline runs, split at each title.
std::vector<std::vector<std::string>> LoggedSections(const LayerGraph& graph,
                                                     bool fold_batch = false) {
  // The pipeline logs at level 3, so a lower level would leave nothing to split. Level 0 is set
  // again afterwards to keep later tests quiet.
  SetVerboseLevel(3);
  ::testing::internal::CaptureStderr();
  RunConverterTransformations(graph, fold_batch);
  const std::string text = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  std::vector<std::vector<std::string>> sections;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Any line without this prefix opens a section, not only a title: the node names that
    // dimension conversion logs at the same level would count as one too.
    if (line.rfind("name: ", 0) != 0) {
      sections.push_back({line});
    } else if (!sections.empty()) {
      sections.back().push_back(line);
    }
  }
  return sections;
}

TEST(ConverterPipelineTest, LogsEachStepAndLeavesOtherModelsAlone) {
  auto graph = ModelSketch("conv_model")
                   .Input("in", 4, 4, 8)
                   .Convolution("conv", "in", 8)
                   .Build();
  const auto sections = LoggedSections(*graph);
  // The conversion refuses this model before it logs node names, so just the four titles open
  // sections.
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0][0], "Before converter transformations:");
  EXPECT_EQ(sections[1][0], "After adding output layers:");
  EXPECT_EQ(sections[2][0], "After dimension conversion:");
  EXPECT_EQ(sections[3][0], "After interpolation subdivision:");
  // No fully connected layer: the conversion changes nothing.
  EXPECT_EQ(
      std::vector<std::string>(sections[1].begin() + 1, sections[1].end()),
      std::vector<std::string>(sections[2].begin() + 1, sections[2].end()));
  auto result = RunConverterTransformations(*graph, false);
  EXPECT_NE(result.get(), graph.get());
  EXPECT_EQ(result->model().name(), "conv_model");
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "conv.compute", "conv"));
}

TEST(ConverterPipelineTest, ARefusedConversionLeavesNoPartialChange) {
  // The first piece converts, then the batch-changing reshape is refused.
  auto graph = ModelSketch()
                   .Input("in", 8, 1, 16)
                   .FullyConnected("fc", "in", 4)
                   .Reshape("regroup", "fc", 1, 4, 1, 8)
                   .FullyConnected("fc2", "regroup", 2)
                   .Build();
  // The piece from `regroup` on gets batch 4 while `fc` has batch 8, so the final batch check
  // refuses and both layers keep their extents in y.
  auto result = RunConverterTransformations(*graph, false);
  EXPECT_EQ(result->LayerByName("in").output_region(),
            model::DenseRegion(1, 8, 1, 16));
  EXPECT_EQ(result->LayerByName("regroup").output_region(),
            model::DenseRegion(1, 4, 1, 8));
}

TEST(ConverterPipelineTest, ConvertsATwoDimensionalModel) {
  auto graph =
      ModelSketch().Input("in", 8, 1, 16).FullyConnected("fc", "in", 4).Build();
  auto result = RunConverterTransformations(*graph, false);
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "fc.compute", "fc"));
  // y is the second dimension other than 1, so its 8 becomes the batch.
  EXPECT_EQ(result->LayerByName("fc").output_region(),
            model::DenseRegion(8, 1, 1, 4));
}

}  // namespace
}  // namespace korvex
