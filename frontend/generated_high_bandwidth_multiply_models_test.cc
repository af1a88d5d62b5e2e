// Hand-built layer graphs of an element-wise MULTIPLY of two inputs through
// the transformer, the real compile and model code generation, on copies of
// the embedded chip whose tensor operations read their second operand from
// narrow memory (the high-bandwidth multiply) and, for 32-bit floats, that
// support floats. No chip shipped here takes this road. The inputs' own
// code is stood in for by a full fence; everything after them is the built
// table's.

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/layers/elementwise/high_bandwidth_multiply_code.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "program/sync_effects.h"
#include "program/testing/counter_use.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

using Operation = model::VectorLayerParameters;

// Inputs "a" and "b" of [batch, y, x, z] elements multiplied into the
// model's output.
struct MultiplyGraph {
  int y, x, z;
  // 0 bytes, 1 two-byte and 2 four-byte integers, 3 and 4 two-byte and 5
  // four-byte floats
  int data_type = 0;
  int batch = 1;
  bool swapped = false;  // the layer reads "b" first
};

model::TensorTypeProto TypeOf(int data_type, double scale) {
  switch (data_type) {
    case 0:
      return testing::U8(scale, 3);
    case 1:
      return testing::U16(scale, 3);
    case 2:
      return model::MakeTensorTypeForDataType(2, 0, scale);
    default:
      return testing::FloatType(data_type);
  }
}

std::unique_ptr<LayerGraph> Graph(const MultiplyGraph& g) {
  return testing::BuildGraph(
      {testing::Input("a", g.batch, g.y, g.x, g.z, TypeOf(g.data_type, 0.5)),
       testing::Input("b", g.batch, g.y, g.x, g.z, TypeOf(g.data_type, 0.5)),
       // No element-wise layer writes 32-bit integers: their product is
       // written in bytes.
       model::MakeVectorLayerForActivationKind(
           "mul", TypeOf(g.data_type == 2 ? 0 : g.data_type, 0.25),
           Operation::MULTIPLY, model::NONE,
           g.swapped ? std::vector<std::string>{"b", "a"}
                     : std::vector<std::string>{"a", "b"}),
       model::MakeOutputLayerFromExtents("out", g.batch, g.y, g.x, g.z,
                                         "mul")});
}

ChipConfig ChipWith(bool high_bandwidth, bool floats) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_tensor_op_narrow_operand(high_bandwidth);
  config.mutable_tile_config()->set_tensor_op_option_112(high_bandwidth);
  config.mutable_tile_config()->set_compiled_info_mode(floats);
  if (floats) {
    // Tensor operations read (format 3) and write (kind 5) 32-bit floats.
    // One transfer of the operation takes one row of the unit (4 units of
    // wide memory).
    TileArrayConfig& tiles = *config.mutable_tile_config();
    tiles.set_narrow_transfer_bytes(16);
    tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_2);
    tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_3);
    for (int mode = 2; mode <= 5; ++mode) {
      tiles.add_supported_mode_list_b(static_cast<TensorOpModeB>(mode));
    }
  }
  return config;
}

test_graphs::CompiledPartition Compile(const ChipConfig& config,
                                       const MultiplyGraph& graph) {
  return test_graphs::CompileLayerGraph(*Graph(graph), config,
                                        DefaultCompilerOptionsForChip(config));
}

const Layer& VectorLayerOf(codegen::ModelCodeGenerator& context) {
  return codegen::testing::FirstLayerOfKind(context, layer_kind::kVector);
}

// The whole model's code, the VECTOR layer's recorded.
codegen::testing::RecordedModelCode Generate(const ChipConfig& config,
                                             const MultiplyGraph& graph) {
  const test_graphs::CompiledPartition compiled = Compile(config, graph);
  return codegen::testing::GenerateRecordedModelCode(
      config, *compiled.compilation->code_generator(), *compiled.graph,
      layer_kind::kVector);
}

ChipConfig WithThreads(ChipConfig config, int threads) {
  config.mutable_tile_config()->set_threads_per_tile(threads);
  return config;
}

// The operations and the tiles each runs on (one instruction can run on
// several tiles), by name.
std::map<std::string, int> OperationTiles(const codegen::Program& program) {
  std::map<std::string, int> tiles;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_tensor_operation()) continue;
    for (const bool enabled : instruction.tile_enables()) {
      tiles[instruction.name()] += enabled;
    }
  }
  return tiles;
}

