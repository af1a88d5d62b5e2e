#include "backend/model_compilation.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/model_compilation_stages.h"
#include "backend/parameter_caching_plan.h"
#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/typed_array.h"
#include "support/logging.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stages that only record that they ran, in `calls`.
ModelCompilationStages RecordingStages(std::vector<std::string>* calls) {
  // The lambdas capture the pointer, not the vector, so copies of these stages all append to the
  // same list. That list must outlive each compilation that uses them.
  ModelCompilationStages stages;
  stages.compile_tensor_graphs = [calls](ModelCompilation&) {
    calls->push_back("tensor graphs");
    return absl::OkStatus();
  };
  stages.compute_tile_input_regions = [calls](ModelCompilation&) {
    calls->push_back("tile input regions");
  };
  stages.assign_layer_layouts = [calls](ModelCompilation&) {
    calls->push_back("layer layouts");
  };
  stages.create_code_generator = [calls](ModelCompilation&) {
    calls->push_back("code generator");
  };
  stages.use_default_input_regions =
      [calls](ModelCompilation&, const executable::ParameterCachingInfo*) {
        calls->push_back("default input regions");
      };
  stages.generate_model_code =
      [calls](ModelCompilation&, const executable::ParameterCachingInfo*) {
        calls->push_back("model code");
        return absl::OkStatus();
      };
  stages.prepare_model_regions = [calls](ModelCompilation&) {
    calls->push_back("model regions");
    return absl::OkStatus();
  };
  return stages;
}

class ModelCompilationTest : public ::testing::Test {
 protected:
  // The compilations below receive the configuration, the options and the model from outside, so
  // the fixture owns all three for the whole test. Tests that need other values change a copy.
  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options_;
  const std::unique_ptr<LayerGraph> model_ = PassThroughModel("m");
};

TEST_F(ModelCompilationTest, DerivesRowBytesAndTileCountFromTheChip) {
  ModelCompilation embedded(config_, options_, model_.get());
  EXPECT_EQ(embedded.wide_row_bytes(), 256);
  EXPECT_EQ(embedded.narrow_row_bytes(), 4);
  EXPECT_EQ(embedded.tile_count(), 16);

  // The changed values differ from the chip's own, so numbers fixed in the code would be noticed.
  // A wide row is cells per tile times bytes per cell, 32 x 2 = 64; the narrow row is taken over
  // as 8; the tile count is columns times rows, 3 x 2 = 6.
  ChipConfig other = config_;
  TileArrayConfig& tiles = *other.mutable_tile_config();
  tiles.set_cells_per_tile(32);
  tiles.set_wide_memory_bytes_per_cell(2);
  tiles.set_narrow_memory_row_bytes(8);
  tiles.set_tile_columns(3);
  tiles.set_tile_rows(2);
  ModelCompilation changed(other, options_, model_.get());
  EXPECT_EQ(changed.wide_row_bytes(), 64);
  EXPECT_EQ(changed.narrow_row_bytes(), 8);
  EXPECT_EQ(changed.tile_count(), 6);
}

TEST_F(ModelCompilationTest, RunsEveryStageInOrder) {
  std::vector<std::string> calls;
  auto compilation = ModelCompilation::Create(config_, options_, model_.get(),
                                              RecordingStages(&calls));
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  // The default input regions, the model code and the model regions are absent from the list
  // although their slots are filled: Create stops after the code generator.
  EXPECT_THAT(calls, ElementsAre("tensor graphs", "tile input regions",
                                 "layer layouts", "code generator"));

  // A compilation without one of its stages is a broken contract.
  ModelCompilationStages no_layouts = RecordingStages(&calls);
  // Assigning nullptr empties the std::function, which is how a slot without a stage looks.
  no_layouts.assign_layer_layouts = nullptr;
  // The statement runs in a child process, so whatever it records in calls before exiting does not
  // reach this process. The expected text names the stage that is absent.
  EXPECT_EXIT(
      ModelCompilation::Create(config_, options_, model_.get(), no_layouts)
          .IgnoreError(),
      ExitedWithCode(1), "No stage for the layer layouts");

  // The built stages run through a model of pass-through layers.
  EXPECT_TRUE(ModelCompilation::Create(config_, options_, model_.get()).ok());
}

