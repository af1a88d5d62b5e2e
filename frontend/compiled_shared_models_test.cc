// The tensor-graph compiler over the layer graphs the front end makes of
// the real models beside the checkout: the memory planner, the policies
// and the solver allocators of the real compile, with the stand-in compute
// graphs of the compiler's tests and with the layers' own, tensor
// movements included.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/model_compilation_stages.h"
#include "config/default_compiler_options.h"
#include "executable/dma_hints.h"
#include "executable/executable_writer.h"
#include "executable/input_layer_records.h"
#include "executable/package_builder.h"
#include "executable/package_generated.h"
#include "executable/parameter_layout_decision.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/program_encoder.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/stages/lowering_stages.h"
#include "tiles/tensor_graph/allocation_consistency.h"
#include "tiles/tensor_graph/graph_validation.h"
#include "tiles/wide_memory/layer_layouts.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// The stem's one partition through the compiler with `stages`; with
// `transformed` as the compile takes it, after the model transformer.
absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> CompileShared(
    const std::string& stem, const tiles::TensorGraphStages& stages,
    bool transformed, std::unique_ptr<LayerGraph>* graph) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options;
  test_graphs::Translation translation;
  if (transformed) {
    options = DefaultCompilerOptionsForChip(config);
    translation = test_graphs::TranslateAll(
        bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
    KORVEX_CHECK(translation.graphs.size() == 1);
    const LayerGraph& partition = *translation.graphs[0];
    *graph = ModelTransformer(&config, options)
                 .Transform(partition, partition.model().name())
                 .value();
  } else {
    translation = test_graphs::TranslateAll(bytes);
    KORVEX_CHECK(translation.graphs.size() == 1);
    *graph = std::move(translation.graphs[0]);
  }
  model::PoolingPartialSumModes pooling_modes;
  absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state;
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    tiles::TensorGraphCompiler compiler(config, &options, &pooling_modes,
                                        stages);
    state = compiler.Run(**graph);
  }).join();
  return state;
}

TEST(CompiledSharedModelsTest, Int8ModelsCompileTheirTensorGraphs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem :
       {"kws_dscnn_int8", "hello_world_int8", "anomaly_fc_int8", "add_int8"}) {
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(
            stem,
            tiles::TensorGraphStages{tiles::testing::StandInLayerGraphs()},
            /*transformed=*/false, &graph);
    ASSERT_TRUE(state.ok()) << stem << ": " << state.status();
    EXPECT_EQ((*state)->layer_tile_infos().size(), graph->layers().size())
        << stem;
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);
  }
}

// The layers' own graphs of the transformed partitions (compute,
// redistribution and padding graphs) through the complete compiler as the
// real compile runs it: every graph lowered, valid, and its allocations
// consistent. (conv_int16 never gets here: the driver refuses it, its
// tensors not being 8-bit.)
TEST(CompiledSharedModelsTest, LayerComputeGraphsOfTheInt8Models) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const tiles::TensorGraphStages stages = backend::ModelTensorGraphStages();
  struct Expected {
    const char* stem;
    // Layers with a graph, and the nodes of all graphs.
    int graphs;
    int nodes;
  };
  // The planner spreads the five convolutions and four depthwise ones of
  // the keyword spotter over all 16 tiles, its fully connected layer and
  // the rescaling of its softmax over one, and the softmax's tensor
  // movement relays its input through wide memory (two moves); the anomaly
  // detector's ten fully connected layers lie over 1, 2 or 10 tiles. An
  // 8-bit add has no graph of its own.
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", 12, 9 * 16 + 2 + 2},
        Expected{"hello_world_int8", 3, 3}, Expected{"anomaly_fc_int8", 10, 27},
        Expected{"add_int8", 0, 0}}) {
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(e.stem, stages, /*transformed=*/true, &graph);
    ASSERT_TRUE(state.ok()) << e.stem << ": " << state.status();
    int graphs = 0, nodes = 0;
    for (const Layer* layer : graph->layers()) {
      for (const auto& layer_graph : (*state)->Record(*layer).graphs) {
        ++graphs;
        nodes += static_cast<int>(layer_graph->nodes().size());
        EXPECT_TRUE(layer_graph->lowered) << layer_graph->name();
        tiles::ValidateTensorGraph(*layer_graph);
        tiles::CheckAllocationConsistency(*layer_graph);
      }
    }
    EXPECT_EQ(graphs, e.graphs) << e.stem;
    EXPECT_EQ(nodes, e.nodes) << e.stem;
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);
  }
}

