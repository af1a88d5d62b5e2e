// Element-wise additions through the real compile on a copy of the
// embedded chip that switches per work item (tile field 112) with two
// threads per tile, a chip no shipped configuration describes: the
// TensorFlow Lite models go through the translation, the transformer, the
// compile and model code generation with the built table. What is emitted
// encodes, leaves no wait open and repeats byte for byte.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "program/wait_checker.h"
#include "support/error_context.h"
#include "tflite/testing/quantized_net.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

using Net = tflite::testing::QuantizedNet;
using ::testing::HasSubstr;

struct Generated {
  codegen::Program program;
  codegen::Program vector;  // what the VECTOR layers emitted
};

// The partition generated whole with `table` in a fresh thread (which
// numbers the tensor graphs from 0, as a compile of its own does).
Generated GenerateOne(const ChipConfig& config,
                      test_graphs::CompiledPartition& one,
                      codegen::LayerGeneratorTable table) {
  Generated generated;
  codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
  std::thread([&] {
    codegen::testing::RecordLayerCode(table, layer_kind::kVector,
                                      &generated.vector);
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *one.graph, table);
  }).join();
  return generated;
}

// The model's one partition, generated whole.
Generated Generate(const ChipConfig& config, const std::string& model) {
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.empty()) return {};
  return GenerateOne(config, partitions.front(),
                     codegen::BuiltLayerGenerators());
}

// A hand-built layer graph of the sum of "a" (1 x 4 x 4 x 16 elements of
// two bytes) and "c", as large or, with `spread_along_z`, one channel
// spread along z by a BROADCAST.
std::unique_ptr<LayerGraph> TwoByteSumGraph(bool spread_along_z) {
  const model::TensorTypeProto type = korvex::testing::U16(0.5, 3);
  std::vector<model::LayerProto> layers = {
      korvex::testing::Input("a", 1, 4, 4, 16, type),
      korvex::testing::Input("c", 1, 4, 4, spread_along_z ? 1 : 16, type)};
  if (spread_along_z) {
    layers.push_back(model::MakeBroadcastLayer("spread", {model::kBroadcastZ},
                                               1, 4, 4, 16, "c"));
  }
  layers.push_back(model::MakeVectorLayerForActivationKind(
      "sum", korvex::testing::U16(0.25, 3), model::VectorLayerParameters::ADD,
      model::NONE,
      std::vector<std::string>{"a", spread_along_z ? "spread" : "c"}));
  layers.push_back(
      model::MakeOutputLayerFromExtents("out", 1, 4, 4, 16, "sum"));
  return korvex::testing::BuildGraph(layers);
}

// The plain sum generated whole, the inputs stood in for by a fence (no
// input generator takes two-byte elements here).
Generated GenerateTwoByteSum(const ChipConfig& config) {
  const std::unique_ptr<LayerGraph> graph = TwoByteSumGraph(false);
  test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
      *graph, config, DefaultCompilerOptionsForChip(config));
  return GenerateOne(config, one,
                     codegen::testing::BuiltGeneratorsWithFencedInputs());
}

std::string Plain() {
  Net net;
  net.Output(net.Add(net.Input({1, 4, 4, 32}, "a"),
                     net.Input({1, 4, 4, 32}, "b"), Net::Activation::NONE,
                     "sum"));
  return net.Build();
}

// "a" of side x side x depth elements plus "b" of depth elements spread
// over its rows and columns.
std::string SpreadOverRowsAndColumns(int side = 4, int depth = 16) {
  Net net;
  net.Output(net.Add(net.Input({1, side, side, depth}, "a"),
                     net.Input({1, 1, 1, depth}, "b"), Net::Activation::NONE,
                     "sum"));
  return net.Build();
}

// The single channel of "b" spread along z: an operand broadcast along
// the batch, in the compile's terms.
std::string SpreadAlongZ() {
  Net net;
  net.Output(net.Add(net.Input({1, 1, 1, 1024}, "a"),
                     net.Input({1, 1, 1, 1}, "b"), Net::Activation::NONE,
                     "sum"));
  return net.Build();
}

