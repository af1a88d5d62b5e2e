// The fully connected layers of the shared integer models in the real
// compile: their input reaches every tile that computes a piece of the
// output. What is emitted verifies and encodes, releases every wait it
// carries, and two compiles give the same instructions.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/fully_connected/fully_connected_code.h"
#include "codegen/layers/fully_connected/fully_connected_input.h"
#include "codegen/layers/fully_connected/fully_connected_input_broadcast.h"
#include "codegen/layers/fully_connected/fully_connected_tile_code.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "executable/layer_parameter_writer.h"
#include "frontend/compiled_partitions.h"
#include "frontend/streamed_parameter_channels.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/build/per_channel_parameters.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/typed_array.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

// Every wait of `program` is met from `start`, and the ordering checker
// finds nothing in it.
void ExpectWaitsMetAndOrdered(const codegen::ModelCodeGenerator& context,
                              const codegen::Program& program,
                              const tiles::SyncFlags& start) {
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits({program}, context.id_manager(), start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({program}, context.config(), &start);
}

// Calls `visit` on every fully connected layer of the model's partitions,
// compiled for the embedded chip up to their prepared regions, each in a
// fresh program of its own; then encodes the partition's programs unless
// `encode` is off.
using LayerVisit =
    std::function<void(codegen::ModelCodeGenerator&, const Layer&)>;
void ForEachFullyConnected(
    const std::string& file, const LayerVisit& visit, bool encode = true,
    const ChipConfig& config = isa::testing::FirstGenerationChip()) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kFullyConnected) continue;
      SCOPED_TRACE(file + " " + layer->name());
      codegen::AppendEmptyProgram(context);
      visit(context, *layer);
    }
    if (!encode) continue;
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
  }
}

std::string Serialised(const codegen::Program& program) {
  std::string bytes;
  for (const isa::InstructionProto& instruction : program) {
    bytes += instruction.SerializeAsString();
  }
  return bytes;
}

// Per fully connected layer, the receiving tiles' count and its program
// serialised.
std::vector<std::string> BroadcastInputs(const std::string& file,
                                         std::vector<int32_t>& receivers) {
  std::vector<std::string> programs;
  ForEachFullyConnected(
      file, [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
        const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
        const codegen::FullyConnectedInputPlan plan =
            codegen::PlanFullyConnectedInput(context, layer, tiles);
        EXPECT_EQ(plan.road, codegen::FullyConnectedInputRoad::kBroadcast);
        const tiles::SyncFlags before = context.sync_flags();
        const absl::Status status = codegen::BroadcastFullyConnectedInput(
            context, layer, tiles, plan.source);
        EXPECT_TRUE(status.ok()) << status;
        const codegen::Program& program = context.current_program();
        int32_t received = 0;
        for (const isa::InstructionProto& instruction : program) {
          if (instruction.name() != "::RingToWide") continue;
          for (bool enabled : instruction.tile_enables()) received += enabled;
        }
        receivers.push_back(received);
        ExpectWaitsMetAndOrdered(context, program, before);
        programs.push_back(Serialised(program));
      });
  return programs;
}

TEST(FullyConnectedSharedModelsTest, InputsReachEveryComputingTile) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  struct Case {
    const char* file;
    // Per fully connected layer, the tiles receiving its input.
    std::vector<int32_t> receivers;
  };
  for (const Case& c : std::vector<Case>{
           // One tile computes each layer: nothing moves.
           {"hello_world_int8.tflite", {0, 0, 0}},
           // Every tile computing a piece but the one holding the input.
           {"anomaly_fc_int8.tflite", {1, 1, 1, 1, 0, 1, 1, 1, 1, 9}},
       }) {
    std::vector<int32_t> receivers;
    std::vector<int32_t> again;
    const std::vector<std::string> first = BroadcastInputs(c.file, receivers);
    EXPECT_EQ(BroadcastInputs(c.file, again), first) << c.file;
    EXPECT_EQ(receivers, c.receivers) << c.file;
  }
}

// The generator recorded the layer's weight images, one per z-out block of
// its layout, and they pack into exactly the bytes the layout counts.
void ExpectWeightsLaidOut(const codegen::ModelCodeGenerator& context,
                          const Layer& layer) {
  const auto found = context.relayout_plans().find(&layer);
  ASSERT_NE(found, context.relayout_plans().end());
  ASSERT_EQ(found->second.size(), 1u);
  const tiles::PackedParameterLayout& layout =
      *context.compile_target().Record(layer).parameter_layout;
  EXPECT_EQ(found->second.front().size(), layout.NumZOutBlocks());
  std::vector<uint8_t> bytes;
  executable::LayerParameterWriter(context.config())
      .WritePackedParameters(executable::ChannelValuesOf(layer), layout,
                             found->second.front(), bytes);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), layout.Size());
}

