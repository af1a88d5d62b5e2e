// The layer generators in the real compile, over the layer graphs the front
// end makes of the integer models beside the checkout: every layer whose
// kind the table generates (tensor movements, identities, interleaves, ...)
// goes through the per-layer dispatch after the model's regions are
// prepared; what it emits verifies and encodes, and two compiles give the
// same instructions.

#include <cstdio>
#include <string>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/io/output_transfers.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/layer_generator_table.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/build/layer_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace k = layer_kind;

// The kinds whose generators live beside the movement layers'.
bool IsMovementKind(LayerType kind) {
  return kind == k::kTensorMovement || kind == k::kInternalPadding ||
         kind == k::kIdentity || kind == k::kInterleave ||
         kind == k::kBroadcast || kind == k::kReshape;
}

// Per generated layer, its programs serialised; "" after a failure (the
// test has already failed then).
std::vector<std::string> GenerateMovementLayers(
    const std::string& file, int32_t& generated, bool log,
    bool scheduled_reshapes = false) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
  std::vector<std::string> programs;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = context.compile_target();
    const LayerLoops loops(state.layers());
    for (const Layer* layer : state.layers()) {
      if (!IsMovementKind(codegen::GeneratorKind(context, *layer)) ||
          !codegen::HasLayerGenerator(table, context, *layer)) {
        continue;
      }
      SCOPED_TRACE(file + " " + layer->name());
      const size_t first = context.programs().size();
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::GenerateLayerCode(
          context, *layer, state.TileInfoOf(*layer), loops, {}, table);
      EXPECT_TRUE(status.ok()) << status;
      // Every wait of the layer's programs is released by what they do.
      const std::vector<codegen::Program> own(
          context.programs().begin() + first, context.programs().end());
      for (const program::UnsatisfiedWait& wait :
           program::FindUnsatisfiedWaits(own, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered(own, context.config(), &before);
      ++generated;
      if (log) {
        std::printf("%s: %s (%s), %zu programs\n", file.c_str(),
                    layer->name().c_str(),
                    LayerTypeToString(layer->kind()).c_str(),
                    context.programs().size() - first);
      }
      std::string serialised;
      for (size_t p = first; p < context.programs().size(); ++p) {
        for (const isa::InstructionProto& instruction : context.programs()[p]) {
          serialised += instruction.SerializeAsString();
        }
      }
      programs.push_back(serialised);
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
  }
  return programs;
}

TEST(GeneratedLayersSharedModelsTest, MovementLayersEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int32_t generated = 0;
  for (const char* file :
       {"add_int8.tflite", "anomaly_fc_int8.tflite", "hello_world_int8.tflite",
        "kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    int32_t again = 0;
    const std::vector<std::string> first =
        GenerateMovementLayers(file, generated, true);
    EXPECT_EQ(GenerateMovementLayers(file, again, false), first) << file;
    for (const std::string& programs : first) {
      EXPECT_FALSE(programs.empty()) << file;
    }
  }
  std::printf("%d layers generated\n", generated);
  // The softmax's movement and two broadcasts in each speech model, and
  // three reshapes in one.
  EXPECT_GE(generated, 9);
}

// The output transfers of every integer model's outputs, once as the
// model's last step and once as a loop's pass writes them: what is emitted
// encodes.
TEST(GeneratedLayersSharedModelsTest, OutputTransfersEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  int32_t aligned = 0;
  int32_t outputs = 0;
  for (const char* file :
       {"add_int8.tflite", "anomaly_fc_int8.tflite", "hello_world_int8.tflite",
        "kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    for (test_graphs::CompiledPartition& one :
         test_graphs::CompileSharedPartitions(file, config, options)) {
      ASSERT_TRUE(one.compilation->PrepareRegions().ok()) << file;
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = context.compile_target();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != k::kOutput) continue;
        SCOPED_TRACE(std::string(file) + " " + layer->name());
        ++outputs;
        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        const size_t first = context.programs().size();
        const tiles::SyncFlags before = context.sync_flags();
        const absl::Status status =
            codegen::EmitShardBatchTransfers(context, *layer, tiles);
        EXPECT_TRUE(status.ok()) << status;
        const std::vector<codegen::Program> own(
            context.programs().begin() + first, context.programs().end());
        for (const program::UnsatisfiedWait& wait :
             program::FindUnsatisfiedWaits(own, context.id_manager(), before)) {
          ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
        }
        program::testing::ExpectAccessesOrdered(own, context.config(), &before);
        if (codegen::OutputUsesAlignedRelayout(context, *layer, tiles)) {
          ++aligned;
        }
        // As a loop of layers writes it at the end of a pass: the address
        // moves on by the pass's bytes (which must stay below 2^16).
        if (OutputByteSize(*layer, config) >= (1 << 16)) continue;
        emit::RegisterAllocator& registers = context.register_allocator();
        context.loop_iteration_register() = registers.AllocateScalar();
        context.loop_offset_register() = registers.AllocateScalar();
        const absl::Status in_loop =
            codegen::EmitShardBatchTransfers(context, *layer, tiles);
        EXPECT_TRUE(in_loop.ok()) << in_loop;
        context.loop_iteration_register().reset();
        context.loop_offset_register().reset();
      }
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, context.programs());
      EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
    }
  }
  std::printf("%d of %d outputs on the aligned road\n", aligned, outputs);
  EXPECT_GT(outputs, 0);
}

}  // namespace
}  // namespace korvex::frontend