std::string ConvolutionPlusSpreadBias() {
  Net net;
  const int conv =
      net.Conv2D(net.Input({1, 49, 10, 1}), 8, 3, 2,
                 tflite::schema::Padding::SAME, Net::Activation::RELU, "conv");
  net.Output(net.Add(conv, net.Input({1, 1, 1, 8}, "bias"),
                     Net::Activation::NONE, "sum"));
  return net.Build();
}

// With `narrow_to_narrow`, the chip also copies inside narrow memory by
// DMA (tile field 116), pacing them by per-tile flags 19 and 20.
ChipConfig SwitchingChip(int threads, bool narrow_to_narrow = false) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_tensor_op_option_112(true);
  config.mutable_tile_config()->set_threads_per_tile(threads);
  config.mutable_tile_config()->set_narrow_to_narrow_variant(narrow_to_narrow);
  if (narrow_to_narrow) {
    config.mutable_sync_flags()->set_sync_flags_per_tile(21);
    config.mutable_tile_config()->set_sync_wait_units(11);
  }
  return config;
}

// Per work item, the tiles its operations of kind 8 run on (each enables
// one bank, the item's).
std::map<int, int> OperatedTilesPerItem(const codegen::Program& program) {
  std::map<int, int> tiles;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_tensor_operation() ||
        instruction.tensor_operation().operation().type() != 8) {
      continue;
    }
    // One thread per tile leaves the bank enables out.
    std::vector<bool> banks(
        instruction.tensor_operation().bank_enables().begin(),
        instruction.tensor_operation().bank_enables().end());
    if (banks.empty()) banks = {true};
    int enabled = 0;
    for (size_t bank = 0; bank < banks.size(); ++bank) {
      if (!banks[bank]) continue;
      ++enabled;
      for (bool on : instruction.tile_enables()) tiles[bank] += on;
    }
    EXPECT_EQ(enabled, 1);
  }
  return tiles;
}

// The copies into the scratch, all ahead of the first operation: out of
// wide memory or, on tiles of one thread that copy within narrow memory,
// by that DMA.
int ReshapingCopies(const codegen::Program& program) {
  int count = 0;
  bool operated = false;
  for (const isa::InstructionProto& instruction : program) {
    operated |= instruction.has_tensor_operation();
    // Named ones out of wide memory are other copies (the non-linear
    // unit's loads).
    const bool out_of_wide = instruction.has_dma() &&
                             instruction.dma().dma_opcode() == 5 &&
                             instruction.name().empty();
    const bool within_narrow =
        instruction.has_dma() && instruction.dma().dma_opcode() == 6;
    if (out_of_wide || within_narrow) {
      EXPECT_FALSE(operated) << "a reshaping copy after an operation";
      ++count;
    }
  }
  return count;
}

// The full fences after the last operation: one when the layer lets the
// relocation of a feeding concatenation follow without a fence, else two.
int FencesAfterTheOperations(const codegen::Program& program) {
  int fences = 0;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_tensor_operation()) fences = 0;
    fences += instruction.name() == "::fence";
  }
  return fences;
}