// Per fully connected layer, its programs serialised; every layer must be
// covered.
std::vector<std::string> GenerateFullyConnected(const std::string& file) {
  std::vector<std::string> programs;
  ForEachFullyConnected(
      file,
      [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
        EXPECT_TRUE(codegen::CoversFullyConnected(context, layer));
        const tiles::SyncFlags before = context.sync_flags();
        const absl::Status status = codegen::GenerateFullyConnectedCode(
            context, layer, context.compile_target().TileInfoOf(layer));
        EXPECT_TRUE(status.ok()) << status;
        ExpectWeightsLaidOut(context, layer);
        const codegen::Program& program = context.current_program();
        ExpectWaitsMetAndOrdered(context, program, before);
        const absl::Status encoded = codegen::testing::EncodePrograms(
            isa::testing::FirstGenerationChip(), {program});
        EXPECT_TRUE(encoded.ok()) << encoded;
        programs.push_back(Serialised(program));
      },
      /*encode=*/false);
  return programs;
}

// Fully connected layers on a chip with virtual channels: the movement
// generator moves every tile's input piece into the merged input of each
// tile computing a piece of the output, and each such tile receives its
// streamed parameters into wide memory on channels bound to it alone,
// those the scalar core's infeed of its rows sends on. Every access is
// ordered: a tile's own piece lands in its merged input after its send
// read it.
TEST(FullyConnectedSharedModelsTest, MeshLayersStreamInputAndParameters) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = codegen::testing::MeshChip();
  int32_t moved_inputs = 0;
  for (const char* file :
       {"hello_world_int8.tflite", "anomaly_fc_int8.tflite"}) {
    ForEachFullyConnected(
        file,
        [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
          ASSERT_TRUE(codegen::CoversFullyConnected(context, layer));
          const LayerTileInfo& tiles =
              context.compile_target().TileInfoOf(layer);
          const tiles::SyncFlags before = context.sync_flags();
          const absl::Status status =
              codegen::GenerateFullyConnectedCode(context, layer, tiles);
          ASSERT_TRUE(status.ok()) << status;
          const codegen::Program& program = context.current_program();
          ExpectWaitsMetAndOrdered(context, program, before);
          const absl::Status encoded =
              codegen::testing::EncodePrograms(chip, {program});
          EXPECT_TRUE(encoded.ok()) << encoded;
          ExpectWeightsLaidOut(context, layer);

          const int32_t count = context.tile_count();
          const int32_t columns = static_cast<int32_t>(tiles.rows[0].size());
          std::set<int32_t> computing;
          for (const auto& row : tiles.rows) {
            for (const TileInfo& tile : row) {
              if (codegen::HoldsData(tile.output_buffer)) {
                computing.insert(tile.y * columns + tile.x);
              }
            }
          }
          EXPECT_TRUE(test_graphs::EachComputingTileTakesItsOwnInfeed(
              program, computing, count));
          for (const isa::InstructionProto& instruction : program) {
            if (!absl::EndsWith(instruction.name(), "::RingToNarrow")) continue;
            // An input piece lands in each consumer's merged input.
            const uint32_t row = instruction.dma().write().base_address();
            for (const int32_t id : test_graphs::EnabledTileIds(
                     instruction.tile_enables(), count)) {
              const model::MemoryBuffer merged =
                  codegen::FullyConnectedInputDestination(
                      context, layer, tiles, {id / columns, id % columns});
              // The other sources of a single target take the broadcast's
              // dummy move.
              if (!codegen::HoldsData(merged)) continue;
              EXPECT_GE(row, static_cast<uint32_t>(merged.StartRow()));
              EXPECT_LT(row, static_cast<uint32_t>(merged.StartRow() +
                                                   merged.RequiredRows()));
            }
            ++moved_inputs;
          }
        },
        /*encode=*/false, chip);
  }
  // The inputs of anomaly_fc's wider layers lie on several tiles.
  EXPECT_GT(moved_inputs, 0);
}

