// A constant feeding a reshape whose output z is padded: the padding
// spreads the reshape's input over groups (one value, then padding), which
// a constant's stream, holding its values one after another, cannot give.
// A padding layer between them spreads the values; the constant keeps the
// shape of its data and its slice copies just the bytes its stream holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "backend/executable_builder.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/memory_buffer.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tiles/compile_state/model_compile_state.h"
#include "transform/model_transformer.h"

namespace korvex {
namespace {

using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;

constexpr int32_t kValues = 20;

// input [1, 20] and a constant [1, 20] of another quantization, requantized,
// their MAXIMUM reshaped to [1, 5, 4, 1]. The command line's road moves the
// reshape onto the constant's branch and pads its output z from 1 to 4.
std::string MaximumWithConstantReshaped() {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, 3);
  const int input = b.AddInput(TensorType::INT8, {1, kValues}, "input", q);
  std::vector<uint8_t> values(kValues);
  for (int32_t i = 0; i < kValues; ++i) {
    values[i] = static_cast<uint8_t>(7 * i + 1);
  }
  const int constant = b.AddConstant(TensorType::INT8, {1, kValues}, values,
                                     "c", Quantization::PerTensor(0.02f, -5));
  const int requantized = b.AddTensor(TensorType::INT8, {1, kValues}, "cq", q);
  b.AddOperator(BuiltinOperator::QUANTIZE, {constant}, {requantized}, {}, 2);
  const int maximum = b.AddTensor(TensorType::INT8, {1, kValues}, "max", q);
  b.AddOperator(BuiltinOperator::MAXIMUM, {input, requantized}, {maximum}, {},
                2);
  const std::vector<int32_t> shape = {1, 5, 4, 1};
  const int reshaped = b.AddTensor(TensorType::INT8, shape, "reshaped", q);
  b.AddReshape(maximum, reshaped, shape);
  b.AddOutput(reshaped);
  return b.Build();
}

TEST(PaddedConstantReadsTest, ConstantKeepsItsDataShapeWhenItsReshapeIsPadded) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  // Translated as the command line does, through MLIR.
  const std::string bytes = MaximumWithConstantReshaped();
  auto loaded = tflite::testing::Load(bytes);
  tflite::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  std::unique_ptr<frontend::GraphConverter> converter =
      frontend::MakeGraphConverter(frontend::test_graphs::MlirSettings(), 13,
                                   nullptr);
  std::vector<int> selected;
  ASSERT_TRUE(converter->SelectNodes(subgraph.context(), &selected).ok());
  const auto partitions =
      frontend::test_graphs::PartitionsToExport(subgraph, selected);
  ASSERT_EQ(partitions.size(), 1u);
  auto translated = converter->Translate(
      subgraph.context(), partitions[0].params, partitions[0].runtime_inputs);
  ASSERT_TRUE(translated.ok()) << translated.status();
  std::unique_ptr<LayerGraph> graph =
      ModelTransformer(&config, options)
          .Transform(**translated, (*translated)->model().name())
          .value();
  backend::ExecutableBuilder builder(config, graph.get(), options);
  const auto built = builder.Build(nullptr);
  ASSERT_TRUE(built.ok()) << built.status();
  codegen::ModelCodeGenerator& context =
      *builder.compilation()->code_generator();
  const auto& target = context.compile_target();

  const Layer* constant = nullptr;
  const Layer* reshape = nullptr;
  for (const Layer* layer : target.layers()) {
    if (layer->kind() == layer_kind::kConstant) constant = layer;
    if (layer->kind() == layer_kind::kReshape) reshape = layer;
  }
  ASSERT_NE(constant, nullptr);
  ASSERT_NE(reshape, nullptr);
  // The reshape reads its padded run from a layer that makes it...
  const Layer& spread = *reshape->inputs().at(0);
  EXPECT_EQ(model::RangeSize(spread.output_region().z), 4 * kValues);
  ASSERT_EQ(spread.inputs().size(), 1u);
  EXPECT_EQ(model::RangeSize(spread.inputs().at(0)->output_region().z),
            kValues);
  // ...and the constant holds just its values on every tile.
  EXPECT_EQ(model::RangeSize(constant->output_region().z), kValues);
  for (const auto& row : target.TileInfoOf(*constant).rows) {
    for (const TileInfo& tile : row) {
      const model::TensorBox& box = tile.output_buffer.slice().box;
      if (box.empty()) continue;
      EXPECT_EQ(box.z.first, 0);
      EXPECT_EQ(box.z.last, kValues - 1);
    }
  }

  // The constant's slice (the one-dimensional one, the input being an
  // image) writes the narrow rows its 20 bytes fill, no more.
  const isa::InstructionProto* slice = nullptr;
  for (const isa::InstructionProto& instruction : context.instructions()) {
    if (absl::EndsWith(instruction.name(), "::WideToNarrowFor1DImageSlicing")) {
      EXPECT_EQ(slice, nullptr) << "a second one-dimensional slice";
      slice = &instruction;
    }
  }
  ASSERT_NE(slice, nullptr);
  ASSERT_TRUE(slice->has_dma());
  ASSERT_GE(slice->dma().read().loops_size(), 1);
  ASSERT_GE(slice->dma().write().loops_size(), 1);
  EXPECT_EQ(slice->dma().read().loops(0).limit(), 0);  // one wide row
  const int64_t row_bytes = config.tile_config().narrow_memory_row_bytes();
  ASSERT_GT(row_bytes, 0);
  EXPECT_EQ(slice->dma().write().loops(0).limit() + 1,
            (kValues + row_bytes - 1) / row_bytes);
}

}  // namespace
}  // namespace korvex