// Plain additions, additions of an operand spread over rows and columns
// (read through the reshaping of the other operand into the scratch, work
// item by work item, ahead of the operations) and of one spread along z
// (scaled into the non-linear unit first), with one and two threads per
// tile: one operation of kind 8 per work item holding data, on that item's
// bank. Only a plain addition on tiles of one thread gives the relocation
// its step (no fence before it).
TEST(WorkItemElementWiseModelsTest, AdditionsComputePerWorkItem) {
  struct Case {
    const char* name;
    std::string model;
    int threads;
    std::map<int, int> tiles_per_item;
    bool reshapes;
    bool narrow_to_narrow = false;
  };
  const std::string plain = Plain();
  const std::string spread = SpreadOverRowsAndColumns();
  const std::string biased = ConvolutionPlusSpreadBias();
  for (const Case& c : {
           Case{"plain", plain, 2, {{0, 16}, {1, 16}}, false},
           Case{"plain, one thread", plain, 1, {{0, 16}}, false},
           Case{"spread", spread, 2, {{0, 16}, {1, 16}}, true},
           Case{"spread, one thread", spread, 1, {{0, 16}}, true},
           // The convolution's items share a row on the tiles of 7 rows:
           // both compute it.
           Case{"convolution plus bias", biased, 2, {{0, 16}, {1, 16}}, true},
           Case{"spread along z", SpreadAlongZ(), 2, {{0, 16}, {1, 16}}, false},
           // 7 x 7 positions over 4 x 4 tiles: one tile's second item holds
           // nothing.
           Case{"spread, 7 x 7 x 4",
                SpreadOverRowsAndColumns(7, 4),
                2,
                {{0, 16}, {1, 15}},
                true},
           Case{"spread, narrow-to-narrow DMA",
                spread,
                2,
                {{0, 16}, {1, 16}},
                true,
                true},
           // One thread per tile copies the other operand within narrow
           // memory, 2 x 2 positions a tile.
           Case{"spread 8 x 8, narrow-to-narrow DMA, one thread",
                SpreadOverRowsAndColumns(8, 32),
                1,
                {{0, 16}},
                true,
                true},
       }) {
    SCOPED_TRACE(c.name);
    const ChipConfig config = SwitchingChip(c.threads, c.narrow_to_narrow);
    const Generated first = Generate(config, c.model);
    const Generated second = Generate(config, c.model);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    EXPECT_EQ(OperatedTilesPerItem(first.vector), c.tiles_per_item);
    EXPECT_EQ(ReshapingCopies(first.vector) > 0, c.reshapes);
    EXPECT_EQ(FencesAfterTheOperations(first.vector),
              c.model == plain && c.threads == 1 ? 1 : 2);
  }
}

// How often a stream's loops run its innermost step.
int64_t Passes(const isa::TtuConfigProto& stream) {
  int64_t passes = 1;
  for (const isa::TtuLoopProto& loop : stream.loops()) {
    if (loop.step() != 0) passes *= loop.limit() / loop.step() + 1;
  }
  return passes;
}

// A single value spread along z, added work item by work item after the
// broadcast operand's scaled sums are loaded into the non-linear unit: each
// operation adding the other operand (it waits for the loads, flag 12)
// pairs every transfer of that operand with one scale vector and one sum,
// whether its item holds one position or two (3 x 5 positions over the
// tiles), at depths of 30 and 10 channels.
TEST(WorkItemElementWiseModelsTest, SpreadAlongZPairsEachTransferWithOneSum) {
  struct Shape {
    int y, x, z;
  };
  for (const Shape shape : {Shape{1, 1, 30}, Shape{3, 5, 10}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.y << " x " << shape.x << " x " << shape.z);
    Net net;
    net.Output(net.Add(net.Input({1, shape.y, shape.x, shape.z}, "a"),
                       net.Input({1, 1, 1, 1}, "b"), Net::Activation::NONE,
                       "sum"));
    const Generated generated = Generate(SwitchingChip(2), net.Build());
    int adding = 0;
    std::set<int64_t> transfers;
    for (const isa::InstructionProto& instruction : generated.vector) {
      if (!instruction.has_tensor_operation()) continue;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      bool waits_for_loads = false;
      for (const isa::SyncFlagConfigProto& sync : op.sync_flags()) {
        waits_for_loads |= sync.flag().tile_flag() == 12;
      }
      if (!waits_for_loads) continue;
      ++adding;
      EXPECT_EQ(op.operation().type(), 8);
      const int64_t operand = Passes(op.read());
      transfers.insert(operand);
      EXPECT_EQ(Passes(op.wide_memory_read_for_parameters()), operand);
      EXPECT_EQ(Passes(op.wide_memory_read_for_sums()), operand);
      EXPECT_EQ(Passes(op.main_operation()), operand);
    }
    EXPECT_GT(adding, 0);
    // Items of several sizes.
    EXPECT_GT(transfers.size(), shape.y == 1 ? 0u : 1u);
  }
}

