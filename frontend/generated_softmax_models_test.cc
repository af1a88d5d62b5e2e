// Softmaxes over several rows through the real compile and model code
// generation on the embedded chip: how the product with each row's
// broadcast reciprocal streams the exponentials into wide memory.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/instruction_streams.h"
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

// The code of the softmax's product with each row's broadcast reciprocal
// (its one MULTIPLY vector layer), from the whole graph's generation held
// to the wait and ordering checkers.
codegen::Program ProductCode(const std::string& model) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, chip,
                                     DefaultCompilerOptionsForChip(chip));
  EXPECT_EQ(partitions.size(), 1u);
  test_graphs::CompiledPartition& one = partitions.front();
  codegen::Program product;
  std::thread([&] {
    codegen::LayerGeneratorTable table =
        codegen::testing::BuiltGeneratorsWithFencedInputs();
    const codegen::LayerGeneratorEntry entry = *table.Find(layer_kind::kVector);
    table.Add(
        layer_kind::kVector,
        [entry, &product](codegen::ModelCodeGenerator& c, const Layer& layer,
                          const LayerTileInfo& tiles) {
          const size_t before = c.current_program().size();
          const absl::Status status = entry.generate(c, layer, tiles);
          if (layer.layer_proto().vector().op() ==
              model::VectorLayerParameters::MULTIPLY) {
            product.insert(product.end(), c.current_program().begin() + before,
                           c.current_program().end());
          }
          return status;
        },
        entry.admits);
    codegen::testing::GenerateCheckedModelCode(
        chip, *one.compilation->code_generator(), *one.graph, table);
  }).join();
  return product;
}

// What a copy of the exponentials into wide memory reads: its narrow walk
// and the last pass of its loop 1, when that pass shortens loop 0.
std::string NarrowRead(const isa::InstructionProto& copy) {
  const isa::TtuConfigProto& read = copy.dma().read();
  std::string text = codegen::testing::StreamText(read);
  if (read.last_iteration_loop_index() > 0) {
    absl::StrAppend(&text, " last pass of ", read.last_iteration_loop_index(),
                    ": ", read.last_iteration_inner_limit());
  }
  return text;
}

// Each pixel's copy reads the pixel's own narrow rows of 4 bytes, in order,
// in blocks of a wide row's 4 lines, and none of the next pixel's: the last
// pixel's copy ends with its buffer. Two 16-bit channels (padded to 4: 2
// rows) fill less than a block; ten (padded to 12: 6 rows) take a block and
// one of 2 rows. One tile group holds 4 pixels, another a z part of them.
TEST(GeneratedSoftmaxTest, ProductsStreamEachPixelsOwnRows) {
  struct Case {
    int depth;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {2,
       {"base_address: 0 loops: [{limit: 1 step: 1 address}, {limit: 2 step: "
        "2 address}, {limit: 4 step: 4 address}, {limit: 0 step: 1}, {limit: "
        "0 step: 1}, {limit: 0 step: 1}]",
        "base_address: 26 loops: [{limit: 1 step: 1 address}, {limit: 2 "
        "step: 2 address}, {limit: 4 step: 4 address}, {limit: 0 step: 1}, "
        "{limit: 0 step: 1}, {limit: 0 step: 1}]"}},
      {10,
       {"base_address: 0 loops: [{limit: 3 step: 1 address}, {limit: 4 step: "
        "4 address}, {limit: 6 step: 6 address}, {limit: 12 step: 12 "
        "address}, {limit: 0 step: 1}, {limit: 0 step: 1}] last pass of 1: 1",
        "base_address: 50 loops: [{limit: 1 step: 1 address}, {limit: 2 "
        "step: 2 address}, {limit: 4 step: 4 address}, {limit: 0 step: 1}, "
        "{limit: 0 step: 1}, {limit: 0 step: 1}]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Net net;
    net.Output(net.Softmax(net.Input({1, 8, 8, c.depth}), "softmax"));
    std::vector<std::string> reads;
    for (const isa::InstructionProto& instruction : ProductCode(net.Build())) {
      if (!instruction.has_dma()) continue;
      EXPECT_EQ(instruction.dma().dma_opcode(), isa::DMA_OPCODE_4);
      reads.push_back(NarrowRead(instruction));
    }
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, c.reads);
  }
}

}  // namespace
}  // namespace korvex::frontend
