// The memory fitter on the layer graph the front end makes of the real
// keyword-spotting model beside the checkout, with less narrow memory than
// the chip has.

#include <memory>
#include <string>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "memory/testing/planner_harness.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

namespace k = layer_kind;

std::unique_ptr<LayerGraph> Partition(const std::string& stem) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation =
      test_graphs::TranslateAll(bytes, test_graphs::DirectSettings(),
                                /*converter_pipeline=*/true);
  KORVEX_CHECK(translation.graphs.size() == 1);
  return std::move(translation.graphs[0]);
}

int CountNamed(const LayerGraph& graph, const std::string& part) {
  int count = 0;
  for (const Layer* layer : graph.layers()) {
    if (layer->name().find(part) != std::string::npos) ++count;
  }
  return count;
}

// 2560 bytes (640 rows) instead of 196608: the average pool is split along
// z, the network's wide middle into y and x shards, and tensors that wait
// across the shards are spilled; the fit ends with every buffer placed.
TEST(FittedSharedModelsTest, KeywordSpottingFitsInAFewRowsPerTile) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_narrow_memory_bytes(2560);
  const std::unique_ptr<LayerGraph> partition = Partition("kws_dscnn_int8");
  ::korvex::testing::PlannerHarness planner(options);
  EXPECT_FALSE(planner.Run(*partition).empty());

  const ModelTransformer transformer(&chip, options);
  absl::StatusOr<std::unique_ptr<LayerGraph>> fitted =
      transformer.Transform(*partition, "kws");
  ASSERT_TRUE(fitted.ok()) << fitted.status();
  const LayerGraph& result = **fitted;
  // Spills with their fetches, y and x pieces and z shards.
  EXPECT_GT(result.LayersOfType(k::kSpill).size(), 0u);
  EXPECT_GT(result.LayersOfType(k::kFetch).size(), 0u);
  EXPECT_GT(CountNamed(result, "_shard_id"), 0);
  EXPECT_GT(CountNamed(result, "_shard_z"), 0);
  EXPECT_TRUE(planner.Run(result).empty());
}

// Less memory than any sharding can make do with is refused, in bounded
// time.
TEST(FittedSharedModelsTest, KeywordSpottingInTooLittleMemoryIsRefused) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_narrow_memory_bytes(1024);
  options.mutable_model_transformer()->set_fitter_setting(300);
  const ModelTransformer transformer(&chip, options);
  const absl::StatusOr<std::unique_ptr<LayerGraph>> fitted =
      transformer.Transform(*Partition("kws_dscnn_int8"), "kws");
  EXPECT_EQ(fitted.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(fitted.status().message(),
            "Model is too large to fit in on-chip memory.");
}

// With the flexible partitioner the shared models are planned by output
// distributions; the partitioner's own checks pass and the buffers are
// placed.
TEST(FittedSharedModelsTest, SharedModelsPartitionedByDistributions) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_use_flexible_partitioner(true);
  const ModelTransformer transformer(&chip, options);
  for (const char* stem : {"anomaly_fc_int8", "micro_speech_int8", "add_int8",
                           "hello_world_int8"}) {
    SCOPED_TRACE(stem);
    const absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        transformer.Transform(*Partition(stem), stem);
    ASSERT_TRUE(transformed.ok()) << transformed.status();
    ::korvex::testing::PlannerHarness planner(options);
    EXPECT_TRUE(planner.Run(**transformed).empty());
  }
}

}  // namespace
}  // namespace korvex::frontend
