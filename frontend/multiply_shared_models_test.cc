// The element-wise multiplies of the shared int8 models' softmax layers in
// the real compile, generated on their own: per tile the operand copy, the
// products and the packing, each phase in a group of its own, closed by
// fences; the softmax's last multiply, by an operand broadcast along the
// batch, as the streamed operand and one operation per tile; on a chip
// with the high-bandwidth multiply, one operation per tile each. What is
// emitted verifies and encodes, releases every wait it carries and repeats
// exactly.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/vector_layer.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

struct Generated {
  std::string name;
  std::string bytes;
  // The instruction-id kinds of the tile instructions, in program order.
  std::vector<int> ids;
  // Fences after the last tile instruction, and the flags each settles.
  int closing_fences = 0;
  std::vector<uint32_t> closing_masks;
  // The flags of the last fence before the first packing (id 3).
  uint32_t before_packing_mask = 0;
  // Whether a tensor operation marks its operand broadcast along the batch.
  bool batch_broadcast = false;
};

uint32_t FlagBits(const isa::InstructionProto& fence) {
  uint32_t bits = 0;
  const auto& mask = fence.sync_flag_operation().flag_mask();
  for (int i = 0; i < mask.size() && i < 32; ++i) {
    if (mask[i]) bits |= 1u << i;
  }
  return bits;
}

// Per MULTIPLY layer of the model that the VECTOR generator covers, its
// code alone in a program of its own; the others must be refused untouched.
std::vector<Generated> GenerateMultiplies(
    const std::string& file,
    const ChipConfig& config = isa::testing::FirstGenerationChip()) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<Generated> generated;
  int refused = 0;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kVector ||
          dynamic_cast<const VectorLayer&>(*layer).operation() !=
              model::VectorLayerParameters::MULTIPLY) {
        continue;
      }
      SCOPED_TRACE(file + " " + layer->name());
      const LayerTileInfo tiles = context.compile_target().TileInfoOf(*layer);
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status =
          codegen::GenerateVectorCode(context, *layer, tiles);
      const codegen::Program& program = context.current_program();
      if (!codegen::VectorCodeCovers(context, *layer)) {
        EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << status;
        EXPECT_TRUE(program.empty());
        ++refused;
        continue;
      }
      EXPECT_TRUE(status.ok()) << status;
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({program}, context.config(),
                                              &before);
      Generated& out = generated.emplace_back();
      out.name = layer->name();
      for (const isa::InstructionProto& instruction : program) {
        out.bytes += instruction.SerializeAsString();
        out.batch_broadcast |=
            instruction.has_tensor_operation() &&
            instruction.tensor_operation().operation().flag_37();
        if (instruction.has_id()) {
          if (instruction.id().kind() == 3 && out.before_packing_mask == 0 &&
              !out.closing_masks.empty()) {
            out.before_packing_mask = out.closing_masks.back();
          }
          out.ids.push_back(instruction.id().kind());
          out.closing_fences = 0;
          out.closing_masks.clear();
        } else if (instruction.name() == "::fence") {
          ++out.closing_fences;
          out.closing_masks.push_back(FlagBits(instruction));
        }
      }
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
  }
  EXPECT_EQ(refused, 0) << file;
  return generated;
}

// Each phase emits one instruction per active tile, phase after phase,
// and `fences` full fences close the layer.
void ExpectPhases(const Generated& multiply, std::vector<int> phase_ids,
                  int fences = 4) {
  ASSERT_EQ(multiply.ids.size() % phase_ids.size(), 0u) << multiply.name;
  const size_t tiles = multiply.ids.size() / phase_ids.size();
  ASSERT_GE(tiles, 1u) << multiply.name;
  for (size_t i = 0; i < multiply.ids.size(); ++i) {
    EXPECT_EQ(multiply.ids[i], phase_ids[i / tiles])
        << multiply.name << " at " << i;
  }
  // By default the layer's two fences, then the dispatcher's two.
  EXPECT_EQ(multiply.closing_fences, fences) << multiply.name;
}

TEST(MultiplySharedModelsTest, SoftmaxMultipliesOfTheInt8Models) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
    const std::vector<Generated> first = GenerateMultiplies(file);
    const std::vector<Generated> again = GenerateMultiplies(file);
    ASSERT_EQ(first.size(), 2u) << file;
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(again[i].bytes, first[i].bytes) << first[i].name;
    }
    // The square of the reciprocal root: copies (1), products (0),
    // packing (3).
    const Generated& square = first[0];
    EXPECT_NE(square.name.find("reciprocal_sqrt"), std::string::npos);
    ExpectPhases(square, {1, 0, 3});
    // The packing waits for the products' operations; the layer's own
    // closing fences settle the operand copies, then the operations.
    EXPECT_EQ(square.before_packing_mask, 0x2u);
    ASSERT_GE(square.closing_masks.size(), 2u);
    EXPECT_EQ(square.closing_masks[0], 0x2000u);
    EXPECT_EQ(square.closing_masks[1], 0x2u);
    // The final product by the broadcast reciprocal: the streamed operand
    // (1), then one operation per tile (0).
    ExpectPhases(first[1], {1, 0});
  }
}

// On a copy of the chip whose tensor operations read their second operand
// from narrow memory (the high-bandwidth multiply), both multiplies, the
// product by the operand broadcast along the batch among them, are one
// operation per tile reading both operands where they lie (the broadcast
// one marked so), with nothing moved first and only the dispatcher's
// fences after them.
TEST(MultiplySharedModelsTest, HighBandwidthMultipliesReadBothOperandsInPlace) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_tensor_op_narrow_operand(true);
  config.mutable_tile_config()->set_tensor_op_option_112(true);
  for (const char* file :
       {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
    const std::vector<Generated> multiplies = GenerateMultiplies(file, config);
    ASSERT_EQ(multiplies.size(), 2u) << file;
    for (const Generated& multiply : multiplies) {
      ExpectPhases(multiply, {0}, 2);
    }
    EXPECT_FALSE(multiplies[0].batch_broadcast) << file;
    EXPECT_TRUE(multiplies[1].batch_broadcast) << file;
  }
}

}  // namespace
}  // namespace korvex::frontend
