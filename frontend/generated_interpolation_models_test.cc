// Hand-built int8 models that resize an image, through the real compile and
// model code generation on the embedded chip: the resize reaches the image
// interpolation generator, and the programs complete, verify, encode and
// repeat byte for byte.

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/resize_models.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ResizeModel;
using tflite::testing::ResizeShape;

// The model's code through model code generation with the built table; the
// programs must encode and release every wait. The image interpolation's
// own instructions go to `interpolation`.
codegen::Program GenerateModel(const std::string& model,
                               codegen::Program* interpolation = nullptr) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, config, options);
  EXPECT_EQ(partitions.size(), 1u);
  if (partitions.size() != 1) return {};
  codegen::ModelCodeGenerator& context =
      *partitions[0].compilation->code_generator();
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  if (interpolation != nullptr) {
    codegen::testing::RecordLayerCode(table, layer_kind::kImageInterpolation,
                                      interpolation);
  }
  return codegen::testing::GenerateCheckedModelCode(
      config, context, *partitions[0].graph, table);
}

// Bilinear and nearest-neighbour growth of a single-channel image, whole
// and by half again, pooled back: every layer has its generator; the
// resize's neighbour exchanges (operation 5) follow the copies of the
// image's last column and row into its padding; the programs encode, pass
// the wait checker and repeat byte for byte.
TEST(GeneratedInterpolationModelsTest, GrownImagesGenerateEncodeAndRepeat) {
  for (const ResizeShape& shape :
       {ResizeShape{8, 8, 1, 16, 16, true}, ResizeShape{8, 8, 1, 16, 16, false},
        ResizeShape{8, 8, 1, 12, 12, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.y << "x" << shape.x << " -> " << shape.out_y << "x"
                 << shape.out_x << (shape.bilinear ? " bilinear" : " nearest"));
    const std::string model = ResizeModel(shape);
    codegen::Program interpolation;
    const codegen::Program first = GenerateModel(model, &interpolation);
    const codegen::Program second = GenerateModel(model);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].SerializeAsString(), second[i].SerializeAsString())
          << "instruction " << i;
    }
    // The edge copies (movements and compute copies) come before the
    // first exchange; every exchange is one.
    int exchanges = 0;
    int copies_before = 0;
    for (const isa::InstructionProto& instruction : interpolation) {
      const bool exchange =
          instruction.has_tensor_operation() &&
          instruction.tensor_operation().operation().type() == 5;
      if (exchange) {
        EXPECT_TRUE(instruction.tensor_operation().has_neighbor_exchange());
        ++exchanges;
      } else if (exchanges == 0 && (instruction.has_dma() ||
                                    instruction.has_tensor_operation())) {
        ++copies_before;
      }
    }
    EXPECT_GE(exchanges, 1);
    EXPECT_GE(copies_before, 1);
  }
}

// A halved image steps two source positions at a time, more than the
// chip's one integer bit of interpolation coordinates holds: the resize is
// not covered and stays on the CPU rather than reaching the encoder.
TEST(GeneratedInterpolationModelsTest,
     StepsBeyondTheFixedPointFieldAreRefused) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const auto& [shape, covered] :
       {std::pair{ResizeShape{16, 16, 1, 8, 8, true}, false},
        std::pair{ResizeShape{8, 8, 1, 16, 16, true}, true},
        std::pair{ResizeShape{12, 12, 1, 8, 8, false}, true}}) {
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(ResizeModel(shape), config, options);
    ASSERT_EQ(partitions.size(), 1u);
    const codegen::ModelCodeGenerator& context =
        *partitions[0].compilation->code_generator();
    int interpolations = 0;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kImageInterpolation) continue;
      ++interpolations;
      EXPECT_EQ(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                           context, *layer),
                covered)
          << layer->ToString();
    }
    EXPECT_EQ(interpolations, 1);
  }
}

}  // namespace
}  // namespace korvex::frontend