// Two-byte elements on tiles of two threads: one operation of kind 8 per
// work item, every wait released, the same code twice; and so with a
// channel per pixel spread along z, after its scaled pixels are loaded.
// (Spread over rows and columns, a two-byte sum is computed by the
// tensor-movement road instead.)
TEST(WorkItemElementWiseModelsTest, TwoByteAdditionsComputePerWorkItem) {
  const ChipConfig config = SwitchingChip(2);
  const Generated first = GenerateTwoByteSum(config);
  const Generated second = GenerateTwoByteSum(config);
  ASSERT_EQ(first.program.size(), second.program.size());
  for (size_t i = 0; i < first.program.size(); ++i) {
    EXPECT_EQ(first.program[i].SerializeAsString(),
              second.program[i].SerializeAsString())
        << "instruction " << i;
  }
  EXPECT_EQ(OperatedTilesPerItem(first.vector),
            (std::map<int, int>{{0, 16}, {1, 16}}));

  const std::unique_ptr<LayerGraph> spread = TwoByteSumGraph(true);
  test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
      *spread, config, DefaultCompilerOptionsForChip(config));
  EXPECT_EQ(OperatedTilesPerItem(
                GenerateOne(config, one,
                            codegen::testing::BuiltGeneratorsWithFencedInputs())
                    .vector),
            (std::map<int, int>{{0, 16}, {1, 16}}));
}

// The chip with tensor operations that take floats (tile field 118) and
// read (formats 2 and 3) and write (kinds 3 and 4) two-byte ones.
ChipConfig NamingTwoByteFloats(ChipConfig config) {
  TileArrayConfig& tiles = *config.mutable_tile_config();
  tiles.set_compiled_info_mode(true);
  tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_2);
  tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_3);
  for (int mode = 2; mode <= 4; ++mode) {
    tiles.add_supported_mode_list_b(static_cast<TensorOpModeB>(mode));
  }
  return config;
}

// "a" plus or minus "c", 1 x 4 x 4 x 16 two-byte floats (bfloat16, data
// type 3, or half, 4), generated whole with the inputs stood in for by a
// fence.
Generated GenerateTwoByteFloatSum(
    const ChipConfig& config, int data_type,
    model::VectorLayerParameters::VectorOperation operation) {
  const model::TensorTypeProto type = korvex::testing::FloatType(data_type);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::BuildGraph(
      {korvex::testing::Input("a", 1, 4, 4, 16, type),
       korvex::testing::Input("c", 1, 4, 4, 16, type),
       model::MakeVectorLayerForActivationKind(
           "sum", type, operation, model::NONE,
           std::vector<std::string>{"a", "c"}),
       model::MakeOutputLayerFromExtents("out", 1, 4, 4, 16, "sum")});
  test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
      *graph, config, DefaultCompilerOptionsForChip(config));
  return GenerateOne(config, one,
                     codegen::testing::BuiltGeneratorsWithFencedInputs());
}

// Two-byte floats scale their operands by 1.0 and +1.0 or -1.0 in their own
// encoding, one word per tile (first operand's scale in the low half), on
// a chip that switches per work item: one operation per work item, every
// wait released, ordered. The high-bandwidth layout of the other chips
// has no such word: there the layer stays on the CPU.
TEST(WorkItemElementWiseModelsTest, TwoByteFloatSumsScaleByTheirOwnOnes) {
  using Op = model::VectorLayerParameters;
  const struct {
    int data_type;
    Op::VectorOperation operation;
    uint32_t scales;
  } cases[] = {{3, Op::ADD, 0x3F803F80},
               {3, Op::SUBTRACT, 0xBF803F80},
               {4, Op::SUBTRACT, 0xBC003C00}};
  for (const auto& c : cases) {
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(::testing::Message()
                   << "type " << c.data_type << " op " << c.operation
                   << " threads " << threads);
      const Generated generated =
          GenerateTwoByteFloatSum(NamingTwoByteFloats(SwitchingChip(threads)),
                                  c.data_type, c.operation);
      std::vector<uint32_t> words;
      for (const isa::InstructionProto& instruction : generated.vector) {
        if (instruction.has_dma() && instruction.dma().has_mesh()) {
          words.push_back(static_cast<uint32_t>(
              instruction.dma().mesh().byte_list_value()));
        }
      }
      EXPECT_EQ(words, std::vector<uint32_t>{c.scales});
      std::map<int, int> items = {{0, 16}};
      if (threads == 2) items[1] = 16;
      EXPECT_EQ(OperatedTilesPerItem(generated.vector), items);
    }
  }
  const ChipConfig per_tile = isa::testing::FirstGenerationChip();
  const model::TensorTypeProto half = korvex::testing::FloatType(4);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::BuildGraph(
      {korvex::testing::Input("a", 1, 4, 4, 16, half),
       korvex::testing::Input("c", 1, 4, 4, 16, half),
       model::MakeVectorLayerForActivationKind(
           "sum", half, Op::ADD, model::NONE,
           std::vector<std::string>{"a", "c"}),
       model::MakeOutputLayerFromExtents("out", 1, 4, 4, 16, "sum")});
  test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
      *graph, per_tile, DefaultCompilerOptionsForChip(per_tile));
  codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
  const Layer& sum =
      codegen::testing::FirstLayerOfKind(context, layer_kind::kVector);
  EXPECT_FALSE(codegen::VectorCodeCovers(context, sum));
  codegen::AppendEmptyProgram(context);
  EXPECT_EQ(codegen::GenerateVectorCode(
                context, sum, context.compile_target().TileInfoOf(sum))
                .code(),
            absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(context.current_program().empty());
}

