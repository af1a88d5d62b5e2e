// Hand-built int8 models of convolutions between an input and an output,
// through the real compile and model code generation on the embedded chip:
// every layer has a generator, the programs complete, verify and encode,
// and no wait of them waits for an advance that never comes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/convolution_models.h"

namespace korvex::frontend {
namespace {

using Shape = tflite::testing::ConvolutionShape;
using tflite::testing::ConvolutionModel;

bool IsConvolution(LayerType kind) {
  return kind == layer_kind::kConvolution ||
         kind == layer_kind::kDepthwiseConvolution;
}

// The generated kinds; a layer of the model their generators do not cover
// yet gets a stand-in that closes it with a full fence (its kind goes to
// `stood_in`). The convolutions must be covered.
codegen::LayerGeneratorTable TableFor(
    const codegen::ModelCodeGenerator& context,
    std::vector<LayerType>& stood_in) {
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  for (const Layer* layer : context.compile_target().layers()) {
    if (codegen::HasLayerGenerator(table, context, *layer)) continue;
    EXPECT_FALSE(IsConvolution(layer->kind())) << layer->name();
    stood_in.push_back(layer->kind());
    table.Add(
        codegen::GeneratorKind(context, *layer),
        [](codegen::ModelCodeGenerator& c, const Layer&, const LayerTileInfo&) {
          return codegen::EmitFullFence(c, false);
        });
  }
  return table;
}

// What the generators of the two convolution kinds emitted, by kind.
using EmittedByKind = std::map<LayerType, codegen::Program>;

// The model's code through model code generation; fails the test when a
// layer has no generator or the generation fails. The instructions the
// convolution generators emitted go to `emitted` when given, and the kinds
// that had to be stood in for to `stood_in`.
codegen::Program GenerateModel(const std::string& model,
                               EmittedByKind* emitted = nullptr,
                               std::vector<LayerType>* stood_in = nullptr) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.size() != 1) return {};
  codegen::ModelCodeGenerator& context =
      *partitions[0].compilation->code_generator();
  std::vector<LayerType> stand_ins;
  codegen::LayerGeneratorTable table = TableFor(context, stand_ins);
  if (stood_in != nullptr) *stood_in = stand_ins;
  for (const LayerType kind :
       {layer_kind::kConvolution, layer_kind::kDepthwiseConvolution}) {
    if (emitted == nullptr) break;
    codegen::testing::RecordLayerCode(table, kind, &(*emitted)[kind]);
  }
  return codegen::testing::GenerateCheckedModelCode(
      config, context, *partitions[0].graph, table);
}

// A 3x3 convolution of a 16x16x8 image into 16 channels, and the first
// layers of the keyword-spotting model (a 10x4 convolution of stride 2 over
// a 49x10 single-channel image into 64 channels): each generates, encodes
// and repeats; every tensor operation of the convolution waits for its
// parameters (counter 14, the parameter channel of a layer without caching
// entry) and for its scale and bias loads (counter 12), whose loads are
// merged over their tiles and wait for the parameters too.
TEST(GeneratedConvolutionModelsTest, ConvolutionsGenerateEncodeAndRepeat) {
  for (const Shape& shape :
       {Shape{16, 16, 8, 3, 3, 1, 16}, Shape{49, 10, 1, 10, 4, 2, 64}}) {
    SCOPED_TRACE(::testing::Message() << shape.y << "x" << shape.x << "x"
                                      << shape.z << " -> " << shape.out_z);
    const std::string model = ConvolutionModel(shape, false);
    EmittedByKind emitted;
    const codegen::Program first = GenerateModel(model, &emitted);
    codegen::Program operations;
    for (const isa::InstructionProto& instruction :
         emitted[layer_kind::kConvolution]) {
      if (instruction.has_tensor_operation()) operations.push_back(instruction);
    }
    const codegen::Program second = GenerateModel(model);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].SerializeAsString(), second[i].SerializeAsString())
          << "instruction " << i;
    }
    int loads = 0;
    for (const isa::InstructionProto& instruction : first) {
      if (instruction.has_dma() &&
          instruction.dma().narrow_wide().wide_to_narrow_option()) {
        ++loads;
      }
    }
    // The convolution's scale and bias loads wait for their parameters
    // (counter 14) too.
    int convolution_loads = 0;
    for (const isa::InstructionProto& instruction :
         emitted[layer_kind::kConvolution]) {
      if (!instruction.has_dma() ||
          !instruction.dma().narrow_wide().wide_to_narrow_option()) {
        continue;
      }
      ++convolution_loads;
      std::set<int> flags;
      for (const isa::SyncFlagConfigProto& sync :
           instruction.dma().read_sync_flags()) {
        if (sync.enabled() && sync.flag().has_tile_flag()) {
          flags.insert(sync.flag().tile_flag());
        }
      }
      EXPECT_EQ(flags.count(14), 1u) << ::testing::PrintToString(flags);
    }
    EXPECT_GE(convolution_loads, 1);
    for (const isa::InstructionProto& instruction : operations) {
      std::set<int> flags;
      for (const isa::SyncFlagConfigProto& sync :
           instruction.tensor_operation().sync_flags()) {
        if (sync.flag().has_tile_flag()) flags.insert(sync.flag().tile_flag());
      }
      EXPECT_TRUE(flags.count(14) == 1 && flags.count(12) == 1)
          << ::testing::PrintToString(flags);
    }
    EXPECT_FALSE(operations.empty());
    EXPECT_GE(loads, 1);
  }
}