TEST_F(ModelCompilationTest, BuiltTensorGraphStageKeepsItsCompileState) {
  // Unlike the fixture's pass-through model, this one has a convolution, so there is a parameter
  // layout and narrow memory use to look at.
  const std::unique_ptr<LayerGraph> model = tiles::testing::BuildGraph(
      {tiles::testing::InputLayer("in", 16, 16, 8),
       tiles::testing::ConvolutionLayer("conv", "in", 16),
       tiles::testing::OutputLayer("out", "conv", 16, 16, 16)});
  auto compilation = ModelCompilation::Create(config_, options_, model.get());
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  const tiles::ModelCompileState* state = (*compilation)->compile_state();
  ASSERT_NE(state, nullptr);
  // One entry for each of the three layers, input and output included.
  EXPECT_EQ(state->layer_tile_infos().size(), 3u);
  EXPECT_TRUE(
      state->Record(model->LayerByName("conv")).parameter_layout.has_value());
  EXPECT_GT((*compilation)->tensor_graph_compiler()->narrow_rows_used(), 0);

  // The code-generation context works over that compile state.
  const codegen::ModelCodeGenerator* context = (*compilation)->code_generator();
  ASSERT_NE(context, nullptr);
  // Addresses are compared, not contents: the generator must work on the very objects the
  // compilation holds, since a copy would miss later changes. The compile target and the layer
  // info are the same state.
  EXPECT_EQ(&context->partitioner(), (*compilation)->tensor_graph_compiler());
  EXPECT_EQ(&context->compile_target(), state);
  EXPECT_EQ(&context->layer_info(), state);

  // Its failures are the compilation's.
  CompilerOptions tiny = options_;
  // With only 64 bytes of narrow memory the convolution model no longer fits. The status code has
  // to come out of Create unchanged, which shows that the built stage passes the compiler's error
  // on.
  tiny.set_narrow_memory_bytes(64);
  const auto failed = ModelCompilation::Create(config_, tiny, model.get());
  EXPECT_EQ(failed.status().code(), absl::StatusCode::kResourceExhausted);
}

// The convolution's generator lays out its weights for the packer. A
// convolution whose weights are not in the store gets no images: the
// generation succeeds, but its parameters could not be packed, so the
// model gets no code (and no failure) and stays on the CPU.
TEST_F(ModelCompilationTest, WeightsWithoutLaidOutImagesKeepTheModelOnTheCpu) {
  // Each pass builds a fresh model, so the weights stored in the first pass cannot be found in the
  // second.
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    const std::unique_ptr<LayerGraph> model = tiles::testing::BuildGraph(
        {tiles::testing::InputLayer("in", 8, 8, 3),
         tiles::testing::ConvolutionLayer("conv", "in", 8),
         tiles::testing::OutputLayer("out", "conv", 8, 8, 8)});
    const Layer& conv = model->LayerByName("conv");
    if (stored) {
      // The shape is output depth, kernel height, kernel width and input depth, matching the layer
      // above: 8 x 3 x 3 x 3 = 216 elements. The values repeat 0 to 6, so the weights are not all
      // alike.
      TypedArray weights(0, {8, 3, 3, 3});
      for (int64_t i = 0; i < weights.size(); ++i) weights.SetBits(i, i % 7);
      // The weights go in under the layer's own parameter key, the one used to look them up, and
      // before Create, so that the whole compile sees the same store.
      model->store()->InsertArray(conv.parameter_key(), std::move(weights));
    }
    auto compilation = ModelCompilation::Create(config_, options_, model.get());
    ASSERT_TRUE(compilation.ok()) << compilation.status();
    // Nothing is laid out before generation.
    EXPECT_EQ(FirstLayerAwaitingParameterPieces(**compilation), &conv);
    // The status is OK in both passes. Whether the model got code shows only in the flag checked
    // next.
    const absl::Status generated = (*compilation)->GenerateCode(nullptr);
    ASSERT_TRUE(generated.ok()) << generated;
    EXPECT_EQ((*compilation)->model_code_generated(), stored);
    EXPECT_EQ(FirstLayerAwaitingParameterPieces(**compilation),
              stored ? nullptr : &conv);
    // The table is inspected only for stored weights; in the other pass the check above has
    // already shown that the layer is still waiting.
    if (!stored) continue;
    const auto& plans = (*compilation)->code_generator()->relayout_plans();
    ASSERT_TRUE(plans.contains(&conv));
    ASSERT_EQ(plans.at(&conv).size(), 1u);
    EXPECT_FALSE(plans.at(&conv).front().empty());
  }
}