// An operand spread along z over two batches: computed per tile that is
// an internal error, but per work item each thread takes a batch of its
// own (one tile holds the output; one operation per item). Each item
// scales its batch's value into "scalar_bias" rows of its own and loads
// those into the non-linear unit: the threads share the buffer.
TEST(WorkItemElementWiseModelsTest, BatchSpreadOverTwoBatchesComputesPerItem) {
  const model::TensorTypeProto type = korvex::testing::U8(0.5, 3);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::BuildGraph(
      {korvex::testing::Input("a", 2, 1, 1, 64, type),
       korvex::testing::Input("c", 2, 1, 1, 1, type),
       model::MakeBroadcastLayer("spread", {model::kBroadcastZ}, 2, 1, 1, 64,
                                 "c"),
       model::MakeVectorLayerForActivationKind(
           "sum", korvex::testing::U8(0.25, 3),
           model::VectorLayerParameters::ADD, model::NONE,
           std::vector<std::string>{"a", "spread"}),
       model::MakeOutputLayerFromExtents("out", 2, 1, 1, 64, "sum")});
  const ChipConfig config = SwitchingChip(2);
  std::string programs[2];
  for (std::string& program : programs) {
    test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
        *graph, config, DefaultCompilerOptionsForChip(config));
    // Each item's operation waits for the one copy of the scale bank 0
    // makes, and each item's scaling writes its own part of the output.
    const Generated generated = GenerateOne(
        config, one, codegen::testing::BuiltGeneratorsWithFencedInputs());
    EXPECT_EQ(OperatedTilesPerItem(generated.vector),
              (std::map<int, int>{{0, 1}, {1, 1}}));
    std::set<uint32_t> scaled_into;  // the scaling operations' sums
    std::set<uint32_t> loaded_from;  // the non-linear unit's loads
    for (const isa::InstructionProto& instruction : generated.vector) {
      if (instruction.has_tensor_operation() &&
          instruction.tensor_operation().operation().type() == 1) {
        scaled_into.insert(instruction.tensor_operation()
                               .wide_memory_read_for_sums()
                               .base_address());
      } else if (instruction.name() == "::WideToNLU") {
        loaded_from.insert(instruction.dma().read().base_address());
      }
    }
    EXPECT_EQ(scaled_into.size(), 2u);
    EXPECT_EQ(loaded_from.size(), 2u);
    for (const isa::InstructionProto& instruction : generated.program) {
      program += instruction.SerializeAsString();
    }
  }
  EXPECT_EQ(programs[0], programs[1]);
}

// How often a stream runs its loop `from` and the loops outside it.
int64_t PassesFrom(const isa::TtuConfigProto& stream, int from) {
  int64_t passes = 1;
  for (int i = from; i < stream.loops_size(); ++i) {
    const isa::TtuLoopProto& loop = stream.loops(i);
    if (loop.step() != 0) passes *= loop.limit() / loop.step() + 1;
  }
  return passes;
}