int CopyTiles(const codegen::Program& program) {
  int count = 0;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_dma()) continue;
    for (const bool enabled : instruction.tile_enables()) count += enabled;
  }
  return count;
}

const isa::InstructionProto* Named(const codegen::Program& program,
                                   const std::string& name) {
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.name() == name) return &instruction;
  }
  return nullptr;
}

// Integers of one and two bytes and 32-bit floats, on maps split over the
// tiles in x and y and in z, of odd sizes, of two batches and of two work
// items per tile: one high-bandwidth multiply per work item holding data
// (kind 4, or 9 for two float tensors), nothing moved for integers, the
// float operand copied once per tile; the programs encode, pass the wait
// checker and repeat byte for byte.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     MultipliesGenerateEncodeAndRepeat) {
  struct Case {
    MultiplyGraph graph;
    int threads;
    // Tiles running each work item's operation, by item.
    std::vector<int> item_tiles;
  };
  const std::string kName = "mul::HighBandwidthVectorMultiply";
  for (const Case& c :
       {Case{{4, 4, 64}, 1, {16}}, Case{{4, 4, 64, 1}, 1, {16}},
        Case{{4, 4, 64, 5}, 1, {16}}, Case{{1, 1, 1024}, 1, {16}},
        Case{{2, 3, 20}, 1, {6}}, Case{{2, 3, 20, 5}, 1, {6}},
        Case{{2, 2, 64, 0, 2}, 1, {4}}, Case{{4, 4, 128}, 2, {16, 16}},
        Case{{4, 4, 64, 5}, 2, {16}}, Case{{4, 4, 64, 3}, 1, {16}},
        Case{{2, 3, 20, 4}, 1, {6}}, Case{{4, 4, 128, 3}, 2, {16, 16}}}) {
    const MultiplyGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message()
                 << "type " << g.data_type << " " << g.batch << "x" << g.y
                 << "x" << g.x << "x" << g.z << " threads " << c.threads);
    const ChipConfig config = WithThreads(ChipWith(true, true), c.threads);
    const codegen::testing::RecordedModelCode first = Generate(config, g);
    const codegen::testing::RecordedModelCode second = Generate(config, g);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    std::map<std::string, int> expected;
    for (size_t u = 0; u < c.item_tiles.size(); ++u) {
      expected[kName + std::to_string(u)] = c.item_tiles[u];
    }
    EXPECT_EQ(OperationTiles(first.layer), expected);
    const bool floats = g.data_type == 5;
    // Integers and two-byte floats multiply in their own arithmetic (mode
    // 14 bytes, 0 two-byte integers, 4 two-byte floats) and name their
    // kind's code (0, 1; 2 and 3 for kinds 3 and 4).
    const std::map<int, std::pair<int, int>> modes = {
        {0, {14, 0}}, {1, {0, 1}}, {3, {4, 2}}, {4, {4, 3}}};
    for (const isa::InstructionProto& instruction : first.layer) {
      if (!instruction.has_tensor_operation()) continue;
      const isa::TensorOperationField20Proto& operation =
          instruction.tensor_operation().operation();
      EXPECT_EQ(operation.type(), floats ? 9 : 4);
      if (floats) continue;
      EXPECT_EQ(operation.arithmetic_mode(), modes.at(g.data_type).first);
      EXPECT_EQ(operation.activation_data_type(), modes.at(g.data_type).second);
      EXPECT_EQ(operation.parameter_data_type(), modes.at(g.data_type).second);
    }
    // Floats: the operand into wide memory, then into the unit, per tile.
    EXPECT_EQ(CopyTiles(first.layer), floats ? 2 * c.item_tiles[0] : 0);
  }
}