// The flags a tensor operation waits on.
std::set<int> TileFlagsWaitedOn(const isa::InstructionProto& instruction) {
  std::set<int> flags;
  for (const isa::SyncFlagConfigProto& sync :
       instruction.tensor_operation().sync_flags()) {
    if (sync.flag().has_tile_flag()) flags.insert(sync.flag().tile_flag());
  }
  return flags;
}

// INPUT -> CONV_2D -> DEPTHWISE_CONV_2D 3x3 -> OUTPUT, small and in the
// keyword model's shape (64 channels: the depthwise parameters come in 16
// sync blocks into a buffer planned for all of them in each half). Every
// layer has its generator, the programs encode, pass the wait checker and
// repeat; the depthwise tensor operations wait for their parameters and
// scale/bias loads, and read the two slots of their parameter buffer
// where the ring receive fills them.
TEST(GeneratedConvolutionModelsTest, DepthwiseAfterConvolutionGeneratesWhole) {
  // An image of eight channels cuts its windows with the activation
  // slicing; no layer needs a stand-in.
  const struct {
    Shape shape;
    std::vector<LayerType> stood_in;
  } cases[] = {{{16, 16, 8, 3, 3, 1, 16}, {}}, {{49, 10, 1, 10, 4, 2, 64}, {}}};
  for (const auto& [shape, expected_stand_ins] : cases) {
    SCOPED_TRACE(::testing::Message() << shape.y << "x" << shape.x << "x"
                                      << shape.z << " -> " << shape.out_z);
    const std::string model =
        ConvolutionModel(shape, true, /*depthwise_bias=*/true);
    EmittedByKind emitted;
    std::vector<LayerType> stood_in;
    const codegen::Program first = GenerateModel(model, &emitted, &stood_in);
    EXPECT_EQ(stood_in, expected_stand_ins);
    const codegen::Program second = GenerateModel(model);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].SerializeAsString(), second[i].SerializeAsString())
          << "instruction " << i;
    }
    // The ring receive alternates between the halves of each tile's
    // parameter buffer (its offset in rows); each tensor operation
    // alternates its parameter read by the same distance, in the cell
    // words it addresses wide memory by.
    const int32_t words_per_row = isa::testing::FirstGenerationChip()
                                      .tile_config()
                                      .wide_memory_bytes_per_cell();
    std::vector<int64_t> receive_halves;
    int operations = 0;
    for (const isa::InstructionProto& instruction :
         emitted[layer_kind::kDepthwiseConvolution]) {
      if (instruction.has_dma() && instruction.dma().dma_opcode() == 2) {
        receive_halves.push_back(
            int64_t{instruction.dma().write().offset_magnitude()} *
            words_per_row);
      }
      if (!instruction.has_tensor_operation()) continue;
      ++operations;
      const std::set<int> flags = TileFlagsWaitedOn(instruction);
      EXPECT_TRUE(flags.count(14) == 1 && flags.count(12) == 1)
          << ::testing::PrintToString(flags);
      ASSERT_EQ(receive_halves.size(), 1u);
      EXPECT_GT(receive_halves[0], 0);
      EXPECT_EQ(instruction.tensor_operation()
                    .wide_memory_read_for_parameters()
                    .offset_magnitude(),
                receive_halves[0]);
    }
    EXPECT_GT(operations, 0);
  }
}