// One channel per pixel of 8 x 8 spread along z over 64: per tile, and per
// work item with one and two threads, the scaled pixels are loaded into
// the non-linear unit one "scalar_bias" row a pixel, and each operation
// adding the other operand waits for one load a pixel it walks (2 x 2 per
// tile), every wait released and every access ordered.
TEST(WorkItemElementWiseModelsTest, ChannelPerPixelSpreadAlongZLoadsPerPixel) {
  const model::TensorTypeProto type = korvex::testing::U8(0.5, 3);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::BuildGraph(
      {korvex::testing::Input("a", 1, 8, 8, 64, type),
       korvex::testing::Input("c", 1, 8, 8, 1, type),
       model::MakeBroadcastLayer("spread", {model::kBroadcastZ}, 1, 8, 8, 64,
                                 "c"),
       model::MakeVectorLayerForActivationKind(
           "sum", korvex::testing::U8(0.25, 3),
           model::VectorLayerParameters::ADD, model::NONE,
           std::vector<std::string>{"a", "spread"}),
       model::MakeOutputLayerFromExtents("out", 1, 8, 8, 64, "sum")});
  struct Case {
    const char* name;
    ChipConfig config;
    int operations;  // adding the other operand, per instruction list
  };
  for (const Case& c :
       {Case{"per tile", isa::testing::FirstGenerationChip(), 1},
        Case{"one thread", SwitchingChip(1), 1},
        Case{"two threads", SwitchingChip(2), 2}}) {
    SCOPED_TRACE(c.name);
    test_graphs::CompiledPartition one = test_graphs::CompileLayerGraph(
        *graph, c.config, DefaultCompilerOptionsForChip(c.config));
    const Generated generated = GenerateOne(
        c.config, one, codegen::testing::BuiltGeneratorsWithFencedInputs());
    int loads = 0;
    int adding = 0;
    for (const isa::InstructionProto& instruction : generated.vector) {
      if (instruction.name() == "::WideToNLU") {
        ++loads;
        const isa::TtuConfigProto& write = instruction.dma().write();
        ASSERT_EQ(write.sync_producers_size(), 1);
        EXPECT_EQ(
            PassesFrom(write, write.sync_producers(0).producer_loop_index()),
            4);
      }
      if (!instruction.has_tensor_operation()) continue;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      for (const isa::SyncFlagConfigProto& sync : op.sync_flags()) {
        if (sync.flag().tile_flag() != 12) continue;
        ++adding;
        EXPECT_EQ(sync.increment(), 1);
        EXPECT_EQ(PassesFrom(op.main_operation(), sync.loop_index()), 4);
      }
    }
    EXPECT_EQ(loads, c.operations);
    EXPECT_EQ(adding, c.operations);
  }
}

// The copies of the narrow-to-narrow DMA run on an eleventh execution
// pipeline: on a chip of ten no fence can wait for them, so the layer that
// copies is refused, naming itself, for its operators to stay on the CPU.
TEST(WorkItemElementWiseModelsTest, CopiesNoFenceWaitsForRefuseTheirLayer) {
  ChipConfig config = SwitchingChip(2, /*narrow_to_narrow=*/true);
  config.mutable_tile_config()->set_sync_wait_units(10);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(SpreadOverRowsAndColumns(), config,
                                     DefaultCompilerOptionsForChip(config));
  ASSERT_EQ(partitions.size(), 1u);
  codegen::ModelCodeGenerator& context =
      *partitions.front().compilation->code_generator();
  absl::Status status;
  std::thread([&] {
    int32_t preemptions = 0;
    status = codegen::GenerateModelCode(context, *partitions.front().graph,
                                        nullptr, preemptions,
                                        codegen::BuiltLayerGenerators());
  }).join();
  EXPECT_TRUE(IsLayerRefusal(status)) << status;
  EXPECT_FALSE(ErrorLayerOf(status).empty());
  EXPECT_THAT(status.message(),
              HasSubstr("copies within narrow memory on execution pipeline 10, "
                        "which no fence of a chip of 10 execution pipelines "
                        "waits for."));
}

