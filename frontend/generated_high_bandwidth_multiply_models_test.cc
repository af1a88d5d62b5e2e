// Hand-built layer graphs of an element-wise MULTIPLY of two inputs through
// the transformer, the real compile and model code generation, on copies of
// the embedded chip whose tensor operations read their second operand from
// narrow memory (the high-bandwidth multiply) and, for 32-bit floats, that
// support floats. No chip shipped here takes this road. The inputs' own
// code is stood in for by a full fence; everything after them is the built
// table's.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/high_bandwidth_multiply_code.h"
#include "codegen/layers/vector_layer_code.h"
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

// Inputs "a" and "b" of [batch, y, x, z] elements multiplied into the
// model's output.
struct MultiplyGraph {
  int y, x, z;
  int data_type = 0;  // 0 bytes, 1 two-byte integers, 5 32-bit floats
  int batch = 1;
};

model::TensorTypeProto TypeOf(int data_type, double scale) {
  switch (data_type) {
    case 0:
      return testing::U8(scale, 3);
    case 1:
      return testing::U16(scale, 3);
    default:
      return testing::FloatType(data_type);
  }
}

std::unique_ptr<LayerGraph> Graph(const MultiplyGraph& g) {
  return testing::BuildGraph(
      {testing::Input("a", g.batch, g.y, g.x, g.z, TypeOf(g.data_type, 0.5)),
       testing::Input("b", g.batch, g.y, g.x, g.z, TypeOf(g.data_type, 0.5)),
       model::MakeVectorLayerForActivationKind(
           "mul", TypeOf(g.data_type, 0.25), Operation::MULTIPLY, model::NONE,
           std::vector<std::string>{"a", "b"}),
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
    TileArrayConfig& tiles = *config.mutable_tile_config();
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
  for (const Layer* layer : context.compile_target().layers()) {
    if (layer->kind() == layer_kind::kVector) return *layer;
  }
  ADD_FAILURE() << "no VECTOR layer";
  return *context.compile_target().layers().front();
}

struct Generated {
  codegen::Program program;
  codegen::Program multiply;  // What the VECTOR layer emitted.
};

// In a fresh thread, which numbers code generation's tensor graphs from 0
// as a compile of its own does.
Generated Generate(const ChipConfig& config, const MultiplyGraph& graph) {
  const test_graphs::CompiledPartition compiled = Compile(config, graph);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  Generated generated;
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    codegen::testing::RecordLayerCode(table, layer_kind::kVector,
                                      &generated.multiply);
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *compiled.graph, table);
  }).join();
  return generated;
}

TEST(GeneratedHighBandwidthMultiplyModelsTest,
     MultipliesGenerateEncodeAndRepeat) {
  const ChipConfig config = ChipWith(true, true);
  for (const MultiplyGraph& g :
       {MultiplyGraph{4, 4, 64}, MultiplyGraph{4, 4, 64, 1},
        MultiplyGraph{4, 4, 64, 5}}) {
    SCOPED_TRACE(::testing::Message() << g.data_type);
    const Generated first = Generate(config, g);
    const Generated second = Generate(config, g);
    ASSERT_EQ(first.program.size(), second.program.size());
    for (size_t i = 0; i < first.program.size(); ++i) {
      EXPECT_EQ(first.program[i].SerializeAsString(),
                second.program[i].SerializeAsString())
          << "instruction " << i;
    }
    for (const isa::InstructionProto& instruction : first.multiply) {
      std::cout << instruction.name() << "\n";
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
