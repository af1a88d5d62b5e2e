// The reshape scheduler over the real compile: with compiler option 32 = 1
// memory planning gives every tile of a RESHAPE layer its staging buffer,
// and the layer's movements are generated into a program sequence of the
// model's code-generation context, through its sub-generators and with a
// full fence as the barrier, for the RESHAPE layers the transformer keeps
// in the real models beside the checkout and for a hand-built reshape that
// is a partition of its own. Every program verifies and encodes, the
// schedule replays, every output element's data arrives in a replay of the
// moves, and a second compile gives the same bytes. Whole models compiled
// so generate under the wait and ordering checkers, and a reshape whose
// movements cannot be planned stays on the CPU.

#include <string>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/reshape/reshape_movements.h"
#include "codegen/reshape/testing/data_replay.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;

// The program sequence of one RESHAPE layer.
struct ReshapePrograms {
  std::string layer;
  std::vector<codegen::Program> programs;
};

// Compiles every partition of the model with the scheduled reshape
// movements (option 32 = 1) and generates the movements of its RESHAPE
// layers, checking each as the file's comment says.
std::vector<ReshapePrograms> CompileReshapes(
    const std::string& bytes, codegen::ReshapeScheduleCache& cache) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
  std::vector<ReshapePrograms> reshapes;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(bytes, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = *one.compilation->compile_state();
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kReshape) continue;
      SCOPED_TRACE(layer->name());
      const LayerTileInfo& tiles = state.TileInfoOf(*layer);
      // The staging capacity in elements: option 33 is in bytes.
      const int32_t capacity = options.reshape_movement_setting() /
                               tiles.rows[0][0].output_buffer.element_bytes;
      EXPECT_TRUE(codegen::BeginProgram(context).ok());
      const absl::Status status = codegen::GenerateReshapeMovements(
          *layer, tiles, context.id_manager().columns(), capacity,
          [&] { return codegen::EmitFullFence(context, false); },
          context.current_program(), *context.narrow_to_narrow_code_generator(),
          *context.mesh_code_generator(), codegen::SolveReshapeBatch, cache);
      EXPECT_TRUE(status.ok()) << status;
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, context.programs());
      EXPECT_TRUE(encoded.ok()) << encoded;
      EXPECT_TRUE(
          codegen::testing::ReshapeDataArrives(*layer, tiles, capacity, cache));
      reshapes.push_back({layer->name(), context.programs()});
    }
  }
  return reshapes;
}

// Both compiles give the same programs.
void ExpectRepeatable(const std::vector<ReshapePrograms>& first,
                      const std::vector<ReshapePrograms>& second) {
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].layer, second[i].layer);
    ASSERT_EQ(first[i].programs.size(), second[i].programs.size());
    for (size_t p = 0; p < first[i].programs.size(); ++p) {
      const codegen::Program& a = first[i].programs[p];
      const codegen::Program& b = second[i].programs[p];
      ASSERT_EQ(a.size(), b.size()) << first[i].layer;
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].SerializeAsString(), b[k].SerializeAsString())
            << first[i].layer << ", instruction " << k;
      }
    }
  }
}

TEST(ReshapedSharedModelsTest, KeptReshapesAreScheduled) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int32_t reshapes = 0;
  for (const std::string stem : {"kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    codegen::ReshapeScheduleCache cache;
    const std::vector<ReshapePrograms> first = CompileReshapes(bytes, cache);
    const std::vector<ReshapePrograms> second = CompileReshapes(bytes, cache);
    ExpectRepeatable(first, second);
    reshapes += static_cast<int32_t>(first.size());
  }
  // The transformer keeps micro speech's three reshapes (into its
  // convolution, out of it, and into the classifier); keyword spotting
  // keeps none.
  EXPECT_EQ(reshapes, 3);
}

TEST(ReshapedSharedModelsTest, AHandBuiltReshapeIsScheduled) {
  test_graphs::Graph g;
  const int in = g.In({1, 4, 4, 8});
  const int shape = g.I32({2}, {1, 128}, "shape");
  const int out = g.Act({1, 128}, "flat");
  test_graphs::schema::ReshapeOptionsT reshape;
  reshape.new_shape = {1, 128};
  g.Op(test_graphs::BuiltinOperator::RESHAPE, {in, shape}, {out},
       test_graphs::Options(reshape));
  const std::string bytes = g.Build({out});
  codegen::ReshapeScheduleCache cache;
  const std::vector<ReshapePrograms> first = CompileReshapes(bytes, cache);
  ASSERT_EQ(first.size(), 1u);
  // Searched once; the second compile takes it from the cache.
  EXPECT_EQ(cache.size(), 1u);
  ExpectRepeatable(first, CompileReshapes(bytes, cache));
}