// The one tensor movement of each speech model: the softmax's input to its
// sum, 16-bit values on tile [0][0], relayed through wide memory from the
// input's buffer to the movement's own. The wide side moves all of it in
// one access of whole cells: 24 bytes (kws) or 8.
TEST(CompiledSharedModelsTest, MovementLayersOfTheSpeechModels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  struct Expected {
    const char* stem;
    const char* layer;
    int32_t elements;
    // Wide rows, bytes per access and in the last one.
    int32_t rows;
    int32_t access;
    int32_t last;
  };
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", "Identity.compute.reduce_sum.in0.movement",
                 12, 1, 24, 24},
        Expected{"micro_speech_int8",
                 "labels_softmax.compute.reduce_sum.in0.movement", 4, 1, 8,
                 8}}) {
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(e.stem, backend::ModelTensorGraphStages(),
                      /*transformed=*/true, &graph);
    ASSERT_TRUE(state.ok()) << e.stem << ": " << state.status();
    std::vector<const Layer*> movements;
    for (const Layer* layer : graph->layers()) {
      if (layer->kind() == layer_kind::kTensorMovement) {
        movements.push_back(layer);
      }
    }
    ASSERT_EQ(movements.size(), 1) << e.stem;
    const Layer& movement = *movements[0];
    EXPECT_EQ(movement.name(), e.layer);
    const tiles::ModelCompileState& compiled = **state;
    const auto& graphs = compiled.Record(movement).graphs;
    ASSERT_EQ(graphs.size(), 1) << e.stem;
    const tiles::TensorGraph& relay = *graphs[0];
    EXPECT_EQ(relay.name().substr(0, relay.name().rfind("::tg")),
              std::string(e.layer) + "::redistribute0::dest");
    EXPECT_TRUE(relay.lowered);
    ASSERT_EQ(relay.nodes().size(), 2) << e.stem;
    const tiles::TensorGraphMove& in = *relay.nodes()[0]->AsMove();
    const tiles::TensorGraphMove& out = *relay.nodes()[1]->AsMove();
    const tiles::TensorGraphObject& source = *in.inputs[0].object;
    const tiles::TensorGraphObject& wide = *in.outputs[0].object;
    const tiles::TensorGraphObject& target = *out.outputs[0].object;
    EXPECT_EQ(out.inputs[0].object, &wide);
    for (const tiles::TensorGraphObject* object : {&source, &wide, &target}) {
      EXPECT_EQ(object->location.tile, (tiles::TileCoord{0, 0}));
      EXPECT_EQ(object->element_size, 2);
      EXPECT_EQ(model::RangeSize(object->region.z), e.elements);
    }
    EXPECT_EQ(source.location.memory_type, tiles::kNarrowMemoryType);
    EXPECT_EQ(wide.location.memory_type, tiles::kWideMoveMemoryType);
    EXPECT_EQ(target.location.memory_type, tiles::kNarrowMemoryType);
    // From the input's output buffer to the movement's, through its relay.
    EXPECT_EQ(compiled.EntryById(*source.allocation_id).layer,
              movement.inputs().front());
    EXPECT_EQ(compiled.EntryById(*target.allocation_id).layer, &movement);
    EXPECT_EQ(compiled.WideEntryById(*wide.allocation_id).kind,
              WideMemoryBufferKind::kRelayBuffer);
    EXPECT_EQ(compiled.WideEntryById(*wide.allocation_id).layer, &movement);
    for (const tiles::TensorTraversalLoops* side :
         {&in.outputs[0].loops, &out.inputs[0].loops}) {
      EXPECT_EQ(side->At(0).Trip(), e.access) << e.stem;
      EXPECT_EQ(side->At(0).LastTrip(), e.last) << e.stem;
      EXPECT_EQ(side->At(1).step, 256) << e.stem;
      EXPECT_EQ(side->At(1).Trip(), e.rows) << e.stem;
    }
    // An identity relay needs no movement scratch.
    for (const auto& row : compiled.TileInfoOf(movement).rows) {
      for (const TileInfo& tile : row) {
        for (NarrowMemoryBufferKind kind :
             {NarrowMemoryBufferKind::kTensorMovementScratchEven,
              NarrowMemoryBufferKind::kTensorMovementScratchOdd,
              NarrowMemoryBufferKind::kRingScatterIntermediateEven,
              NarrowMemoryBufferKind::kRingScatterIntermediateOdd}) {
          EXPECT_EQ(tile.narrow_buffers.count(kind), 0) << e.stem;
        }
      }
    }
  }
}