// A tile whose first work item holds nothing (its output and inputs
// emptied on tile (0, 0)): the other item keeps its list position as its
// bank and flag index, so that tile runs one operation, on bank 1, and every
// wait of the layer is still released.
TEST(WorkItemElementWiseModelsTest, EmptyItemsKeepTheOthersPositions) {
  const ChipConfig config = SwitchingChip(2);
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  for (const std::string& model :
       {Plain(), SpreadOverRowsAndColumns(), SpreadAlongZ()}) {
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(model, config, options);
    ASSERT_EQ(partitions.size(), 1u);
    ASSERT_TRUE(partitions[0].compilation->PrepareRegions().ok());
    codegen::ModelCodeGenerator& context =
        *partitions[0].compilation->code_generator();
    const Layer* sum = nullptr;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() == layer_kind::kVector) sum = layer;
    }
    ASSERT_NE(sum, nullptr);
    SCOPED_TRACE(sum->ToString());
    LayerTileInfo tiles = context.compile_target().TileInfoOf(*sum);
    TileInputRegion& first = tiles.rows[0][0].input_regions->at(0);
    auto empty = [](model::MemoryBuffer& buffer) {
      model::TensorLayout slice = buffer.slice();
      slice.box.x = model::kEmptyInterval;
      buffer.SetSlice(slice);
    };
    empty(first.buffer);
    for (model::MemoryBuffer& input : first.buffers) empty(input);
    codegen::AppendEmptyProgram(context);
    const tiles::SyncFlags before = context.sync_flags();
    const absl::Status status =
        codegen::GenerateVectorCode(context, *sum, tiles);
    ASSERT_TRUE(status.ok()) << status;
    const codegen::Program& program = context.current_program();
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {program}, context.id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    EXPECT_TRUE(
        codegen::testing::EncodePrograms(config, context.programs()).ok());
    std::vector<int> first_tile_banks;
    for (const isa::InstructionProto& instruction : program) {
      if (!instruction.has_tensor_operation() ||
          instruction.tensor_operation().operation().type() != 8 ||
          !instruction.tile_enables(0)) {
        continue;
      }
      const auto& banks = instruction.tensor_operation().bank_enables();
      for (int bank = 0; bank < banks.size(); ++bank) {
        if (banks[bank]) first_tile_banks.push_back(bank);
      }
    }
    EXPECT_EQ(first_tile_banks, std::vector<int>{1});
  }
}

// An operand spread over rows and columns, computed per tile on tiles of
// two threads: the tile's share lies in its first thread's part, so the
// other operand is reshaped once a tile as on tiles of one thread (the
// copies of a second thread would fill a part no operation reads, and its
// waits would stay open), and each tile's one operation of kind 1 runs on
// bank 0; every wait is released and the accesses are ordered. Also with
// 7 x 7 positions, which leave some tiles less.
TEST(WorkItemElementWiseModelsTest,
     SpreadOperandsPerTileOfTwoThreadsReshapeOnce) {
  ChipConfig two_threads = isa::testing::FirstGenerationChip();
  two_threads.mutable_tile_config()->set_threads_per_tile(2);
  const ChipConfig one_thread = isa::testing::FirstGenerationChip();
  for (const std::string& model :
       {SpreadOverRowsAndColumns(), SpreadOverRowsAndColumns(7, 4)}) {
    const Generated two = Generate(two_threads, model);
    const Generated one = Generate(one_thread, model);
    EXPECT_GT(ReshapingCopies(two.vector), 0);
    EXPECT_EQ(ReshapingCopies(two.vector), ReshapingCopies(one.vector));
    const auto operations = [](const codegen::Program& program) {
      int count = 0;
      for (const isa::InstructionProto& instruction : program) {
        if (!instruction.has_tensor_operation()) continue;
        const isa::TensorOperationProto& op = instruction.tensor_operation();
        EXPECT_EQ(op.operation().type(), 1);
        for (int bank = 1; bank < op.bank_enables_size(); ++bank) {
          EXPECT_FALSE(op.bank_enables(bank)) << bank;
        }
        ++count;
      }
      return count;
    };
    EXPECT_EQ(operations(two.vector), operations(one.vector));
  }
}

}  // namespace
}  // namespace korvex::frontend