// Two work items per tile, each half of the tile's z: each operation reads
// both operands and writes its output from its own item's first byte.
TEST(GeneratedHighBandwidthMultiplyModelsTest, WorkItemsTakeTheirOwnSlices) {
  const codegen::testing::RecordedModelCode generated =
      Generate(WithThreads(ChipWith(true, false), 2), {4, 4, 128});
  const isa::InstructionProto* first =
      Named(generated.layer, "mul::HighBandwidthVectorMultiply0");
  const isa::InstructionProto* second =
      Named(generated.layer, "mul::HighBandwidthVectorMultiply1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const isa::TensorOperationProto& a = first->tensor_operation();
  const isa::TensorOperationProto& b = second->tensor_operation();
  EXPECT_EQ(b.read().base_address(), a.read().base_address() + 64);
  EXPECT_EQ(b.wide_memory_read_for_parameters().base_address(),
            a.wide_memory_read_for_parameters().base_address() + 64);
  EXPECT_EQ(b.memory_write().base_address(),
            a.memory_write().base_address() + 64);
}

// Three work items per tile, the middle one emptied on the first tile: the
// items keep their places in the list, so that tile computes items 0 and 2
// (the names and instruction groups of the other tiles' first and third
// items), never two items called 0 and 1.
TEST(GeneratedHighBandwidthMultiplyModelsTest, EmptyWorkItemsKeepTheirPlace) {
  const test_graphs::CompiledPartition compiled =
      Compile(WithThreads(ChipWith(true, false), 3), {4, 4, 96});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& layer = VectorLayerOf(context);
  LayerTileInfo tiles = context.compile_target().TileInfoOf(layer);
  std::vector<TileInputRegion>& items = *tiles.rows[0][0].input_regions;
  ASSERT_EQ(items.size(), 3u);
  items[1].buffer.mutable_slice().box.x = model::kEmptyInterval;
  codegen::AppendEmptyProgram(context);
  ASSERT_TRUE(
      codegen::GenerateHighBandwidthMultiplyCode(context, layer, tiles).ok());
  const std::string name = "mul::HighBandwidthVectorMultiply";
  EXPECT_EQ(OperationTiles(context.current_program()),
            (std::map<std::string, int>{
                {name + "0", 16}, {name + "1", 15}, {name + "2", 16}}));
}

// Two float tensors: the operation reads the operand at the lower address
// and the other one goes through wide memory into the non-linear unit,
// whichever input each is.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     FloatOperandAtTheHigherAddressGoesToTheUnit) {
  const ChipConfig config = ChipWith(true, true);
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "b * a" : "a * b");
    const codegen::testing::RecordedModelCode generated =
        Generate(config, {4, 4, 64, 5, 1, swapped});
    std::vector<uint32_t> copies;
    std::vector<uint32_t> operations;
    for (const isa::InstructionProto& instruction : generated.layer) {
      if (instruction.has_dma() &&
          instruction.name().find("WideToNLU") == std::string::npos) {
        copies.push_back(instruction.dma().read().base_address());
      }
      if (instruction.has_tensor_operation()) {
        operations.push_back(
            instruction.tensor_operation().read().base_address());
      }
    }
    // "a" lies at byte 0 and "b" at byte 256 (narrow row 64).
    EXPECT_EQ(copies, std::vector<uint32_t>{64});
    EXPECT_EQ(operations, std::vector<uint32_t>{0});
  }
}

// The float operand goes through wide memory into the unit a row of 16
// bytes (4 floats) at a time, and every count agrees on the rows a tile
// holds: the copy lays down and signals one row a pass (counter 13), the
// unit's load takes one row a step, waiting for its copy's signal, and
// signals it (counter 12), the operation takes one row a transfer,
// waiting for its load, and signals when done with it (counter 0), which
// the next load waits for. The counters start at 0.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     FloatOperandMovesOneUnitRowAtATime) {
  const ChipConfig config = ChipWith(true, true);
  struct Case {
    MultiplyGraph graph;
    int rows;  // per tile
  };
  // 64 floats a tile; 20 in 5 rows; 2 x 2 positions of 6 floats, 2 rows
  // each, the second one half filled; 64 floats in each of two batches.
  for (const Case& c : {Case{{4, 4, 64, 5}, 16}, Case{{2, 3, 20, 5}, 5},
                        Case{{8, 8, 6, 5}, 8}, Case{{4, 4, 64, 5, 2}, 32}}) {
    const MultiplyGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message()
                 << g.y << "x" << g.x << "x" << g.z << " floats");
    const codegen::testing::RecordedModelCode generated = Generate(config, g);
    const isa::InstructionProto* copy = nullptr;
    const isa::InstructionProto* load = Named(generated.layer, "::WideToNLU");
    const isa::InstructionProto* operation =
        Named(generated.layer, "mul::HighBandwidthVectorMultiply0");
    for (const isa::InstructionProto& instruction : generated.layer) {
      if (instruction.has_dma() && &instruction != load) copy = &instruction;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(operation, nullptr);
    using program::testing::CounterUse;
    using program::testing::TileCounterUse;
    const uint32_t rows = static_cast<uint32_t>(c.rows);
    EXPECT_EQ(TileCounterUse(config, *copy, 13).signals, c.rows);
    const CounterUse arrived = TileCounterUse(config, *load, 13);
    EXPECT_EQ(arrived.waits, c.rows);
    EXPECT_EQ(arrived.highest, rows);
    EXPECT_EQ(TileCounterUse(config, *load, 12).signals, c.rows);
    const CounterUse loaded = TileCounterUse(config, *operation, 12);
    EXPECT_EQ(loaded.waits, c.rows);
    EXPECT_EQ(loaded.highest, rows);
    EXPECT_EQ(TileCounterUse(config, *operation, 0).signals, c.rows);
    // Row k's load waits until the operation is done with row k - 1.
    const CounterUse freed = TileCounterUse(config, *load, 0);
    EXPECT_EQ(freed.waits, c.rows);
    EXPECT_EQ(freed.highest, rows - 1);
  }
}