// The executable side over the compile state of every int8 model: the
// parameter-layout decisions and the packed layouts' sizes, then an
// executable of a load-program, a sync-flag operation and an execute, with
// that many parameter bytes 4096-aligned, the model's input records and the
// program's DMA hints, written, verified and packed.
TEST(CompiledSharedModelsTest, ExecutablesOfTheInt8Models) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  isa::InstructionFactory factory(config);
  const std::vector<isa::InstructionProto> program = {
      *factory.Create(62), *factory.Create(26), *factory.Create(63)};
  for (const char* stem :
       {"kws_dscnn_int8", "hello_world_int8", "anomaly_fc_int8", "add_int8",
        "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    std::unique_ptr<LayerGraph> graph;
    absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
        CompileShared(stem, backend::ModelTensorGraphStages(),
                      /*transformed=*/true, &graph);
    ASSERT_TRUE(state.ok()) << state.status();
    tiles::AssignLayerLayouts([](const Layer&) { return false; }, **state);

    const executable::ParameterLayoutDecisions decisions =
        executable::DecideParameterLayout(config, *graph, **state);
    int64_t parameter_bytes = 0;
    int32_t layouts = 0;
    for (const Layer* layer : graph->layers()) {
      if (decisions.contains(layer)) {
        // 8-bit models decide only for layers on wider data.
        EXPECT_TRUE(Has16BitOrFloatData(*layer)) << layer->name();
      }
      const tiles::LayerCompileRecord& record = (*state)->Record(*layer);
      if (record.parameter_layout.has_value()) {
        parameter_bytes += record.parameter_layout->Size();
        EXPECT_LE(record.parameter_layout->NumRows(),
                  record.parameter_layout->Size());
        ++layouts;
      }
      if (record.thread_parameter_layouts.has_value()) {
        parameter_bytes += tiles::PackedParameterLayoutListSize(
            *record.thread_parameter_layouts);
        ++layouts;
      }
    }
    if (std::string(stem) != "add_int8") {
      EXPECT_GT(layouts, 0);
      EXPECT_GT(parameter_bytes, 0);
    }

    isa::ProgramEncoder encoder(config, options);
    ASSERT_TRUE(encoder.Encode(program).ok());
    executable::ExecutableContents contents;
    contents.name = graph->model().name();
    contents.serialized_model = "";
    contents.tile_group_count = executable::TileGroupCount(options);
    contents.chunks = executable::EncodedChunks(encoder);
    contents.parameters.assign(parameter_bytes, 0x5A);
    const std::vector<program::Chunk> chunks =
        executable::EncodedChunkInstructions(encoder);
    contents.dma_hints = executable::BuildDmaHints(chunks, config);
    const auto inputs =
        executable::MakeInputLayerRecords(*graph, config, options, nullptr);
    ASSERT_TRUE(inputs.ok()) << inputs.status();
    contents.input_layers = *inputs;
    contents.output_layers.emplace();
    contents.chip_name = config.chip_code_name();
    const std::string bytes = executable::WriteExecutable(contents);

    const executable::format::Executable& written =
        *executable::format::GetExecutable(bytes.data());
    ASSERT_EQ(written.parameters()->size(), parameter_bytes);
    EXPECT_EQ((reinterpret_cast<const char*>(written.parameters()->data()) -
               bytes.data()) %
                  executable::kParameterAlignment,
              0);
    EXPECT_EQ(written.instruction_bitstreams()->size(), 1u);
    EXPECT_TRUE(written.dma_hints()->fully_deterministic());
    EXPECT_EQ(written.input_layers()->size(), graph->InputLayers().size());

    executable::PackageBuilder package(options.min_runtime_version(), "");
    package.AddExecutable(bytes);
    ASSERT_TRUE(package.Finish().ok());
    const auto& root =
        *executable::format::GetPackage(package.package().data());
    const auto& list =
        *flatbuffers::GetRoot<executable::format::ExecutableList>(
            root.serialized_executables()->data());
    const flatbuffers::String& packed = *list.executables()->Get(0);
    EXPECT_EQ(packed.str(), bytes);
    EXPECT_EQ((packed.data() - package.package().data()) %
                  executable::kParameterAlignment,
              0);
  }
}

}  // namespace
}  // namespace korvex::frontend
