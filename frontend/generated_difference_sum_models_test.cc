// Hand-built layer graphs of a VECTOR difference sum of two inputs,
// through the transformer, the real compile and model code generation on
// a copy of the embedded chip that computes difference sums. No TensorFlow
// Lite operator reaches the difference sums in the direct translation, so
// the graphs start at the layer model. The inputs' own code is stood in for
// by a full fence; everything after them is the built table's.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/elementwise/difference_sum_code.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/test_graphs.h"

namespace korvex::frontend {
namespace {

using Operation = model::VectorLayerParameters;

// The difference sum `op` of inputs "a" and "b" of [1, y, x, z] elements
// (bytes, or two bytes each) with one zero point, into the model's output.
struct SumGraph {
  Operation::VectorOperation op;
  int y, x, z;
  bool two_bytes = false;
  int batch = 1;
};

std::unique_ptr<LayerGraph> DifferenceGraph(const SumGraph& g) {
  auto type = [&g](double scale) {
    return g.two_bytes ? testing::U16(scale, 3) : testing::U8(scale, 3);
  };
  return testing::BuildGraph(
      {testing::Input("a", g.batch, g.y, g.x, g.z, type(0.5)),
       testing::Input("b", g.batch, g.y, g.x, g.z, type(0.5)),
       model::MakeVectorLayerForActivationKind(
           "sum", type(0.25), g.op, model::NONE,
           std::vector<std::string>{"a", "b"}),
       model::MakeOutputLayerFromExtents("out", g.batch, g.y, g.x, g.z,
                                         "sum")});
}

// The embedded chip with the capabilities asked for, its tensor operations
// naming their cell operator (which tells the two sums apart).
ChipConfig ChipWith(bool squared, bool absolute) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_tensor_op_option_144(true);
  config.mutable_tile_config()->set_squared_difference_sum_supported(squared);
  config.mutable_tile_config()->set_absolute_difference_sum_supported(absolute);
  return config;
}

test_graphs::CompiledPartition Compile(const ChipConfig& config,
                                       const SumGraph& graph) {
  return test_graphs::CompileLayerGraph(*DifferenceGraph(graph), config,
                                        DefaultCompilerOptionsForChip(config));
}

const Layer& VectorLayerOf(codegen::ModelCodeGenerator& context) {
  return codegen::testing::FirstLayerOfKind(context, layer_kind::kVector);
}

struct Generated {
  codegen::Program program;
  codegen::Program sum;  // What the VECTOR layer emitted.
};

// The whole model's code, the VECTOR layer's recorded.
Generated Generate(const ChipConfig& config, const SumGraph& graph) {
  const test_graphs::CompiledPartition compiled = Compile(config, graph);
  codegen::testing::RecordedModelCode recorded =
      codegen::testing::GenerateRecordedModelCode(
          config, *compiled.compilation->code_generator(), *compiled.graph,
          layer_kind::kVector);
  return {std::move(recorded.program), std::move(recorded.layer)};
}

// The tiles the copies (`dma`) or the operations run on, added up over
// the instructions (one instruction can run on several tiles).
int CountOf(const codegen::Program& program, bool dma) {
  int count = 0;
  for (const isa::InstructionProto& instruction : program) {
    if (dma ? !instruction.has_dma() : !instruction.has_tensor_operation()) {
      continue;
    }
    for (const bool enabled : instruction.tile_enables()) count += enabled;
  }
  return count;
}

// Both sums, on maps split over the tiles in x and y and in z, of a z the
// compile pads, of two-byte elements and of two batches: on every tile holding
// output one copy of the second input into wide memory and one operation of
// kind 8, the copies first; the programs encode, pass the wait checker and
// repeat byte for byte.
TEST(GeneratedDifferenceSumModelsTest, SumsGenerateEncodeAndRepeat) {
  const ChipConfig config = ChipWith(true, true);
  struct Case {
    SumGraph graph;
    int tiles;  // holding output
    int mode;   // the operation's arithmetic mode
  };
  constexpr auto kSquared = Operation::SUM_OF_SQUARED_DIFFERENCE;
  constexpr auto kAbsolute = Operation::SUM_OF_ABSOLUTE_DIFFERENCE;
  // Bytes with bytes are mode 14, two-byte elements with two-byte ones 0.
  for (const Case& c :
       {Case{{kSquared, 4, 4, 64}, 16, 14}, Case{{kAbsolute, 4, 4, 64}, 16, 14},
        Case{{kSquared, 1, 1, 1024}, 16, 14},
        Case{{kAbsolute, 2, 3, 20}, 6, 14}, Case{{kSquared, 4, 4, 3}, 16, 14},
        Case{{kAbsolute, 4, 4, 64, true}, 16, 0},
        Case{{kSquared, 2, 2, 64, false, 2}, 4, 14}}) {
    const SumGraph& g = c.graph;
    SCOPED_TRACE(::testing::Message()
                 << g.op << " " << g.batch << "x" << g.y << "x" << g.x << "x"
                 << g.z << " " << g.two_bytes);
    const Generated first = Generate(config, g);
    const Generated second = Generate(config, g);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    const int copies = CountOf(first.sum, true);
    const int operations = CountOf(first.sum, false);
    EXPECT_EQ(copies, c.tiles);
    EXPECT_EQ(operations, c.tiles);
    int seen_operations = 0;
    for (const isa::InstructionProto& instruction : first.sum) {
      if (instruction.has_tensor_operation()) {
        ++seen_operations;
        const isa::TensorOperationField20Proto& operation =
            instruction.tensor_operation().operation();
        EXPECT_EQ(operation.type(), 8);
        // Sub-operation 1 squares the differences, 2 takes their size.
        EXPECT_EQ(operation.cell_operator_a(), g.op == kSquared ? 1 : 2);
        EXPECT_EQ(operation.arithmetic_mode(), c.mode);
        EXPECT_EQ(instruction.id().kind(), 0);
      } else if (instruction.has_dma()) {
        EXPECT_EQ(seen_operations, 0) << "a copy after the first operation";
        EXPECT_EQ(instruction.id().kind(), 1);
      }
    }
  }
}

// A map split along z: every tile's slice lies further along the same
// allocation, and its copy and its operation read its own slices (16 rows
// of 4 bytes, 64 bytes on from the tile before), not the allocation's
// first ones.
TEST(GeneratedDifferenceSumModelsTest, ZSplitTilesReadTheirOwnSlices) {
  const Generated generated =
      Generate(ChipWith(true, false),
               {Operation::SUM_OF_SQUARED_DIFFERENCE, 1, 1, 1024});
  std::vector<uint32_t> copies;      // narrow rows
  std::vector<uint32_t> operations;  // bytes
  for (const isa::InstructionProto& instruction : generated.sum) {
    if (instruction.has_dma()) {
      copies.push_back(instruction.dma().read().base_address());
    } else if (instruction.has_tensor_operation()) {
      operations.push_back(
          instruction.tensor_operation().read().base_address());
    }
  }
  for (auto [bases, step] : {std::pair{&copies, 16u}, {&operations, 64u}}) {
    ASSERT_EQ(bases->size(), 16u);
    std::sort(bases->begin(), bases->end());
    for (size_t i = 1; i < bases->size(); ++i) {
      EXPECT_EQ((*bases)[i], (*bases)[0] + step * i);
    }
  }
}

// On a chip addressing narrow memory by byte the copy would need access
// bytes its walks do not give (the emitter refuses it): the layer stays on
// the CPU instead of failing the compile.
TEST(GeneratedDifferenceSumModelsTest, ByteAddressedNarrowMemoryStaysOnTheCpu) {
  ChipConfig config = ChipWith(true, true);
  config.mutable_tile_config()->set_byte_narrow_addressing(true);
  const test_graphs::CompiledPartition compiled =
      Compile(config, {Operation::SUM_OF_SQUARED_DIFFERENCE, 4, 4, 64});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& layer = VectorLayerOf(context);
  EXPECT_FALSE(codegen::VectorCodeCovers(context, layer));
  context.programs().emplace_back();
  EXPECT_EQ(codegen::GenerateDifferenceSumCode(
                context, layer, context.compile_target().TileInfoOf(layer))
                .code(),
            absl::StatusCode::kInvalidArgument);
}

// Each sum needs its own capability: a chip with the squared one only
// builds SUM_OF_SQUARED_DIFFERENCE whole and keeps the absolute one off
// the tiles; called anyway, the generator refuses it before emitting
// anything. Without either capability both stay on the CPU.
TEST(GeneratedDifferenceSumModelsTest, EachSumNeedsItsCapability) {
  struct Case {
    bool squared, absolute;
    Operation::VectorOperation op;
    bool covered;
  };
  for (const Case& c :
       {Case{true, false, Operation::SUM_OF_SQUARED_DIFFERENCE, true},
        Case{true, false, Operation::SUM_OF_ABSOLUTE_DIFFERENCE, false},
        Case{false, true, Operation::SUM_OF_ABSOLUTE_DIFFERENCE, true},
        Case{false, false, Operation::SUM_OF_SQUARED_DIFFERENCE, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.squared << c.absolute << " op " << c.op);
    const ChipConfig config = ChipWith(c.squared, c.absolute);
    const test_graphs::CompiledPartition compiled =
        Compile(config, {c.op, 4, 4, 64});
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& layer = VectorLayerOf(context);
    EXPECT_EQ(codegen::VectorCodeCovers(context, layer), c.covered);
    if (c.covered) {
      EXPECT_EQ(CountOf(Generate(config, {c.op, 4, 4, 64}).sum, false), 16);
      continue;
    }
    // No program is open yet: any emission would end the process.
    EXPECT_EQ(codegen::GenerateDifferenceSumCode(
                  context, layer, context.compile_target().TileInfoOf(layer)),
              absl::InvalidArgumentError(
                  "Operation is not supported by this system."));
  }
}

// A tile whose first work item holds no data still copies its second input
// and advances flag 13 by the copy's one signal, but computes nothing.
TEST(GeneratedDifferenceSumModelsTest, EmptyFirstItemCopiesButComputesNothing) {
  const ChipConfig config = ChipWith(true, true);
  const test_graphs::CompiledPartition compiled =
      Compile(config, {Operation::SUM_OF_SQUARED_DIFFERENCE, 4, 4, 64});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& layer = VectorLayerOf(context);
  LayerTileInfo tiles = context.compile_target().TileInfoOf(layer);
  TileInfo& emptied = tiles.rows.at(1).at(2);
  ASSERT_TRUE(emptied.input_regions.has_value());
  emptied.input_regions->front().buffer.mutable_slice().box.x =
      model::kEmptyInterval;
  const tiles::SyncFlags& flags = context.sync_flags();
  const int32_t before = flags.tile_counters().At(13, 1, 2, 0);
  context.programs().emplace_back();
  ASSERT_TRUE(codegen::GenerateDifferenceSumCode(context, layer, tiles).ok());
  EXPECT_EQ(CountOf(context.current_program(), true), 16);
  EXPECT_EQ(CountOf(context.current_program(), false), 15);
  EXPECT_EQ(flags.tile_counters().At(13, 1, 2, 0),
            static_cast<int32_t>((before + 1) & flags.tile_mask()));
  EXPECT_EQ(flags.tile_counters().At(13, 0, 0, 0),
            flags.tile_counters().At(13, 1, 2, 0));
}

}  // namespace
}  // namespace korvex::frontend