// Before the float operand moves, every tile waits until the operand
// copies' (13), the unit loads' (12) and the operations' (0) counters
// agree across the tiles, as the layer's waits count from one value of
// each. Here tile (0, 0) ran two more operations than the others before
// the layer: the others wait for counter 0 to catch up with it, and tile
// (0, 0) for nothing.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     FloatMultiplyFirstAlignsItsCountersOverTheTiles) {
  const ChipConfig config = ChipWith(true, true);
  const test_graphs::CompiledPartition compiled =
      Compile(config, {4, 4, 64, 5});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& layer = VectorLayerOf(context);
  codegen::AppendEmptyProgram(context);
  context.sync_flags().mutable_tile_counters().At(0, 0, 0, 0) = 2;
  ASSERT_TRUE(codegen::GenerateHighBandwidthMultiplyCode(
                  context, layer, context.compile_target().TileInfoOf(layer))
                  .ok());
  const codegen::Program& program = context.current_program();
  ASSERT_FALSE(program.empty());
  const isa::InstructionProto& first = program.front();
  ASSERT_TRUE(first.has_sync_flag_operation());
  std::vector<int> waiting;
  for (int t = 0; t < first.tile_enables_size(); ++t) {
    if (first.tile_enables(t)) waiting.push_back(t);
  }
  std::vector<int> others(15);
  std::iota(others.begin(), others.end(), 1);
  EXPECT_EQ(waiting, others);
  std::cerr << "T " << program::testing::TileCounterUse(config, first, 0).waits
            << " " << program::testing::TileCounterUse(config, first, 0).highest
            << "\n";
}

// After the float multiply the generator's flags are where the layer's own
// signals leave them, on every tile: the operation's progress (counter 0),
// the unit's loads (12) and the operand's copies (13), which the layers
// after it count on.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     FloatMultiplyLeavesTheFlagsItsSignalsSet) {
  const ChipConfig config = ChipWith(true, true);
  for (const MultiplyGraph& g :
       {MultiplyGraph{4, 4, 64, 5}, MultiplyGraph{2, 3, 20, 5}}) {
    SCOPED_TRACE(::testing::Message()
                 << g.y << "x" << g.x << "x" << g.z << " floats");
    const test_graphs::CompiledPartition compiled = Compile(config, g);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& layer = VectorLayerOf(context);
    codegen::AppendEmptyProgram(context);
    tiles::SyncFlags replay = context.sync_flags();
    ASSERT_TRUE(codegen::GenerateHighBandwidthMultiplyCode(
                    context, layer, context.compile_target().TileInfoOf(layer))
                    .ok());
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (instruction.has_dma() || instruction.has_tensor_operation() ||
          instruction.has_sync_flag_operation()) {
        program::ApplyInstructionSyncEffects(instruction, context.id_manager(),
                                             replay);
      }
    }
    const tiles::TileCounterTable& model = context.sync_flags().tile_counters();
    int moved = 0;
    for (const int32_t flag : {0, 12, 13}) {
      for (int32_t row = 0; row < model.rows(); ++row) {
        for (int32_t column = 0; column < model.columns(); ++column) {
          const int32_t expected =
              replay.tile_counters().At(flag, row, column, 0);
          EXPECT_EQ(model.At(flag, row, column, 0), expected)
              << "flag " << flag << " of tile " << row << ", " << column;
          moved += expected != 0;
        }
      }
    }
    EXPECT_GT(moved, 0);
  }
}

