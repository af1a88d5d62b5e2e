// Element-wise additions through the real compile on a copy of the
// embedded chip that switches per work item (tile field 112) with two
// threads per tile, a chip no shipped configuration describes: the
// TensorFlow Lite models go through the translation, the transformer, the
// compile and model code generation with the built table. What is emitted
// encodes, leaves no wait open and repeats byte for byte.

#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/vector_layer_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

using Net = tflite::testing::QuantizedNet;

struct Generated {
  codegen::Program program;
  codegen::Program vector;  // what the VECTOR layers emitted
};

// The model's one partition, generated whole in a fresh thread (which
// numbers the tensor graphs from 0, as a compile of its own does).
Generated Generate(const ChipConfig& config, const std::string& model) {
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  Generated generated;
  if (partitions.empty()) return generated;
  test_graphs::CompiledPartition& one = partitions.front();
  codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
  std::thread([&] {
    codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
    codegen::testing::RecordLayerCode(table, layer_kind::kVector,
                                      &generated.vector);
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *one.graph, table);
  }).join();
  return generated;
}

std::string Plain() {
  Net net;
  net.Output(net.Add(net.Input({1, 4, 4, 32}, "a"),
                     net.Input({1, 4, 4, 32}, "b"), Net::Activation::NONE,
                     "sum"));
  return net.Build();
}

std::string SpreadOverRowsAndColumns() {
  Net net;
  net.Output(net.Add(net.Input({1, 4, 4, 16}, "a"),
                     net.Input({1, 1, 1, 16}, "b"), Net::Activation::NONE,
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

ChipConfig SwitchingChip(int threads) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_tensor_op_option_112(true);
  config.mutable_tile_config()->set_threads_per_tile(threads);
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

// The wide-to-narrow copies into the scratch, all ahead of the first
// operation.
int ReshapingCopies(const codegen::Program& program) {
  int count = 0;
  bool operated = false;
  for (const isa::InstructionProto& instruction : program) {
    operated |= instruction.has_tensor_operation();
    // Named ones are other copies (the non-linear unit's loads).
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 5 &&
        instruction.name().empty()) {
      EXPECT_FALSE(operated) << "a reshaping copy after an operation";
      ++count;
    }
  }
  return count;
}

// Plain additions, additions of an operand spread over rows and columns
// (read through the reshaping of the other operand into the scratch, work
// item by work item, ahead of the operations) and of one spread along z
// (scaled into the non-linear unit first), with one and two threads per
// tile: one operation of kind 8 per work item holding data, on that item's
// bank.
TEST(WorkItemElementWiseModelsTest, AdditionsComputePerWorkItem) {
  struct Case {
    const char* name;
    std::string model;
    int threads;
    std::map<int, int> tiles_per_item;
    bool reshapes;
  };
  const std::string plain = Plain();
  const std::string spread = SpreadOverRowsAndColumns();
  const std::string biased = ConvolutionPlusSpreadBias();
  for (const Case& c : {
           Case{"plain", plain, 2, {{0, 16}, {1, 16}}, false},
           Case{"plain, one thread", plain, 1, {{0, 16}}, false},
           Case{"spread", spread, 2, {{0, 16}, {1, 16}}, true},
           Case{"spread, one thread", spread, 1, {{0, 16}}, true},
           Case{"convolution plus bias", biased, 2, {{0, 16}, {1, 16}}, true},
           Case{"spread along z", SpreadAlongZ(), 2, {{0, 16}, {1, 16}}, false},
       }) {
    SCOPED_TRACE(c.name);
    const ChipConfig config = SwitchingChip(c.threads);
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
  }
}

}  // namespace
}  // namespace korvex::frontend