// in -> RELU -> RESHAPE -> RELU: the reshape between two computed layers
// stays a layer of its own.
std::string ReluReshapeRelu(const std::vector<int32_t>& in_shape,
                            const std::vector<int32_t>& out_shape) {
  test_graphs::Graph g;
  const int in = g.In(in_shape);
  const int a = g.Act(in_shape, "a");
  g.Op(test_graphs::BuiltinOperator::RELU, {in}, {a});
  const int shape =
      g.I32({static_cast<int32_t>(out_shape.size())}, out_shape, "shape");
  const int reshaped = g.Act(out_shape, "reshaped");
  test_graphs::schema::ReshapeOptionsT reshape;
  reshape.new_shape = out_shape;
  g.Op(test_graphs::BuiltinOperator::RESHAPE, {a, shape}, {reshaped},
       test_graphs::Options(reshape));
  const int out = g.Act(out_shape, "out");
  g.Op(test_graphs::BuiltinOperator::RELU, {reshaped}, {out});
  return g.Build({out});
}

// With option 32 = 1 every RESHAPE layer of the model is admitted and its
// whole model's code generates, encodes, releases every wait and orders
// its accesses. Returns, per partition with RESHAPE layers, their code.
std::vector<codegen::Program> GenerateWholeModels(const std::string& bytes,
                                                  int32_t& layers) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
  std::vector<codegen::Program> reshapes;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(bytes, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() == layer_kind::kReshape) ++layers;
    }
    const codegen::testing::RecordedModelCode recorded =
        codegen::testing::GenerateRecordedModelCode(config, context, *one.graph,
                                                    layer_kind::kReshape);
    if (!recorded.layer.empty()) reshapes.push_back(recorded.layer);
  }
  return reshapes;
}

// What the scheduled movements emit: mesh transfers between fences, and
// the full fence that closes the layer.
void ExpectScheduledMovements(const codegen::Program& code) {
  int32_t transfers = 0;
  for (const InstructionProto& instruction : code) {
    if (instruction.has_dma()) ++transfers;
  }
  EXPECT_GT(transfers, 0);
  ASSERT_FALSE(code.empty());
  EXPECT_TRUE(code.back().has_sync_flag_operation());
}

TEST(ReshapedSharedModelsTest, WholeModelsGenerateUnderTheCheckers) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int32_t layers = 0;
  std::vector<codegen::Program> reshapes;
  for (const std::string stem : {"kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    for (codegen::Program& code : GenerateWholeModels(
             ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
                 .value(),
             layers)) {
      reshapes.push_back(std::move(code));
    }
  }
  for (codegen::Program& code : GenerateWholeModels(
           ReluReshapeRelu({1, 4, 4, 8}, {1, 1, 1, 128}), layers)) {
    reshapes.push_back(std::move(code));
  }
  // Micro speech's three in one partition, and the hand-built one.
  EXPECT_EQ(layers, 4);
  ASSERT_EQ(reshapes.size(), 2u);
  for (const codegen::Program& code : reshapes) ExpectScheduledMovements(code);
}

// Reshapes whose movements cannot be planned leave their operator on the
// CPU and the compile goes on; one that can be is compiled.
TEST(ReshapedSharedModelsTest, UnplannableReshapesStayOnTheCpu) {
  constexpr int32_t kCustom = 32;
  constexpr int32_t kReshape = 22;
  constexpr int32_t kRelu = 19;
  struct Case {
    std::string name;
    std::vector<int32_t> in, out;
    int32_t setting;
    std::vector<int32_t> operators;
  };
  const std::vector<Case> cases = {
      {"planned", {1, 4, 4, 8}, {1, 128}, 1536, {kCustom}},
      // Staging of 8 bytes holds too little for the search to route.
      {"search gives up",
       {1, 8, 8, 16},
       {1, 1024},
       8,
       {kCustom, kReshape, kRelu}},
      // The schedule's stays on the tiles between outgrow the staging.
      {"stays overflow the staging",
       {1, 28, 20, 45},
       {1, 50, 56, 9},
       1536,
       {kCustom, kReshape, kRelu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileRequest request;
    request.set_chip_type(1);
    CompilerOptions& options = *request.mutable_compiler_options();
    options.set_min_runtime_version(13);
    options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
    options.set_reshape_movement_setting(c.setting);
    request.add_model_contents(ReluReshapeRelu(c.in, c.out));
    request.add_model_specs();
    CompileResponse response;
    RunDelegatedCompile(request, &response);
    ASSERT_EQ(response.status().code(), 1) << response.status().message();
    absl::StatusOr<LoadedModel> loaded =
        BuildInterpreterForModelCheck(response.compiled_models(0));
    ASSERT_TRUE(loaded.ok()) << loaded.status();
    std::vector<int32_t> operators;
    for (int index : loaded->interpreter->execution_plan()) {
      operators.push_back(loaded->interpreter->node_and_registration(index)
                              ->second.builtin_code);
    }
    EXPECT_EQ(operators, c.operators);
  }
}

}  // namespace
}  // namespace korvex::frontend