// What the road does not build stays on the CPU: refused before anything
// is emitted, so the layer's program stays empty.
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     LayersOutsideTheRoadAreRefusedUntouched) {
  struct Case {
    std::string what;
    ChipConfig config;
    int data_type;
    bool covered;
  };
  ChipConfig without_fields = ChipWith(true, false);
  without_fields.mutable_tile_config()->set_tensor_op_option_112(false);
  ChipConfig unnamed_floats = ChipWith(true, false);
  unnamed_floats.mutable_tile_config()->set_compiled_info_mode(true);
  ChipConfig narrow_transfers = ChipWith(true, true);
  narrow_transfers.mutable_tile_config()->set_narrow_transfer_bytes(4);
  // The float kinds among the operations' modes, but no float support.
  ChipConfig modes_without_floats = ChipWith(true, true);
  modes_without_floats.mutable_tile_config()->set_compiled_info_mode(false);
  for (const Case& c :
       {Case{"bytes", ChipWith(true, false), 0, true},
        Case{"floats without the float multiply", ChipWith(true, false), 5,
             false},
        Case{"floats the operations cannot name", unnamed_floats, 5, false},
        Case{"floats in transfers narrower than a unit row", narrow_transfers,
             5, false},
        Case{"without the operation fields", without_fields, 0, false},
        Case{"32-bit integers", ChipWith(true, true), 2, false},
        Case{"half floats the operations cannot name", ChipWith(true, false), 4,
             false},
        Case{"bfloat16s the operations cannot name", ChipWith(true, false), 3,
             false},
        Case{"half floats without the chip's float support",
             modes_without_floats, 4, false},
        Case{"floats on the wide-memory road", ChipWith(false, true), 5,
             false}}) {
    SCOPED_TRACE(c.what);
    const test_graphs::CompiledPartition compiled =
        Compile(c.config, {4, 4, 64, c.data_type});
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& layer = VectorLayerOf(context);
    EXPECT_EQ(codegen::VectorCodeCovers(context, layer), c.covered);
    if (c.covered) continue;
    codegen::AppendEmptyProgram(context);
    EXPECT_EQ(codegen::GenerateVectorCode(
                  context, layer, context.compile_target().TileInfoOf(layer))
                  .code(),
              absl::StatusCode::kUnimplemented);
    EXPECT_TRUE(context.current_program().empty());
  }
  // The float refusal names what the chip lacks.
  const test_graphs::CompiledPartition compiled =
      Compile(ChipWith(true, false), {4, 4, 64, 5});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  EXPECT_EQ(
      codegen::HighBandwidthMultiplyCovers(context, VectorLayerOf(context)),
      absl::UnimplementedError("Float multiply mul needs the chip's "
                               "float high-bandwidth multiply."));
}

// A 32-bit float operand broadcast over y and x, as either input, holds
// fewer rows than the operation waits for: refused, on a chip that builds
// the unbroadcast float product.
TEST(GeneratedHighBandwidthMultiplyModelsTest, BroadcastFloatsAreRefused) {
  const ChipConfig config = ChipWith(true, true);
  for (const bool moved_first : {false, true}) {
    SCOPED_TRACE(moved_first ? "broadcast first" : "broadcast second");
    const std::unique_ptr<LayerGraph> graph = testing::BuildGraph(
        {testing::Input("a", 1, 4, 4, 64, TypeOf(5, 0.5)),
         testing::Input("b", 1, 1, 1, 64, TypeOf(5, 0.5)),
         model::MakeBroadcastLayer(
             "m", {model::kBroadcastY, model::kBroadcastX}, 1, 4, 4, 64, "b"),
         model::MakeVectorLayerForActivationKind(
             "mul", TypeOf(5, 0.25), Operation::MULTIPLY, model::NONE,
             moved_first ? std::vector<std::string>{"m", "a"}
                         : std::vector<std::string>{"a", "m"}),
         model::MakeOutputLayerFromExtents("out", 1, 4, 4, 64, "mul")});
    const test_graphs::CompiledPartition compiled =
        test_graphs::CompileLayerGraph(*graph, config,
                                       DefaultCompilerOptionsForChip(config));
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    EXPECT_EQ(
        codegen::HighBandwidthMultiplyCovers(context, VectorLayerOf(context))
            .code(),
        absl::StatusCode::kUnimplemented);
    EXPECT_FALSE(codegen::VectorCodeCovers(context, VectorLayerOf(context)));
  }
  // Unbroadcast, the same product is built.
  const test_graphs::CompiledPartition compiled =
      Compile(config, {4, 4, 64, 5});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  EXPECT_TRUE(
      codegen::HighBandwidthMultiplyCovers(context, VectorLayerOf(context))
          .ok());
}

