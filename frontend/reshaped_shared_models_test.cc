// The reshape scheduler over the real compile: with compiler option 32 = 1
// memory planning gives every tile of a RESHAPE layer its staging buffer,
// and the layer's movements are generated over its tile records through the
// model's sub-generators as the factories build them, for the RESHAPE
// layers the transformer keeps in the real models beside the checkout and
// for a hand-built reshape that is a partition of its own. Every program
// verifies and encodes, the schedule replays, every output element's data
// arrives in a replay of the moves, and a second compile gives the same
// bytes.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "codegen/movement/sub_generator_factories.h"
#include "codegen/reshape/reshape_movements.h"
#include "codegen/reshape/testing/data_replay.h"
#include "config/default_compiler_options.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/memory_geometry.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;

// The program of one RESHAPE layer.
struct ReshapeProgram {
  std::string layer;
  std::vector<InstructionProto> program;
};

// The options of the command line, with the scheduled reshape movements.
CompilerOptions ScheduledReshapes(const ChipConfig& config) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
  return options;
}

// Whether every instruction verifies and encodes, once numbered.
::testing::AssertionResult Encodes(const ChipConfig& config,
                                   std::vector<InstructionProto> program) {
  std::vector<InstructionProto>* programs[] = {&program};
  emit::NumberTileInstructions(config, false, programs);
  isa::InstructionEncoder encoder(config);
  for (size_t i = 0; i < program.size(); ++i) {
    const absl::Status status = encoder.EncodeAndPad(program[i]);
    if (!status.ok()) {
      return ::testing::AssertionFailure()
             << "instruction " << i << " (" << program[i].name()
             << "): " << status;
    }
  }
  return ::testing::AssertionSuccess();
}

// Compiles every partition of the model and generates the movements of
// its RESHAPE layers, checking each as the file's comment says.
std::vector<ReshapeProgram> CompileReshapes(
    const std::string& bytes, codegen::ReshapeScheduleCache& cache) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = ScheduledReshapes(config);
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<ReshapeProgram> reshapes;
  for (const auto& partition : translation.graphs) {
    std::unique_ptr<LayerGraph> graph =
        ModelTransformer(&config, options)
            .Transform(*partition, partition->model().name())
            .value();
    // A fresh thread numbers the graphs from 0.
    std::thread([&] {
      const std::unique_ptr<backend::ModelCompilation> compilation =
          backend::ModelCompilation::Create(config, options, graph.get())
              .value();
      const tiles::ModelCompileState& state = *compilation->compile_state();
      const emit::SpillMemoryLayout spill =
          backend::LayOutSpillMemory(state, options).value();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kReshape) continue;
        SCOPED_TRACE(layer->name());
        // The model's services and sub-generators, as model code
        // generation builds them.
        const codegen::CodeGenerationConfig generation(config, options);
        const Parallelism parallelism(generation.config,
                                      generation.options.parallelism());
        const isa::IdManager ids(generation.config);
        const emit::InstructionEmitter emitter(&generation.config,
                                               &generation.options);
        tiles::SyncFlags sync_flags(&generation.config,
                                    &generation.config.interconnect(),
                                    &parallelism, &ids);
        emit::RegisterAllocator registers(generation.config);
        emit::ScalarMemoryAllocator scalar_memory(generation.config);
        const tiles::MemoryGeometry geometry(generation.config);
        emit::VirtualChannelManager channels(&generation.config,
                                             &generation.options, &parallelism,
                                             &emitter, &sync_flags, &ids);
        emit::ParameterStreamInfo streams;
        codegen::SubGeneratorServices services;
        services.base = {&generation, &parallelism, &emitter, &sync_flags,
                         &ids};
        services.register_allocator = &registers;
        services.scalar_memory_allocator = &scalar_memory;
        services.memory_geometry = &geometry;
        services.vc_manager = &channels;
        services.spill = &spill;
        services.parameter_stream_info = &streams;
        const codegen::SubGenerators set =
            codegen::BuildSubGenerators(services);

        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        const int32_t capacity = options.reshape_movement_setting() /
                                 tiles.rows[0][0].output_buffer.element_bytes;
        ReshapeProgram& reshape = reshapes.emplace_back();
        reshape.layer = layer->name();
        const absl::Status status = codegen::GenerateReshapeMovements(
            *layer, tiles, ids.columns(), capacity,
            [&] {
              return set.tile_code_generator->WaitSyncFlags(
                  "barrier", nullptr, 0, 0, 0, reshape.program);
            },
            reshape.program, *set.narrow_to_narrow_code_generator,
            *set.mesh_code_generator, codegen::SolveReshapeBatch, cache);
        ASSERT_TRUE(status.ok()) << status;
        EXPECT_TRUE(Encodes(config, reshape.program));
        EXPECT_TRUE(codegen::testing::ReshapeDataArrives(*layer, tiles,
                                                         capacity, cache));
      }
    }).join();
  }
  return reshapes;
}

// Both compiles give the same programs.
void ExpectRepeatable(const std::vector<ReshapeProgram>& first,
                      const std::vector<ReshapeProgram>& second) {
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].layer, second[i].layer);
    ASSERT_EQ(first[i].program.size(), second[i].program.size());
    for (size_t k = 0; k < first[i].program.size(); ++k) {
      EXPECT_EQ(first[i].program[k].SerializeAsString(),
                second[i].program[k].SerializeAsString())
          << first[i].layer << ", instruction " << k;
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
    const std::vector<ReshapeProgram> first = CompileReshapes(bytes, cache);
    const std::vector<ReshapeProgram> second = CompileReshapes(bytes, cache);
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
  const std::vector<ReshapeProgram> first = CompileReshapes(bytes, cache);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(cache.size(), 1u);
  ExpectRepeatable(first, CompileReshapes(bytes, cache));
}

}  // namespace
}  // namespace korvex::frontend