bool AllPipelinesBut17And18(const isa::SyncFlagOperationProto& fence) {
  for (int bit = 0; bit < fence.flag_mask_size(); ++bit) {
    if (fence.flag_mask(bit) != (bit != 17 && bit != 18)) return false;
  }
  return fence.flag_mask_size() > 18;
}

// Every fully connected layer, on chips with and without the tile mesh,
// opens with a token that resets nothing and a full fence, and closes with
// a full fence, the relocation, a full fence that also waits for its
// units, and a token over every tile. On the mesh the moved input is
// fenced before the tile code reads it.
TEST(FullyConnectedSharedModelsTest, LayersOpenAndCloseWithTheirFences) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const ChipConfig& chip :
       {isa::testing::FirstGenerationChip(), codegen::testing::MeshChip()}) {
    int32_t layers = 0;
    ForEachFullyConnected(
        "anomaly_fc_int8.tflite",
        [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
          ASSERT_TRUE(
              codegen::GenerateFullyConnectedCode(
                  context, layer, context.compile_target().TileInfoOf(layer))
                  .ok());
          const codegen::Program& program = context.current_program();
          ASSERT_GE(program.size(), 5u);
          const int32_t tiles = context.tile_count();
          const isa::GlobalSyncTokenProto& open =
              program[0].global_sync_token();
          EXPECT_TRUE(program[0].has_global_sync_token());
          EXPECT_THAT(open.counter_reset_mask(), ::testing::Each(false));
          EXPECT_THAT(open.tile_mask_a(), ::testing::Each(false));
          EXPECT_TRUE(AllPipelinesBut17And18(program[1].sync_flag_operation()));
          EXPECT_FALSE(program[1].sync_flag_operation().fence_bit_a());

          const isa::InstructionProto& last = program.back();
          ASSERT_TRUE(last.has_global_sync_token());
          for (int32_t id = 0; id < tiles; ++id) {
            EXPECT_TRUE(last.global_sync_token().tile_mask_a(id)) << id;
            EXPECT_TRUE(last.global_sync_token().tile_mask_b(id)) << id;
          }
          EXPECT_EQ(last.global_sync_token().auxiliary_value(), 1u);
          const isa::SyncFlagOperationProto& closing =
              program[program.size() - 2].sync_flag_operation();
          EXPECT_TRUE(AllPipelinesBut17And18(closing));
          EXPECT_TRUE(closing.fence_bit_a());
          if (chip.interconnect().mesh_enabled()) {
            // The input movement closes with a fence of its own; the tile
            // code's fences follow before its parameter receives.
            size_t last_move = 0;
            size_t first_receive = program.size();
            for (size_t i = 0; i < program.size(); ++i) {
              const std::string& name = program[i].name();
              if (name == "::RingToNarrow" || name == "::NarrowToRing") {
                last_move = i;
              }
              if (name == "::RingToWide" && first_receive == program.size()) {
                first_receive = i;
              }
            }
            ASSERT_LT(last_move, first_receive);
            int32_t fences = 0;
            for (size_t i = last_move + 1; i < first_receive; ++i) {
              ASSERT_TRUE(program[i].has_sync_flag_operation()) << i;
              EXPECT_THAT(program[i].sync_flag_operation().flag_mask(),
                          ::testing::Each(false));
              ++fences;
            }
            EXPECT_GE(fences, 2);
          }
          ++layers;
        },
        /*encode=*/false, chip);
    EXPECT_GT(layers, 0);
  }
}

TEST(FullyConnectedSharedModelsTest, LayersGenerateEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"hello_world_int8.tflite", "anomaly_fc_int8.tflite"}) {
    const std::vector<std::string> first = GenerateFullyConnected(file);
    EXPECT_FALSE(first.empty()) << file;
    EXPECT_EQ(GenerateFullyConnected(file), first) << file;
  }
}