// A model's one partition compiled on the embedded chip, with its layer of
// the given kind (null when it has none).
struct CompiledLayer {
  std::vector<test_graphs::CompiledPartition> partitions;
  codegen::ModelCodeGenerator* context = nullptr;
  tiles::ModelCompileState* state = nullptr;
  const Layer* layer = nullptr;
};

CompiledLayer CompileLayer(const std::string& model, LayerType kind) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompiledLayer compiled;
  compiled.partitions = test_graphs::CompilePartitions(
      model, config, DefaultCompilerOptionsForChip(config));
  if (compiled.partitions.size() != 1) return compiled;
  compiled.context = compiled.partitions[0].compilation->code_generator();
  compiled.state = compiled.partitions[0].compilation->compile_state();
  for (const Layer* layer : compiled.state->layers()) {
    if (layer->kind() == kind) compiled.layer = layer;
  }
  return compiled;
}

// The keyword front's depthwise layer streams its 16 blocks of 4 channels
// through a double buffer whose halves hold one sync block each, and every
// compute alternates its parameter read between the halves.
TEST(GeneratedConvolutionModelsTest, DepthwiseHalvesHoldOneSyncBlock) {
  const CompiledLayer compiled =
      CompileLayer(ConvolutionModel(Shape{49, 10, 1, 10, 4, 2, 64}, true),
                   layer_kind::kDepthwiseConvolution);
  ASSERT_NE(compiled.layer, nullptr);
  EXPECT_TRUE(codegen::CoversConvolution(*compiled.context, *compiled.layer));
  const tiles::LayerCompileRecord& record =
      compiled.state->Record(*compiled.layer);
  const model::TensorMemoryBuffer& buffer =
      compiled.state->TileInfoOf(*compiled.layer)
          .rows[0][0]
          .wide_buffers.at(WideMemoryBufferKind::kParameter)
          .front();
  EXPECT_TRUE(buffer.IsDoubleBuffered());
  EXPECT_EQ(
      buffer.RequiredRows(),
      2 * model::RangeSize(record.parameter_layout->z_out_block.row_region.y));
  for (const auto& node : record.graphs.front()->nodes()) {
    if (!node->IsCompute()) continue;
    EXPECT_TRUE(node->inputs[tiles::kComputeParamSlot]
                    .loops.FindLoopWithAttribute(tiles::kDoubleSlot)
                    .has_value());
  }
  codegen::ModelCodeGenerator& context = *compiled.context;
  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  ASSERT_TRUE(
      codegen::MakeParameterRegion(context, context.parameter_region()).ok());
  const int32_t before = context.sync_flags().tile_counters().At(1, 0, 0, 0);
  ASSERT_TRUE(
      codegen::GenerateConvolutionCode(
          context, *compiled.layer, compiled.state->TileInfoOf(*compiled.layer))
          .ok());
  // With two slots the ring's receive may run one block ahead of the
  // operations: it waits for counter 1 one below its current value.
  std::vector<int32_t> ring_waits;
  for (const codegen::Program& program : context.programs()) {
    for (const isa::InstructionProto& instruction : program) {
      if (!instruction.has_dma() ||
          !absl::EndsWith(instruction.name(), "::RingToWide")) {
        continue;
      }
      for (const isa::SyncFlagConfigProto& sync :
           instruction.dma().write_sync_flags()) {
        if (sync.enabled() && sync.flag().has_tile_flag() &&
            sync.flag().tile_flag() == 1) {
          ring_waits.push_back(sync.initial_value());
        }
      }
    }
  }
  const int32_t one_below = static_cast<int32_t>(
      static_cast<uint32_t>(before - 1) & context.sync_flags().tile_mask());
  EXPECT_EQ(ring_waits, std::vector<int32_t>{one_below});
}

// A layer marked for block-wise refill from the host that loads its
// parameters once takes the whole-block infeed; its parameters still
// arrive: the layer's DMA and the scalar core's stream of its rows.
TEST(GeneratedConvolutionModelsTest, ARefillMarkOffTheZInRoadKeepsTheDma) {
  const CompiledLayer compiled =
      CompileLayer(ConvolutionModel(Shape{16, 16, 8, 3, 3, 1, 16}, false),
                   layer_kind::kConvolution);
  ASSERT_NE(compiled.layer, nullptr);
  codegen::ModelCodeGenerator& context = *compiled.context;
  tiles::ModelCompileState& state = *compiled.state;
  const Layer* convolution = compiled.layer;
  tiles::ZInTilingInfo decision;
  decision.zin_dim = 8;
  decision.loading_count = 1;
  decision.restream_from_host = true;
  state.SetZInTiling(*convolution, decision);
  ASSERT_TRUE(codegen::CoversConvolution(context, *convolution));
  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  ASSERT_TRUE(
      codegen::MakeParameterRegion(context, context.parameter_region()).ok());
  ASSERT_TRUE(codegen::GenerateConvolutionCode(context, *convolution,
                                               state.TileInfoOf(*convolution))
                  .ok());
  int streams = 0;
  for (const codegen::Program& program : context.programs()) {
    for (const isa::InstructionProto& instruction : program) {
      streams += instruction.has_sync_watcher();
    }
  }
  EXPECT_EQ(streams, 1);
}

