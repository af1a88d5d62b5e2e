// The interim code stage of the real compile over the real models beside
// the checkout: each layer's tensor operations merged per tile, numbered,
// verified and encoded, and the spill region laid out over the layers.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

struct Compiled {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<backend::ModelCompilation> compilation;
};

// Every partition of the stem through the real compile, code stage last.
std::vector<Compiled> CompileShared(const std::string& stem,
                                    const CompilerOptions& options) {
  const ChipConfig& config = isa::testing::FirstGenerationChip();
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<Compiled> compiled;
  for (const auto& partition : translation.graphs) {
    Compiled one;
    one.graph = ModelTransformer(&config, options)
                    .Transform(*partition, partition->model().name())
                    .value();
    // A fresh thread numbers the graphs from 0.
    std::thread([&] {
      one.compilation =
          backend::ModelCompilation::Create(config, options, one.graph.get())
              .value();
      const absl::Status status = one.compilation->GenerateCode(nullptr);
      KORVEX_CHECK(status.ok());
    }).join();
    compiled.push_back(std::move(one));
  }
  return compiled;
}

// Identical operations of several tiles become one instruction: the
// keyword spotter's and the speech model's layers run the same code on
// many tiles; the others run on one tile per operation. Every merged list
// was numbered, verified and encoded by the stage.
TEST(MergedCodeSharedModelsTest, TileOperationsMergeAcrossTiles) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const CompilerOptions options =
      DefaultCompilerOptionsForChip(isa::testing::FirstGenerationChip());
  struct Expected {
    const char* stem;
    int64_t operations;
    int64_t merged;
  };
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", 146, 42}, Expected{"hello_world_int8", 3, 3},
        Expected{"micro_speech_int8", 22, 6},
        Expected{"anomaly_fc_int8", 27, 27},
        Expected{"anomaly_fc_float_io", 27, 27}, Expected{"add_int8", 0, 0}}) {
    int64_t operations = 0;
    int64_t merged = 0;
    int64_t bits = 0;
    for (const Compiled& compiled : CompileShared(e.stem, options)) {
      const backend::InterimCodeSummary& summary =
          compiled.compilation->interim_code_summary();
      for (const auto& [kind, count] : summary.operations_by_compute_kind) {
        operations += count;
      }
      merged += summary.merged_instructions;
      bits += summary.encoded_bits;
      EXPECT_EQ(summary.spill_bytes, 0) << e.stem;
    }
    EXPECT_EQ(operations, e.operations) << e.stem;
    EXPECT_EQ(merged, e.merged) << e.stem;
    EXPECT_EQ(bits % 128, 0) << e.stem;
    EXPECT_GE(bits, merged * 128) << e.stem;
  }
}

// With 2560 bytes of narrow memory the fitter spills two tensors to DRAM:
// the fifth convolution's 25 x 5 x 64 output at layer 29, fetched back at
// layers 30, 32, 34 and 36, and four channels of the average pool at layer
// 51, fetched at 52. By hand: the last fetch of the first holds the whole
// tensor over the 16 tiles (896 + 3 x 448 + 3 x (768 + 3 x 384) = 8000
// bytes, each piece a multiple of 8); the second's 4 bytes on one tile
// round up to 8. Their lifetimes [29, 36] and [51, 52] do not meet, so
// both blocks start at offset 0 and the region is 8000 bytes, every run
// (the layer names carry a shard counter that differs between runs).
TEST(MergedCodeSharedModelsTest, KeywordSpotterSpillsToTwoBlocks) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  CompilerOptions options =
      DefaultCompilerOptionsForChip(isa::testing::FirstGenerationChip());
  options.set_narrow_memory_bytes(2560);
  std::vector<std::vector<backend::SpillBlockSummary>> runs;
  for (int run = 0; run < 2; ++run) {
    std::vector<Compiled> compiled = CompileShared("kws_dscnn_int8", options);
    ASSERT_EQ(compiled.size(), 1u);
    const backend::InterimCodeSummary& summary =
        compiled[0].compilation->interim_code_summary();
    EXPECT_EQ(summary.spill_bytes, 8000);
    ASSERT_EQ(summary.spill_blocks.size(), 2u);
    const tiles::ModelCompileState& state =
        *compiled[0].compilation->compile_state();
    EXPECT_EQ(summary.spill_blocks[0].owner, state.layers()[29]->name());
    EXPECT_EQ(summary.spill_blocks[1].owner, state.layers()[51]->name());
    EXPECT_EQ(state.layers()[36]->inputs()[0], state.layers()[29]);
    EXPECT_EQ(state.layers()[52]->inputs()[0], state.layers()[51]);
    runs.push_back(summary.spill_blocks);
  }
  for (const std::vector<backend::SpillBlockSummary>& blocks : runs) {
    EXPECT_EQ(blocks[0].entry.offset, 0);
    EXPECT_EQ(blocks[0].entry.bytes, 8000);
    EXPECT_EQ(blocks[1].entry.offset, 0);
    EXPECT_EQ(blocks[1].entry.bytes, 8);
    EXPECT_EQ(blocks[0].entry.uniform, 0);
  }
}

}  // namespace
}  // namespace korvex::frontend