// The parameter bytes of a fully connected layer of at most 16 outputs in
// z-out blocks of `block` channels on the first-generation chip, written
// from the layer's own values: rows of 64 bytes, the first holding each
// channel's bias, then one row per four input channels holding each
// channel's word of four weights; weights past the input and channels past
// the output are zero weights (0x80, the stored form of 0).
std::vector<uint8_t> ReferenceFullyConnectedParameters(const Layer& layer,
                                                       int block) {
  const TypedArray& weights = LayerParameterArray(layer);
  const std::vector<int32_t>& bias = LayerInt32Values(layer);
  const int outputs = static_cast<int>(bias.size());
  const int inputs = static_cast<int>(weights.size() / outputs);
  std::vector<uint8_t> bytes;
  const auto end_row = [&bytes](size_t start) { bytes.resize(start + 64, 0); };
  size_t start = bytes.size();
  for (int c = 0; c < block; ++c) {
    const uint32_t value = c < outputs ? static_cast<uint32_t>(bias[c]) : 0;
    for (int i = 0; i < 4; ++i) bytes.push_back(value >> (8 * i));
  }
  end_row(start);
  for (int r = 0; r < (inputs + 3) / 4; ++r) {
    start = bytes.size();
    for (int c = 0; c < block; ++c) {
      for (int j = 0; j < 4; ++j) {
        const int in = 4 * r + j;
        bytes.push_back(c < outputs && in < inputs
                            ? weights.GetBits(int64_t{c} * inputs + in)
                            : 0x80);
      }
    }
    end_row(start);
  }
  return bytes;
}

// hello_world's three layers (1 -> 16 -> 16 -> 1): what the generator lays
// out packs into exactly the reference bytes.
TEST(FullyConnectedSharedModelsTest, HelloWorldWeightsPackAsWritten) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  std::vector<int64_t> sizes;
  ForEachFullyConnected(
      "hello_world_int8.tflite",
      [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
        ASSERT_TRUE(
            codegen::GenerateFullyConnectedCode(
                context, layer, context.compile_target().TileInfoOf(layer))
                .ok());
        const tiles::PackedParameterLayout& layout =
            *context.compile_target().Record(layer).parameter_layout;
        std::vector<uint8_t> bytes;
        executable::LayerParameterWriter(context.config())
            .WritePackedParameters(executable::ChannelValuesOf(layer), layout,
                                   context.relayout_plans().at(&layer).front(),
                                   bytes);
        EXPECT_EQ(bytes, ReferenceFullyConnectedParameters(
                             layer, layout.z_out_block.z_out_elements));
        sizes.push_back(static_cast<int64_t>(bytes.size()));
      });
  EXPECT_THAT(sizes, ::testing::ElementsAre(128, 320, 320));
}

// anomaly_fc's first fully connected layer, its tile records changed by
// `edit`, through the tile code; returns its status and program, and the
// scale/bias counter of tile (0, 0) after it.
std::pair<absl::Status, codegen::Program> EditedTileCode(
    const std::function<void(LayerTileInfo&)>& edit,
    int32_t& scale_bias_counter) {
  std::pair<absl::Status, codegen::Program> first;
  bool done = false;
  ForEachFullyConnected(
      "anomaly_fc_int8.tflite",
      [&](codegen::ModelCodeGenerator& context, const Layer& layer) {
        if (done) return;
        done = true;
        LayerTileInfo tiles = context.compile_target().TileInfoOf(layer);
        edit(tiles);
        first.first = codegen::GenerateFullyConnectedTileCode(context, layer,
                                                              tiles, false);
        first.second = context.current_program();
        scale_bias_counter =
            context.sync_flags().tile_counters().At(12, 0, 0, 0);
      },
      /*encode=*/false);
  EXPECT_TRUE(done) << "no fully connected layer";
  return first;
}

int32_t CountNamed(const codegen::Program& program, const std::string& name) {
  int32_t count = 0;
  for (const isa::InstructionProto& instruction : program) {
    count += instruction.name() == name;
  }
  return count;
}

TEST(FullyConnectedSharedModelsTest, ScaleAndBiasLoadOnlyWithTheirBuffer) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int32_t counter = 0;
  const auto [with, with_program] =
      EditedTileCode([](LayerTileInfo&) {}, counter);
  ASSERT_TRUE(with.ok()) << with;
  EXPECT_EQ(CountNamed(with_program, "::WideToNLU"), 1);
  EXPECT_GT(counter, 0);
  const auto [without, without_program] = EditedTileCode(
      [](LayerTileInfo& tiles) {
        tiles.rows[0][0].wide_buffers.erase(
            WideMemoryBufferKind::kScaleBiasZeroPoint);
      },
      counter);
  ASSERT_TRUE(without.ok()) << without;
  EXPECT_EQ(CountNamed(without_program, "::WideToNLU"), 0);
  EXPECT_EQ(counter, 0);
}

