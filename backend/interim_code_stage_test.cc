/*
 * Checks how failures of the code stage are reported, first for single graphs and then through the
 * builder. The fixture makes one-node graphs without a tile and hands them to
 * ComputeNodeInstructions, whose error codes show which step refused them. The last test swaps in
 * a failing code stage and looks at what the builder returns.
 */
#include "backend/interim_code_stage.h"

#include <memory>

#include "absl/status/status.h"
#include "backend/executable_builder.h"
#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "loops/sync/parallelism.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::backend {
namespace {

using ::testing::StartsWith;
using tiles::testing::Boxed;
using tiles::testing::NarrowAt;

class InterimCodeStageTest : public ::testing::Test {
 protected:
  InterimCodeStageTest()
      : parallelism_(config_, options_.parallelism()),
        ids_(config_),
        flags_(&config_, &config_.interconnect(), &parallelism_, &ids_) {}

  // A graph of one compute node of `kind` reading an input into an output.
  std::unique_ptr<tiles::TensorGraph> OneNode(int32_t kind) {
    auto graph = std::make_unique<tiles::TensorGraph>("in");
    tiles::TensorGraphObject* input =
        graph->AddObject(1, Boxed(1, 1, 1, 16), NarrowAt(0, 1), 0);
    tiles::TensorGraphObject* output =
        graph->AddObject(1, Boxed(1, 1, 1, 16), NarrowAt(0, 1, 64), 1);
    tiles::TensorGraphCompute* node = graph->AddCompute(kind, false, false);
    node->inputs[0].object = input;
    node->inputs[0].loops.AddLoop("z", 0, 16, 1, true);
    node->outputs[0].object = output;
    // Stepping by 4 up to 16 takes four passes, the same number as the main loop's 0 to 4.
    node->outputs[0].loops.AddLoop("z", 0, 16, 4, true);
    node->main_loops.AddLoop("z", 0, 4, 1, false);
    node->main_loops.At(0).SetIntAttribute(tiles::kZOutBlockSlot);
    return graph;
  }

  // Members are initialised in declaration order. The configuration and options must stay first,
  // since the emitter, parallelism, ids and flags are built from them.
  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options_;
  const emit::InstructionEmitter emitter_{&config_, &options_};
  const Parallelism parallelism_;
  const isa::IdManager ids_;
  const tiles::SyncFlags flags_;
  const std::unique_ptr<LayerGraph> model_ =
      ::korvex::testing::PassThroughModel("m");
};

TEST_F(InterimCodeStageTest, FailuresStartWithTheLayersName) {
  const Layer& layer = *model_->layers().front();
  // This node has no tile either, yet the expected code is unimplemented and not internal: the
  // refusal comes from building the operation, ahead of the tile check.
  const std::unique_ptr<tiles::TensorGraph> vector = OneNode(10);
  const absl::Status refused =
      ComputeNodeInstructions(emitter_, flags_, layer, *vector).status();
  EXPECT_EQ(refused.code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(
      refused.message(),
      StartsWith(absl::StrCat(layer.name(), ": ", vector->name(), "::tcomp")));

  // This kind gets past the building step, so the missing tile is what fails.
  const std::unique_ptr<tiles::TensorGraph> unplaced = OneNode(1);
  const absl::Status status =
      ComputeNodeInstructions(emitter_, flags_, layer, *unplaced).status();
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(), StartsWith(layer.name() + ": "));
}

TEST_F(InterimCodeStageTest, BuildRunsTheCodeStageAndReturnsItsFailure) {
  ModelCompilationStages stages = BuiltModelCompilationStages();
  // Only the code slot is replaced; the other stages stay as built and have to succeed before this
  // one is reached.
  stages.generate_model_code = [](ModelCompilation&,
                                  const executable::ParameterCachingInfo*) {
    return absl::InternalError("layer: no code");
  };
  ExecutableBuilder builder(config_, model_.get(), options_, stages);
  // The whole text is compared, so the builder may not add a prefix.
  EXPECT_EQ(builder.Build(nullptr).status().message(), "layer: no code");
}

}  // namespace
}  // namespace korvex::backend
