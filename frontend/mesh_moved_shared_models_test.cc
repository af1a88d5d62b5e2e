// The real models beside the checkout through the back end on a copy of the
// embedded chip with virtual channels (interconnect option 70): the
// factory builds the mesh movement generator, and every input and output
// layer's movement runs over the compile state as far as it is built. A
// road that runs keeps the modelled sync flags equal to a replay of its
// instructions, which verify and encode; a road that stops names its
// layer.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/multi_infeed_input.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "config/default_compiler_options.h"
#include "emit/instruction_list.h"
#include "executable/tensor_layout.h"
#include "frontend/compiled_partitions.h"
#include "frontend/streamed_parameter_channels.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_verifier.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/build/model_builder.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_layout.h"
#include "model/testing/layer_protos.h"
#include "program/sync_effects.h"
#include "program/testing/ordering_expectations.h"
#include "program/traversal_rows.h"
#include "program/wait_checker.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;
using test_graphs::CompileSharedPartitions;

// With the narrow-to-narrow DMA copies (tile option 116) and the per-tile
// flags 19 and 20 the mesh movements pace staged copies and
// double-buffered outputs by. The copies run on pipeline 10, the one those
// flags count for: an eleventh pipeline, so that a full fence drains it.
ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

// The flags after the program's sync effects.
tiles::SyncFlags Replay(const isa::IdManager& ids, tiles::SyncFlags flags,
                        const std::vector<InstructionProto>& program) {
  for (const InstructionProto& instruction : program) {
    switch (instruction.kind_case()) {
      case InstructionProto::kTensorOperation:
      case InstructionProto::kDma:
      case InstructionProto::kSyncWatcher:
      case InstructionProto::kInfeed:
      case InstructionProto::kOutfeed:
      case InstructionProto::kSyncFlagOperation:
      case InstructionProto::kGlobalSyncToken:
        program::ApplyInstructionSyncEffects(instruction, ids, flags);
        break;
      default:
        break;
    }
  }
  return flags;
}