// The compiles above place these parameters at row 0, where every unit
// gives address 0. Moved to a row further up, as the command line's compile
// places them, the ring fills the rows and the tensor operation reads the
// same rows in cell words, which its 14-bit wide operand holds for every row
// of wide memory.
TEST(FullyConnectedSharedModelsTest, ParametersAtAnAllocatedRowEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  constexpr int32_t kRow = 1024;
  int32_t counter = 0;
  const auto [status, program] = EditedTileCode(
      [](LayerTileInfo& tiles) {
        for (std::vector<TileInfo>& row : tiles.rows) {
          for (TileInfo& tile : row) {
            const auto found =
                tile.wide_buffers.find(WideMemoryBufferKind::kParameter);
            if (found == tile.wide_buffers.end()) continue;
            for (model::TensorMemoryBuffer& buffer : found->second) {
              buffer.SetStartRow(kRow);
            }
          }
        }
      },
      counter);
  ASSERT_TRUE(status.ok()) << status;
  const int32_t cell_word_bytes = isa::testing::FirstGenerationChip()
                                      .tile_config()
                                      .wide_memory_bytes_per_cell();
  int32_t operations = 0;
  int32_t fills = 0;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.name() == "::RingToWide") {
      ++fills;
      EXPECT_EQ(instruction.dma().write().base_address(), kRow);
    }
    if (!instruction.has_tensor_operation()) continue;
    ++operations;
    EXPECT_EQ(instruction.tensor_operation()
                  .wide_memory_read_for_parameters()
                  .base_address(),
              kRow * cell_word_bytes);
  }
  EXPECT_GT(fills, 0);
  EXPECT_GT(operations, 0);
  const absl::Status encoded = codegen::testing::EncodePrograms(
      isa::testing::FirstGenerationChip(), {program});
  EXPECT_TRUE(encoded.ok()) << encoded;
}

// A tile given more work items than the chip has threads (one here) has
// no bank for the second: the layer is refused before anything is emitted.
TEST(FullyConnectedSharedModelsTest,
     MoreWorkItemsThanThreadsAreRefusedBeforeAnything) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int32_t counter = 0;
  const auto [status, program] = EditedTileCode(
      [](LayerTileInfo& tiles) {
        std::vector<TileInputRegion>& items = *tiles.rows[0][0].input_regions;
        items.push_back(items.front());
      },
      counter);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(program.empty());
}

// With the streamed preload on (and no caching plan), the scalar core
// takes every layer's parameter rows in one transfer named "model" ahead
// of the layers, in place of one stream per layer. The whole model
// encodes and releases every wait.
TEST(FullyConnectedSharedModelsTest, StreamedPreloadTakesOneTransferAhead) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_parameter_caching()->set_enabled(false);
  options.mutable_program_optimization()->set_cached_layer_pass(true);
  for (const char* file :
       {"hello_world_int8.tflite", "anomaly_fc_int8.tflite"}) {
    SCOPED_TRACE(file);
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompileSharedPartitions(file, config, options);
    ASSERT_EQ(partitions.size(), 1u);
    codegen::ModelCodeGenerator& context =
        *partitions[0].compilation->code_generator();
    int32_t preemptions = 0;
    const absl::Status status = codegen::GenerateModelCode(
        context, *partitions[0].graph, nullptr, preemptions,
        codegen::BuiltLayerGenerators());
    ASSERT_TRUE(status.ok()) << status;
    const codegen::Program& program = context.instructions();
    // The parameter streams into the scalar core (queue 0), and the first
    // send of parameter rows on to the tiles.
    std::vector<std::string> streams;
    size_t model_stream = program.size();
    size_t first_send = program.size();
    for (size_t i = 0; i < program.size(); ++i) {
      const isa::InstructionProto& instruction = program[i];
      if (instruction.has_sync_watcher() &&
          instruction.sync_watcher().queue() == isa::RANGE2_0) {
        streams.push_back(instruction.name());
        model_stream = i;
      }
      if (absl::EndsWith(instruction.name(), "::ScalarCoreToRing")) {
        first_send = std::min(first_send, i);
      }
    }
    EXPECT_THAT(streams, ::testing::ElementsAre("model::HostToScalarCore"));
    EXPECT_LT(model_stream, first_send);
    EXPECT_FALSE(context.preloaded_layer_names().empty());
    EXPECT_TRUE(codegen::testing::EncodeFinishedProgram(config, program).ok());
    const tiles::SyncFlags start(&context.config(),
                                 &context.config().interconnect(),
                                 &context.parallelism(), &context.id_manager());
    ExpectWaitsMetAndOrdered(context, program, start);
  }
}

}  // namespace
}  // namespace korvex::frontend