// The bits of a fence's mask.
uint32_t MaskBits(const google::protobuf::RepeatedField<bool>& bits) {
  uint32_t mask = 0;
  for (int i = 0; i < bits.size(); ++i) mask |= uint32_t{bits[i]} << i;
  return mask;
}

// A second tensor graph (here a twin of the first, from a second compile)
// runs behind a fence on pipelines 4 and 5 that waits for no flag and
// clears the fence modes, and adds its moves only: the layer's tensor
// operations are the first graph's.
TEST(GeneratedConvolutionModelsTest, SecondGraphAddsMovesBehindAPipelineFence) {
  const std::string model =
      ConvolutionModel(Shape{16, 16, 8, 3, 3, 1, 16}, false);
  CompiledLayer compiled = CompileLayer(model, layer_kind::kConvolution);
  CompiledLayer twin = CompileLayer(model, layer_kind::kConvolution);
  ASSERT_NE(compiled.layer, nullptr);
  ASSERT_NE(twin.layer, nullptr);
  codegen::ModelCodeGenerator& context = *compiled.context;
  tiles::ModelCompileState& state = *compiled.state;
  const Layer& convolution = *compiled.layer;
  ASSERT_EQ(state.Record(convolution).graphs.size(), 1u);
  state.AddLayerGraph(convolution,
                      std::move(twin.state->Record(*twin.layer).graphs[0]));
  ASSERT_TRUE(codegen::CoversConvolution(context, convolution));
  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  ASSERT_TRUE(
      codegen::MakeParameterRegion(context, context.parameter_region()).ok());
  const size_t start = context.current_program().size();
  const absl::Status status = codegen::GenerateConvolutionCode(
      context, convolution, state.TileInfoOf(convolution));
  ASSERT_TRUE(status.ok()) << status;
  std::optional<size_t> pipeline_fence;
  int operations_after = 0;
  const codegen::Program& program = context.current_program();
  for (size_t i = start; i < program.size(); ++i) {
    if (pipeline_fence.has_value()) {
      operations_after += program[i].has_tensor_operation();
    }
    if (!program[i].has_sync_flag_operation()) continue;
    const isa::SyncFlagOperationProto& fence = program[i].sync_flag_operation();
    EXPECT_NE(MaskBits(fence.flag_mask()), 48u) << "instruction " << i;
    if (MaskBits(fence.pipeline_mask()) == 48 &&
        MaskBits(fence.flag_mask()) == 0) {
      EXPECT_FALSE(pipeline_fence.has_value()) << "instruction " << i;
      pipeline_fence = i;
      EXPECT_EQ(fence.fence_mode_a(), isa::RANGE2_0);
      EXPECT_EQ(fence.fence_mode_b(), isa::RANGE2_0);
    }
  }
  EXPECT_TRUE(pipeline_fence.has_value());
  EXPECT_EQ(operations_after, 0);
}

// A convolution whose compile state holds more than two tensor graphs is a
// broken compile.
TEST(GeneratedConvolutionModelsTest, ThreeTensorGraphsAreFatal) {
  const CompiledLayer compiled =
      CompileLayer(ConvolutionModel(Shape{49, 10, 1, 10, 4, 2, 64}, false),
                   layer_kind::kConvolution);
  ASSERT_NE(compiled.layer, nullptr);
  codegen::ModelCodeGenerator& context = *compiled.context;
  tiles::ModelCompileState& state = *compiled.state;
  const Layer* convolution = compiled.layer;
  ASSERT_EQ(state.Record(*convolution).graphs.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    state.AddLayerGraph(*convolution,
                        std::make_unique<tiles::TensorGraph>("extra"));
  }
  context.programs().emplace_back();
  EXPECT_EXIT(codegen::GenerateConvolutionCode(context, *convolution,
                                               state.TileInfoOf(*convolution))
                  .IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::frontend