// "b" of one position broadcast along y and x, or of one channel with a
// dimension list holding 4 (a duplicate along the batch), to "a"'s 8 x 8
// map (2 x 2 positions a tile), as either input, on tiles of one and two
// threads: the operation walks the broadcast operand in place, one per
// work item, and what is emitted encodes and passes the wait and ordering
// checkers. Either way round "a" is read first, its zero point the
// operation's first value, and "b" is walked as the parameters; a
// duplicate marks the batch broadcast (field 37).
TEST(GeneratedHighBandwidthMultiplyModelsTest,
     BroadcastOperandsAreReadInPlace) {
  struct Case {
    std::vector<model::DimensionKind> dimensions;
    int operand_y_x;  // "b"'s y and x
    int operand_z;    // "b"'s z
    bool duplicate;
  };
  for (const Case& c :
       {Case{{model::kBroadcastY, model::kBroadcastX}, 1, 64, false},
        Case{{model::kBroadcastZ}, 8, 1, true}}) {
    for (const int threads : {1, 2}) {
      const ChipConfig config = WithThreads(ChipWith(true, false), threads);
      std::map<std::string, int> items;
      for (int u = 0; u < threads; ++u) {
        items["mul::HighBandwidthVectorMultiply" + std::to_string(u)] = 16;
      }
      std::vector<std::pair<uint32_t, uint32_t>> reads;
      for (const bool moved_first : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << (c.duplicate ? "list holding 4" : "y and x")
                     << (moved_first ? ", broadcast first" : "") << ", "
                     << threads << " threads");
        const std::unique_ptr<LayerGraph> graph = testing::BuildGraph(
            {testing::Input("a", 1, 8, 8, 64, TypeOf(0, 0.5)),
             testing::Input("b", 1, c.operand_y_x, c.operand_y_x, c.operand_z,
                            testing::U8(0.5, 9)),
             model::MakeBroadcastLayer("m", c.dimensions, 1, 8, 8, 64, "b"),
             model::MakeVectorLayerForActivationKind(
                 "mul", TypeOf(0, 0.25), Operation::MULTIPLY, model::NONE,
                 moved_first ? std::vector<std::string>{"m", "a"}
                             : std::vector<std::string>{"a", "m"}),
             model::MakeOutputLayerFromExtents("out", 1, 8, 8, 64, "mul")});
        const test_graphs::CompiledPartition compiled =
            test_graphs::CompileLayerGraph(
                *graph, config, DefaultCompilerOptionsForChip(config));
        codegen::ModelCodeGenerator& context =
            *compiled.compilation->code_generator();
        ASSERT_TRUE(codegen::VectorCodeCovers(context, VectorLayerOf(context)));
        const codegen::Program multiply =
            codegen::testing::GenerateRecordedModelCode(
                config, context, *compiled.graph, layer_kind::kVector)
                .layer;
        EXPECT_EQ(OperationTiles(multiply), items);
        const isa::InstructionProto* operation =
            Named(multiply, "mul::HighBandwidthVectorMultiply0");
        ASSERT_NE(operation, nullptr);
        const isa::TensorOperationProto& op = operation->tensor_operation();
        EXPECT_EQ(op.operation().flag_37(), c.duplicate);
        EXPECT_EQ(op.operation().value_16bit(), 3);
        EXPECT_EQ(op.operation().window_16bit(), 9);
        reads.emplace_back(op.read().base_address(),
                           op.wide_memory_read_for_parameters().base_address());
      }
      ASSERT_EQ(reads.size(), 2u);
      EXPECT_EQ(reads[0], reads[1]);
      EXPECT_NE(reads[0].first, reads[0].second);
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
