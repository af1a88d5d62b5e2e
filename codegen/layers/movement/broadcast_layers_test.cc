#include "codegen/layers/movement/broadcast_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/testing/model_maker.h"

namespace korvex::codegen {
namespace {

using model::VectorLayerParameters;
using testing::ContextFixture;

struct Refusal {
  std::string name;
  // The input's batch and y, the broadcast's dimensions and output batch.
  int32_t input_batch;
  int32_t input_y;
  std::vector<model::DimensionKind> dimensions;
  int32_t output_batch;
  // The consumer: a VECTOR of `op`, or an IDENTITY when unset.
  std::optional<VectorLayerParameters::VectorOperation> op;
  absl::StatusCode code;
  std::string message;
};

std::unique_ptr<LayerGraph> BroadcastInto(const Refusal& c) {
  const model::TensorTypeProto tensor =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  ::korvex::testing::ModelMaker maker;
  maker.Input("in", c.input_y, 1, 1, c.input_batch)
      .Input("other", c.input_y, 1, 4, c.output_batch)
      .Add(model::MakeBroadcastLayer("b", c.dimensions, c.output_batch,
                                     c.input_y, 1, 4, "in"));
  if (c.op.has_value()) {
    const std::vector<std::string> inputs = {"b", "other"};
    maker.Add(model::MakeVectorLayerForActivationKind("v", tensor, *c.op,
                                                      model::NONE, inputs));
  } else {
    maker.Add(model::MakeIdentityLayer("v", "b"));
  }
  return maker.Build();
}

TEST(BroadcastLayersTest, RefusalsComeBeforeAnyMovement) {
  const std::vector<Refusal> cases = {
      {"batch",
       1,
       1,
       {model::kBroadcastBatch, model::kBroadcastZ},
       2,
       VectorLayerParameters::ADD,
       absl::StatusCode::kUnimplemented,
       "Batch broadcast is not supported yet."},
      {"consumer",
       1,
       1,
       {model::kBroadcastZ},
       1,
       std::nullopt,
       absl::StatusCode::kFailedPrecondition,
       "Broadcast layer can only have vector layer as consuming layers."},
      {"z of 3D into a minimum",
       1,
       2,
       {model::kBroadcastZ},
       1,
       VectorLayerParameters::MINIMUM,
       absl::StatusCode::kUnimplemented,
       "Z-broadcast of 3D tensors is supported only when the consuming layer "
       "is vector add, subtract, or multiply"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LayerGraph> graph = BroadcastInto(c);
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    AppendEmptyProgram(f.context());
    const absl::Status status = GenerateBroadcastCode(
        f.context(), *graph->FindLayer("b"), LayerTileInfo());
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_TRUE(f->current_program().empty());
  }
}

}  // namespace
}  // namespace korvex::codegen
