/*
 * Exercises ModelTransformer mostly through the graph titles it logs, which show the phases that
 * ran and their order. The fixture supplies one chip configuration with its default options, and a
 * small model serves as input. Some tests run the standard phase table, while others swap phase
 * bodies for copies or failures to isolate the conditions and the error path. The last tests cover
 * settings derived from the context and the checks that end the process.
 */
#include "transform/model_transformer.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "transform/output_layers.h"
#include "transform/pass_runner.h"
#include "transform/testing/model_sketch.h"
#include "transform/testing/phase_log.h"

namespace korvex {
namespace {

using ::korvex::testing::LayerNames;
using ::korvex::testing::LoggedTitles;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

// "conv" feeds both "dw" and "add", so the model has a fork. Nothing reads "add", which makes it
// the model's output.
std::unique_ptr<LayerGraph> SmallModel() {
  return ModelSketch("small")
      .Input("in", 8, 8, 4)
      .Convolution("conv", "in", 8, 3)
      .Depthwise("dw", "conv")
      .Vector("add", model::VectorLayerParameters::ADD, {"conv", "dw"})
      .Build();
}

class ModelTransformerTest : public ::testing::Test {
 protected:
  ChipConfig chip_ = LoadChipConfig(kFirstGenerationChipKind);
  // Must stay below `chip_`: members are initialized in declaration order, and this one reads the
  // chip.
  CompilerOptions options_ = DefaultCompilerOptionsForChip(chip_);
};

TEST_F(ModelTransformerTest, LogsThePhasesThatRanInOrder) {
  auto graph = SmallModel();
  ModelTransformer transformer(&chip_, options_);
  std::unique_ptr<LayerGraph> result;
  const std::vector<std::string> titles =
      LoggedTitles([&] { result = *transformer.Transform(*graph, "small"); });
  EXPECT_EQ(titles, korvex::testing::SingleGroupTitlesWithoutLoops());
  EXPECT_EQ(result->stamps().count(kTransformedStamp), 1u);
  // The stamp goes on the result alone, so the source graph could be transformed again.
  EXPECT_THAT(graph->stamps(), IsEmpty());
  // The model output became an OUTPUT layer.
  EXPECT_EQ(result->LayerByName("add").kind(), layer_kind::kOutput);
}

TEST_F(ModelTransformerTest, SecondTransformIsRefusedSilently) {
  auto graph = SmallModel();
  ModelTransformer transformer(&chip_, options_);
  std::unique_ptr<LayerGraph> once = *transformer.Transform(*graph, "small");
  absl::StatusOr<std::unique_ptr<LayerGraph>> twice;
  // The stamp is tested before the first graph is logged, so even the "Before model transformer:"
  // title is absent.
  EXPECT_THAT(LoggedTitles([&] { twice = transformer.Transform(*once, "s"); }),
              IsEmpty());
  EXPECT_EQ(twice.status(),
            absl::InternalError("ModelTransformer called more than once"));
}

// Every phase wired to a copy, so that the conditions alone decide.
std::vector<TransformerPhase> AllPhasesCopying() {
  std::vector<TransformerPhase> phases = StandardTransformerPhases();
  for (TransformerPhase& phase : phases) {
    // Only the body is replaced; titles and `runs_when` stay as the standard table has them. Since
    // each phase now has a body, none is skipped for lacking one.
    phase.run = [](PhaseContext&, const LayerGraph& graph)
        -> absl::StatusOr<std::unique_ptr<LayerGraph>> {
      return CopyLayerGraph(graph);
    };
  }
  return phases;
}

// `numbers` count from 1, so number 1 is phases[0]. The leading title is the one logged before the
// phase loop, whatever phases run.
std::vector<std::string> Titles(const std::vector<TransformerPhase>& phases,
                                const std::vector<int>& numbers) {
  std::vector<std::string> titles = {"Before model transformer:"};
  for (int number : numbers) titles.push_back(phases[number - 1].title);
  return titles;
}

TEST_F(ModelTransformerTest, ConditionsSkipPhasesAndTheirLogLines) {
  auto graph = SmallModel();
  const std::vector<TransformerPhase> phases = AllPhasesCopying();
  // Defaults: one tile group, no loops, flexible partitioner off.
  ModelTransformer plain(&chip_, options_, phases);
  // Phases 2, 7 and 16 are missing because their conditions are false here.
  EXPECT_THAT(
      LoggedTitles([&] { ASSERT_TRUE(plain.Transform(*graph, "s").ok()); }),
      ElementsAreArray(
          Titles(phases, {1, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15})));

  CompilerOptions grouped = options_;
  // The column groups keep their default, so the expected count of 2 comes from the rows alone.
  // Together with the flexible partitioner this admits phases 2 and 16, while 7 stays out.
  grouped.mutable_parallelism()->set_row_groups(2);
  grouped.set_use_flexible_partitioner(true);
  ModelTransformer flexible(&chip_, grouped, phases);
  EXPECT_EQ(flexible.tile_group_count(), 2);
  EXPECT_THAT(
      LoggedTitles([&] { ASSERT_TRUE(flexible.Transform(*graph, "s").ok()); }),
      ElementsAreArray(Titles(
          phases, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16})));
}

TEST_F(ModelTransformerTest, FailingPhaseEndsTheSequenceWithItsStatus) {
  auto graph = SmallModel();
  const std::vector<std::string> before = LayerNames(*graph);
  std::vector<TransformerPhase> phases = StandardTransformerPhases();
  bool later_ran = false;
  // Index 10 is the eleventh phase. Its title is kept, and that is where the stage name checked
  // below comes from.
  phases[10].run =
      [](PhaseContext&,
         const LayerGraph&) -> absl::StatusOr<std::unique_ptr<LayerGraph>> {
    return absl::UnimplementedError("movement refused");
  };
  // The flag is captured by reference, so it must outlive the Transform call.
  phases[11].run = [&](PhaseContext&, const LayerGraph& graph)
      -> absl::StatusOr<std::unique_ptr<LayerGraph>> {
    later_ran = true;
    return CopyLayerGraph(graph);
  };
  ModelTransformer transformer(&chip_, options_, phases);
  absl::StatusOr<std::unique_ptr<LayerGraph>> result;
  const std::vector<std::string> titles =
      LoggedTitles([&] { result = transformer.Transform(*graph, "small"); });
  EXPECT_EQ(result.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(result.status().message(), "movement refused");
  // The failure names the phase it came from.
  EXPECT_EQ(ErrorStageOf(result.status()), "tensor movement generation");
  EXPECT_FALSE(later_ran);
  // A phase is logged only after it succeeds, so the last title belongs to the last phase that
  // finished, not to the one that failed.
  EXPECT_EQ(titles.back(), "After activation padding postpass:");
  EXPECT_EQ(LayerNames(*graph), before);
  EXPECT_THAT(graph->stamps(), IsEmpty());
}

TEST_F(ModelTransformerTest, PhaseSettingsFromChipAndOptions) {
  PhaseContext context;
  context.config = &chip_;
  context.options = &options_;
  EXPECT_EQ(FullyConnectedSpatialLimit(context), 0);
  CompilerOptions flexible = options_;
  flexible.set_use_flexible_partitioner(true);
  // The context holds a pointer, so changing it switches the options for the next call; `flexible`
  // has to outlive that use.
  context.options = &flexible;
  // 4 x 64 / (4 x 1) x 1 with the embedded chip.
  EXPECT_EQ(FullyConnectedSpatialLimit(context), 64);
  EXPECT_EQ(EmulateTranspose(context),
            !chip_.tile_config().narrow_to_narrow_variant());
  EXPECT_EQ(NativePredicatedScale(context),
            chip_.tile_config().tensor_op_option_165());
}

// Inherits the base constructors, so it is built from a graph like any pass, but its Run fails on
// every graph.
class RefusingPass : public TransformationPass {
 public:
  using TransformationPass::TransformationPass;
  absl::Status Run() override { return absl::InternalError("refused"); }
};

TEST_F(ModelTransformerTest, BrokenContractsAreFatal) {
  auto graph = SmallModel();
  RefusingPass refusing(*graph);
  // EXPECT_EXIT runs the statement in a child process, so the fatal exit does not end the test
  // program. The empty pattern accepts any error output; only exit code 1 is checked.
  EXPECT_EXIT(RunPassOrDie(refusing), ExitedWithCode(1), "");
  TransformationPass plain(*graph);
  EXPECT_EQ(LayerNames(*RunPassOrDie(plain)), LayerNames(*graph));
  // The null is caught in the initializer list, before the constructor body reads the tile
  // configuration.
  EXPECT_EXIT(ModelTransformer(nullptr, options_), ExitedWithCode(1), "");
  CompilerOptions three_rows = options_;
  // Three does not divide this chip's tile rows, whereas the two row groups used in an earlier
  // test do.
  three_rows.mutable_parallelism()->set_row_groups(3);
  EXPECT_EXIT(ModelTransformer(&chip_, three_rows), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