::testing::AssertionResult Encodes(const ChipConfig& chip,
                                   std::vector<InstructionProto> program) {
  std::vector<InstructionProto>* programs[] = {&program};
  emit::NumberTileInstructions(chip, false, programs);
  isa::InstructionEncoder encoder(chip);
  for (const InstructionProto& instruction : program) {
    const absl::Status status = encoder.EncodeAndPad(instruction);
    if (!status.ok()) {
      return ::testing::AssertionFailure()
             << instruction.name() << ": " << status;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FlagsAgree(const tiles::SyncFlags& model,
                                      const tiles::SyncFlags& replay) {
  const tiles::TileCounterTable& a = model.tile_counters();
  const tiles::TileCounterTable& b = replay.tile_counters();
  for (int32_t flag = 0; flag < a.kinds(); ++flag) {
    // The narrow-to-narrow copies' own signals (flag 20) are the copy
    // generator's, which models none for its plain copies.
    if (flag == 20) continue;
    for (int32_t row = 0; row < a.rows(); ++row) {
      for (int32_t column = 0; column < a.columns(); ++column) {
        if (a.At(flag, row, column, 0) != b.At(flag, row, column, 0)) {
          return ::testing::AssertionFailure()
                 << "flag " << flag << " of Tile[" << row << "][" << column
                 << "]: model " << a.At(flag, row, column, 0) << ", replay "
                 << b.At(flag, row, column, 0);
        }
      }
    }
  }
  for (size_t c = 0; c < model.global_counters().size(); ++c) {
    if (model.global_counters()[c] != replay.global_counters()[c]) {
      return ::testing::AssertionFailure()
             << "global counter " << c << ": model "
             << model.global_counters()[c] << ", replay "
             << replay.global_counters()[c];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(MeshMovedSharedModelsTest, InputsAndOutputsOverTheCompileState) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = MeshChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  int32_t ran = 0;
  std::vector<std::string> stopped;
  for (const std::string file : {"hello_world_int8.tflite", "add_int8.tflite",
                                 "kws_dscnn_int8.tflite"}) {
    for (const test_graphs::CompiledPartition& compiled :
         CompileSharedPartitions(file, chip, options)) {
      codegen::ModelCodeGenerator& context =
          *compiled.compilation->code_generator();
      auto* mesh = dynamic_cast<codegen::MeshTensorMovementCodeGenerator*>(
          context.tensor_movement_code_generator());
      ASSERT_NE(mesh, nullptr) << file;
      const tiles::ModelCompileState& state =
          *compiled.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        const bool input = layer->kind() == layer_kind::kInput;
        const bool output = layer->kind() == layer_kind::kOutput;
        if (!input && !output) continue;
        SCOPED_TRACE(file + " " + layer->name());
        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        const emit::RegisterPair host = {
            context.register_allocator().AllocateScalar(),
            context.register_allocator().AllocateScalar()};
        const emit::RecordView pieces = [](const TileInfo& tile) {
          return tile.EffectiveOutputBuffer();
        };
        const tiles::SyncFlags before = context.sync_flags();
        std::vector<InstructionProto> program;
        absl::Status status;
        if (input) {
          emit::HostTensorRecord record;
          record.name = layer->name();
          record.box = model::RegionBoundingBox(layer->output_region());
          record.element_bytes = executable::BytesPerElement(
              layer->layer_proto().output_type().data_type());
          record.address = host;
          absl::StatusOr<tiles::SyncFlagDelta> delta =
              mesh->EmitHostToNarrowSlices(layer->name(), tiles, 0, record,
                                           pieces, {}, program);
          if (delta.ok()) context.sync_flags().Apply(*delta);
          status = delta.status();
        } else {
          absl::StatusOr<tiles::SyncFlagDelta> delta =
              mesh->EmitGroupNarrowToHost(layer->name(), tiles, 0, pieces, host,
                                          false, program);
          if (delta.ok()) context.sync_flags().Apply(*delta);
          status = delta.status();
        }
        context.register_allocator().FreeScalar(host[0]);
        context.register_allocator().FreeScalar(host[1]);
        if (!status.ok()) {
          // Where the road stops, the status names the layer.
          EXPECT_THAT(std::string(status.message()),
                      ::testing::StartsWith(layer->name() + ": "));
          stopped.push_back(file + " " + std::string(status.message()));
          continue;
        }
        ++ran;
        EXPECT_TRUE(FlagsAgree(context.sync_flags(),
                               Replay(context.id_manager(), before, program)));
        EXPECT_TRUE(Encodes(chip, program));
      }
    }
  }
  for (const std::string& line : stopped)
    std::printf("stops: %s\n", line.c_str());
  std::printf("roads run: %d\n", ran);
  // Every input enters through the tiles' host-input buffers and every
  // output leaves through the group road (add's from its output double
  // buffer).
  EXPECT_EQ(ran, 7);
  EXPECT_TRUE(stopped.empty());
}

// The inputs of the real models through the input generator's direct road:
// a clearing fence, then one program per thread that starts from that
// thread's host address and hands the input to the host-to-narrow road,
// then the fence and relocation that close every input road. Nothing of
// the scalar-memory road runs (no counter reset, no sync tokens), every
// wait of what is emitted is met and every instruction encodes.
TEST(MeshMovedSharedModelsTest, InputLayersTakeTheDirectRoad) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = MeshChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  int32_t inputs = 0;
  for (const std::string file : {"hello_world_int8.tflite", "add_int8.tflite",
                                 "kws_dscnn_int8.tflite"}) {
    for (const test_graphs::CompiledPartition& compiled :
         CompileSharedPartitions(file, chip, options)) {
      codegen::ModelCodeGenerator& context =
          *compiled.compilation->code_generator();
      const tiles::ModelCompileState& state =
          *compiled.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kInput) continue;
        SCOPED_TRACE(file + " " + layer->name());
        ++inputs;
        EXPECT_TRUE(codegen::InputCodeCovers(context, *layer));
        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        // The host addresses the programs' set-up would load, one pair per
        // thread.
        std::vector<emit::RegisterPair>& hosts =
            context.input_registers()[layer->InputTensorName()];
        for (int32_t t = 0; t < context.parallelism().group_count(); ++t) {
          hosts.push_back({context.register_allocator().AllocateScalar(),
                           context.register_allocator().AllocateScalar()});
        }
        context.programs().emplace_back();
        const size_t first_program = context.programs().size() - 1;
        const tiles::SyncFlags before = context.sync_flags();
        ASSERT_TRUE(codegen::GenerateInputCode(context, *layer, tiles).ok());

        const std::vector<std::vector<InstructionProto>> emitted(
            context.programs().begin() + first_program,
            context.programs().end());
        const int32_t threads = context.parallelism().group_count();
        ASSERT_EQ(emitted.size(), static_cast<size_t>(1 + threads));
        ASSERT_FALSE(emitted[0].empty());
        // Each thread's program reads the input from that thread's host
        // address on.
        const model::DenseRegion shape =
            model::RegionFromProto(layer->layer_proto().input().shape());
        int64_t bytes = executable::BytesPerElement(
            layer->layer_proto().output_type().data_type());
        for (int d = 0; d < 4; ++d) bytes *= model::RangeSize(shape.range(d));
        for (int32_t t = 0; t < threads; ++t) {
          isa::testing::ScalarCoreInterpreter core;
          const uint32_t base = 0x10000u * (t + 1);
          core.scalar(hosts[t][0]) = 0;
          core.scalar(hosts[t][1]) = base;
          ASSERT_TRUE(core.Run(emitted[1 + t]).ok());
          int64_t moved = 0;
          for (const auto& dma : core.issued_descriptors()) {
            EXPECT_EQ(dma.kind, 1u);
            EXPECT_GE(dma.address_low, base);
            moved += dma.length;
          }
          EXPECT_GE(moved, bytes);
        }
        EXPECT_TRUE(emitted[0][0].has_sync_flag_operation())
            << emitted[0][0].DebugString();
        for (const std::vector<InstructionProto>& program : emitted) {
          for (const InstructionProto& instruction : program) {
            if (!instruction.has_global_sync_token()) continue;
            for (bool reset :
                 instruction.global_sync_token().counter_reset_mask()) {
              EXPECT_FALSE(reset) << instruction.name();
            }
          }
          EXPECT_TRUE(Encodes(chip, program));
        }
        for (const program::UnsatisfiedWait& wait :
             program::FindUnsatisfiedWaits(emitted, context.id_manager(),
                                           before)) {
          ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
        }
        program::testing::ExpectAccessesOrdered(emitted, chip, &before);
      }
    }
  }
  EXPECT_GE(inputs, 3);
}

// A batched input whose one-batch rows (3 x 4 int8 bytes) miss the host
// word (128 bits) on a chip of variant 7 with two infeed pipelines: after
// the clearing fence a token lets the earlier infeeds drain, then the host
// DMA and the infeed graph's moves take the tensor to the tiles, each move
// marked as the one instruction of its kind, every wait met, and a barrier
// closes the road. Admission asks for the buffers the graph needs.
TEST(MeshMovedSharedModelsTest, MisalignedBatchesTakeTheMultiInfeedRoad) {
  ChipConfig chip = MeshChip();
  chip.set_chip_variant(CHIP_VARIANT_7);
  chip.mutable_interconnect()->set_data_width_bits(128);
  chip.mutable_scalar_core()->set_infeed_pipeline_count(2);
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  using korvex::testing::AddQuantization;
  using korvex::testing::FillRegion;
  using korvex::testing::MakeInputLayer;
  using korvex::testing::MakeLayer;
  ModelBuilder builder;
  builder.mutable_model().set_name("batched");
  model::LayerProto input = MakeInputLayer("in", 1, 3, 4);
  FillRegion(input.mutable_input()->mutable_shape(), 2, 1, 3, 4);
  FillRegion(input.mutable_input()->mutable_padded_shape(), 2, 1, 3, 4);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  model::LayerProto output = MakeLayer("out", layer_kind::kOutput, {"in"});
  FillRegion(output.mutable_output()->mutable_output_region(), 2, 1, 3, 4);
  builder.AddLayer(output);
  const std::unique_ptr<LayerGraph> graph = BuildLayerGraph(builder);
  const test_graphs::CompiledPartition compiled =
      test_graphs::CompileLayerGraph(*graph, chip, options);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const tiles::ModelCompileState& state =
      *compiled.compilation->compile_state();
  const Layer* layer = nullptr;
  for (const Layer* candidate : state.layers()) {
    if (candidate->kind() == layer_kind::kInput) layer = candidate;
  }
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(codegen::InputCodeCovers(context, *layer));
  // Without the host-input buffer the graph would need, the input is not
  // taken.
  LayerTileInfo bare = state.TileInfoOf(*layer);
  for (std::vector<TileInfo>& row : bare.rows) {
    for (TileInfo& tile : row) {
      tile.narrow_buffers.erase(NarrowMemoryBufferKind::kHostInputDoubleBuffer);
    }
  }
  EXPECT_FALSE(codegen::MultiInfeedInputCovers(context, *layer, bare));
  context.input_registers()[layer->InputTensorName()].push_back(
      {context.register_allocator().AllocateScalar(),
       context.register_allocator().AllocateScalar()});
  // The channels a program's set-up lays out.
  context.programs().emplace_back();
  ASSERT_TRUE(
      context.vc_manager().ResetChannels(context.current_program()).ok());
  const size_t start = context.current_program().size();
  const tiles::SyncFlags before = context.sync_flags();
  const absl::Status status =
      codegen::GenerateInputCode(context, *layer, state.TileInfoOf(*layer));
  ASSERT_TRUE(status.ok()) << status;
  const std::vector<InstructionProto> program(
      context.current_program().begin() + start,
      context.current_program().end());
  ASSERT_GE(program.size(), 3u);
  // The clearing fence, then the token on the infeed pipelines.
  EXPECT_TRUE(program[0].has_sync_flag_operation());
  ASSERT_TRUE(program[1].has_global_sync_token());
  const isa::GlobalSyncTokenProto& token = program[1].global_sync_token();
  for (int bit = 0; bit < token.mode_mask_size(); ++bit) {
    EXPECT_EQ(token.mode_mask(bit), bit == 2) << bit;
  }
  // The graph's moves, each marked as the one instruction of its kind.
  int32_t moves = 0;
  for (const InstructionProto& instruction : program) {
    if (!instruction.has_id()) continue;
    EXPECT_EQ(instruction.id().kind(), 1) << instruction.name();
    ++moves;
  }
  EXPECT_GE(moves, 3);
  // One host DMA of the whole tensor from the input's host address.
  const emit::RegisterPair host =
      context.input_registers()[layer->InputTensorName()][0];
  isa::testing::ScalarCoreInterpreter core;
  core.scalar(host[0]) = 0;
  core.scalar(host[1]) = 0x10000;
  ASSERT_TRUE(core.Run(program).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  const auto& dma = core.issued_descriptors()[0];
  EXPECT_EQ(dma.address_high, 0u);
  EXPECT_EQ(dma.address_low, 0x10000u);
  EXPECT_EQ(dma.length, 2u * 12u);
  // The barrier closes the road.
  EXPECT_TRUE(program.back().has_global_sync_token());
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits({program}, context.id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({program}, chip, &before);
  EXPECT_TRUE(Encodes(chip, program));
}

// The fully connected models build whole on the chip, their packages
// packed: every instruction of the main program verifies, no wait of it is
// left without its advance, every read comes after the write it needs, and
// the tiles' receives into wide memory take just the lines the parameter
// infeeds give them (hello_world's rows are a quarter of a line wide).
TEST(MeshMovedSharedModelsTest, FullyConnectedModelsBuildWhole) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = MeshChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  for (const std::string file :
       {"hello_world_int8.tflite", "anomaly_fc_int8.tflite",
        "micro_speech_int8.tflite", "anomaly_fc_float_io.tflite"}) {
    SCOPED_TRACE(file);
    const test_graphs::Translation translation = test_graphs::TranslateAll(
        ReadWholeFile(korvex::testing::SharedDir() + "/models/" + file).value(),
        test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
    ASSERT_EQ(translation.graphs.size(), 1u);
    const LayerGraph& partition = *translation.graphs.front();
    const std::unique_ptr<LayerGraph> model =
        ModelTransformer(&chip, options)
            .Transform(partition, partition.model().name())
            .value();
    backend::ExecutableBuilder builder(chip, model.get(), options);
    const absl::Status built = builder.Build(nullptr).status();
    ASSERT_TRUE(built.ok()) << built;
    const isa::InstructionVerifier verifier(chip);
    const std::vector<InstructionProto>& program =
        builder.ProgramInstructions();
    for (const InstructionProto& instruction : program) {
      const absl::Status verified = verifier.Verify(instruction);
      EXPECT_TRUE(verified.ok()) << instruction.name() << ": " << verified;
    }
    codegen::ModelCodeGenerator& context =
        *builder.mutable_compilation()->code_generator();
    const tiles::SyncFlags start(&chip, &chip.interconnect(),
                                 &context.parallelism(), &context.id_manager());
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {program}, context.id_manager(), start)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    EXPECT_THAT(test_graphs::ParameterLineMismatches(chip, program),
                ::testing::IsEmpty());
    for (const program::OrderingFinding& finding :
         program::FindUnorderedAccesses({program}, chip, &start)) {
      ADD_FAILURE() << program::OrderingFindingText(finding);
    }
    EXPECT_FALSE(backend::PackModelExecutables(builder).empty());
  }
}

}  // namespace
}  // namespace korvex::frontend