TEST_F(ModelCompilationTest, EveryCompileBuildsItsCodeGeneratorAndSaysSo) {
  // The message is logged at level 1, so the level is raised before the compile. It is set back to
  // 0 ahead of the first ASSERT, because a failed ASSERT leaves the test at once and would
  // otherwise keep later tests verbose.
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  auto compilation = ModelCompilation::Create(config_, options_, model_.get());
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  ASSERT_NE((*compilation)->code_generator(), nullptr);
  // The name comes from the fixture's model, and 16 is the chip's tile count, the same figure the
  // first test derives.
  EXPECT_THAT(log, HasSubstr("Model m: code generator built for 16 tiles"));
}

TEST_F(ModelCompilationTest, FailingTensorGraphCompilationStopsAndIsReturned) {
  std::vector<std::string> calls;
  ModelCompilationStages stages = RecordingStages(&calls);
  // The replacement does not record itself, so an empty list at the end proves that none of the
  // three following stages ran after the error.
  stages.compile_tensor_graphs = [](ModelCompilation&) {
    return absl::ResourceExhaustedError("Memory cannot fit parameters");
  };
  auto compilation =
      ModelCompilation::Create(config_, options_, model_.get(), stages);
  EXPECT_EQ(compilation.status(),
            absl::ResourceExhaustedError("Memory cannot fit parameters"));
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(ModelCompilationTest, CodeAndRegionsAfterThePlan) {
  std::vector<std::string> calls;
  ModelCompilationStages stages = RecordingStages(&calls);
  const executable::ParameterCachingInfo plan(isa::IdManager(config_),
                                              /*wide_memory_caching=*/false);
  const executable::ParameterCachingInfo* seen = nullptr;
  // This stage stores the pointer it receives and then fails, so one call shows both that the
  // caller's plan arrives as the same object and that the error is returned as it is.
  stages.generate_model_code =
      [&](ModelCompilation&, const executable::ParameterCachingInfo* info) {
        calls.push_back("model code");
        seen = info;
        return absl::InternalError("Compiler internal error.");
      };
  // Built with the constructor instead of Create, which is why no compile stage appears in the
  // recorded list below.
  ModelCompilation compilation(config_, options_, model_.get(), stages);
  EXPECT_EQ(compilation.GenerateCode(&plan),
            absl::InternalError("Compiler internal error."));
  EXPECT_EQ(seen, &plan);
  // The earlier failure of GenerateCode does not block this call. The regions are prepared on
  // their own, without a second run of the default input regions.
  EXPECT_TRUE(compilation.PrepareRegions().ok());
  EXPECT_THAT(calls, ElementsAre("default input regions", "model code",
                                 "model regions"));

  // Without those stages both succeed and do nothing.
  ModelCompilation skeleton(config_, options_, model_.get(),
                            ModelCompilationStages());
  EXPECT_TRUE(skeleton.GenerateCode(nullptr).ok());
  EXPECT_TRUE(skeleton.PrepareRegions().ok());
}

// The built code stage runs model code generation, which refuses the model
// before emitting anything while some kind has no generator; the interim
// stage then runs in its place. One preemption count serves the compile.
TEST_F(ModelCompilationTest, TheBuiltCodeStageFallsBackWhileKindsAreMissing) {
  // The compilation works on this graph through a raw pointer, so the unique_ptr has to stay alive
  // until the last check.
  const std::unique_ptr<LayerGraph> waiting =
      korvex::testing::WaitingModel("w");
  CompilerOptions options = options_;
  options.set_min_runtime_version(korvex::testing::kBatchedRuntimeVersion);
  auto compilation = ModelCompilation::Create(config_, options, waiting.get());
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  // The compilation keeps the address of this counter and code generation reads it through that
  // pointer, so it must be set before GenerateCode and stay in scope during it.
  int32_t preemption_count = 0;
  (*compilation)->set_preemption_count(&preemption_count);
  EXPECT_EQ(&(*compilation)->preemption_count(), &preemption_count);
  ASSERT_TRUE((*compilation)->GenerateCode(nullptr).ok());
  EXPECT_FALSE((*compilation)->model_code_generated());
  // Together the two checks tell the fallback from real generation: the generator holds no
  // programs, while the interim summary has one for each layer of the model.
  EXPECT_THAT((*compilation)->code_generator()->programs(), IsEmpty());
  EXPECT_EQ((*compilation)->interim_code_summary().programs.size(),
            waiting->layers().size());
}

// An image input whose channels fill whole words (2 x 2 x 4 bytes) and its
// output have generators: the built code stage generates the whole model.
TEST_F(ModelCompilationTest, TheBuiltCodeStageGeneratesAPassThroughWhole) {
  auto compilation = ModelCompilation::Create(config_, options_, model_.get());
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  int32_t preemption_count = 0;
  (*compilation)->set_preemption_count(&preemption_count);
  ASSERT_TRUE((*compilation)->GenerateCode(nullptr).ok());
  EXPECT_TRUE((*compilation)->model_code_generated());
  EXPECT_FALSE((*compilation)->code_generator()->instructions().empty());
  // The mirror image of the fallback test: instructions in the generator and nothing in the
  // interim summary show that the interim stage did not run.
  EXPECT_THAT((*compilation)->interim_code_summary().programs, IsEmpty());
}

// A spill to the scratch area and the fetch back: the built code stage
// places the scratch block before the layers ask for it, and the model
// generates whole.
TEST_F(ModelCompilationTest, TheBuiltCodeStagePlacesTheScratchBlocks) {
  ModelBuilder builder;
  builder.mutable_model().set_name("spilled");
  // The layers form a chain, in to spill to fetch to out, each naming the one before it as its
  // input. The output region of 1 x 2 x 2 x 4 repeats the input's 2 x 2 x 4 with a batch of one,
  // since the data passes through unchanged.
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 2, 2, 4);
  korvex::testing::AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  builder.AddLayer(model::MakeSpillLayer("spill", model::DRAM, "in"));
  builder.AddLayer(model::MakeFetchLayer("fetch", model::DRAM, "spill"));
  model::LayerProto output =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"fetch"});
  korvex::testing::FillRegion(output.mutable_output()->mutable_output_region(),
                              1, 2, 2, 4);
  builder.AddLayer(output);
  const std::unique_ptr<LayerGraph> model = BuildLayerGraph(builder);
  auto compilation = ModelCompilation::Create(config_, options_, model.get());
  ASSERT_TRUE(compilation.ok()) << compilation.status();
  int32_t preemption_count = 0;
  (*compilation)->set_preemption_count(&preemption_count);
  ASSERT_TRUE((*compilation)->GenerateCode(nullptr).ok());
  EXPECT_TRUE((*compilation)->model_code_generated());
  // A total above zero shows that scratch space was really reserved; the flag alone would not tell
  // whether the spill had a place.
  EXPECT_GT((*compilation)->code_generator()->spill_memory_layout().total(), 0);
}

TEST_F(ModelCompilationTest, NullModelIsFatal) {
  // The empty pattern matches whatever is printed, so only the exit code of 1 is checked.
  EXPECT_EXIT(ModelCompilation(config_, options_, nullptr), ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex::backend
