// The element-wise additions of add_int8 and the softmax subtractions of
// the keyword and speech models (the maximum broadcast along the batch) in
// the real compile, generated on their own: what is emitted verifies and
// encodes, releases every wait it carries and repeats exactly. The first
// operand scale written to the tiles is the one of the operand lying first
// in memory, except with a broadcast operand: its scale comes first
// wherever it lies.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/elementwise/batch_broadcast_elementwise_code.h"
#include "codegen/layers/elementwise/elementwise_rescaling.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/vector_layer.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

struct Generated {
  std::string bytes;
  // The low half of the first constant word forwarded to the tiles.
  uint32_t first_scale = 0;
  uint16_t rescale0 = 0;
  uint16_t rescale1 = 0;
};

// Per ADD or SUBTRACT layer of the model, its code alone in a program of
// its own; with `reversed` the layer's operands are listed the other way
// round on every tile.
std::vector<Generated> GenerateVectors(const std::string& file, bool reversed) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<Generated> generated;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok()) << file;
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kVector ||
          dynamic_cast<const VectorLayer&>(*layer).operation() ==
              model::VectorLayerParameters::MULTIPLY) {
        continue;
      }
      SCOPED_TRACE(file + " " + layer->name());
      EXPECT_TRUE(codegen::VectorCodeCovers(context, *layer));
      LayerTileInfo tiles = context.compile_target().TileInfoOf(*layer);
      if (reversed) {
        for (auto& row : tiles.rows) {
          for (TileInfo& tile : row) {
            if (tile.input_buffers.size() < 2) continue;
            std::swap(tile.input_buffers[0], tile.input_buffers[1]);
          }
        }
      }
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status =
          codegen::GenerateVectorCode(context, *layer, tiles);
      EXPECT_TRUE(status.ok()) << status;
      const codegen::Program& program = context.current_program();
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), before)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({program}, context.config(),
                                              &before);
      Generated& out = generated.emplace_back();
      const auto& vector = dynamic_cast<const VectorLayer&>(*layer);
      out.rescale0 = vector.rescale().rescale0;
      out.rescale1 = vector.rescale().rescale1;
      bool found = false;
      for (const isa::InstructionProto& instruction : program) {
        out.bytes += instruction.SerializeAsString();
        if (!found && instruction.has_dma() && instruction.dma().has_mesh()) {
          out.first_scale = static_cast<uint32_t>(
                                instruction.dma().mesh().byte_list_value()) &
                            0xFFFF;
          found = true;
        }
      }
      EXPECT_TRUE(found);
    }
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
  }
  return generated;
}

TEST(ElementWiseSharedModelsTest, AdditionsOfAddInt8) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<Generated> first =
      GenerateVectors("add_int8.tflite", false);
  ASSERT_FALSE(first.empty());
  const std::vector<Generated> again =
      GenerateVectors("add_int8.tflite", false);
  const std::vector<Generated> reversed =
      GenerateVectors("add_int8.tflite", true);
  ASSERT_EQ(again.size(), first.size());
  ASSERT_EQ(reversed.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].bytes, first[i].bytes);
    ASSERT_NE(first[i].rescale0, first[i].rescale1);
    // Listed the other way round, the operands keep their addresses: the
    // scale written first follows the address, not the list.
    EXPECT_EQ(first[i].first_scale, first[i].rescale0);
    EXPECT_EQ(reversed[i].first_scale, first[i].rescale1);
  }
}

// The softmax's subtraction of the maximum, broadcast along the batch from
// the second operand: the broadcast operand's scale is written first
// whichever operand lies first in memory.
TEST(ElementWiseSharedModelsTest, SoftmaxSubtractionsOfABroadcastMaximum) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
    SCOPED_TRACE(file);
    const std::vector<Generated> first = GenerateVectors(file, false);
    const std::vector<Generated> again = GenerateVectors(file, false);
    const std::vector<Generated> reversed = GenerateVectors(file, true);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(reversed.size(), 1u);
    EXPECT_EQ(again[0].bytes, first[0].bytes);
    ASSERT_NE(first[0].rescale0, first[0].rescale1);
    EXPECT_EQ(first[0].first_scale, first[0].rescale1);
    EXPECT_EQ(reversed[0].first_scale, first[0].rescale1);
  }
}

// Runs `check` on each ADD or SUBTRACT layer of `file` with an operand
// broadcast along the batch, its code alone emitted by the batch-broadcast
// road into a program of its own; returns how many there were.
int ForEachBatchBroadcastSubtraction(
    const char* file, const ChipConfig& config,
    const std::function<void(codegen::ModelCodeGenerator&, const Layer&,
                             int32_t broadcast, const tiles::SyncFlags&)>&
        check) {
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  int subtractions = 0;
  for (test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    EXPECT_TRUE(one.compilation->PrepareRegions().ok());
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kVector ||
          dynamic_cast<const VectorLayer&>(*layer).operation() ==
              model::VectorLayerParameters::MULTIPLY) {
        continue;
      }
      const std::optional<int32_t> broadcast = MovementInputIndex(*layer);
      if (!broadcast.has_value() ||
          !DuplicatesBatch(*layer->inputs()[*broadcast])) {
        continue;
      }
      ++subtractions;
      codegen::AppendEmptyProgram(context);
      const tiles::SyncFlags before = context.sync_flags();
      const absl::Status status = codegen::EmitBatchBroadcastElementWiseCode(
          context, *layer, context.compile_target().TileInfoOf(*layer),
          *broadcast);
      EXPECT_TRUE(status.ok()) << status;
      if (status.ok()) check(context, *layer, *broadcast, before);
    }
  }
  return subtractions;
}

// `check` on the one batch-broadcast subtraction of each softmax model, on
// the first-generation chip without and with the per-work-item switch.
void ForEachSoftmaxSubtractionOnBothChips(
    const std::function<void(bool per_work_item, codegen::ModelCodeGenerator&,
                             const Layer&, int32_t broadcast,
                             const tiles::SyncFlags&)>& check) {
  for (const bool per_work_item : {false, true}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_tensor_op_option_112(per_work_item);
    for (const char* file :
         {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
      SCOPED_TRACE(::testing::Message() << file << " " << per_work_item);
      const int subtractions = ForEachBatchBroadcastSubtraction(
          file, chip,
          [&](codegen::ModelCodeGenerator& context, const Layer& layer,
              int32_t broadcast, const tiles::SyncFlags& before) {
            check(per_work_item, context, layer, broadcast, before);
          });
      EXPECT_EQ(subtractions, 1);
    }
  }
}

// The same subtractions before the layer's closing fence: the mirror of
// the non-linear unit's loads (counter 12) moves as the loads will move
// the counter, one per pass of the loop they signal on, and the operation
// that waits for them signals on the batch loop.
TEST(ElementWiseSharedModelsTest,
     SoftmaxSubtractionsKeepTheMirrorOfTheirCounters) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file :
       {"micro_speech_int8.tflite", "kws_dscnn_int8.tflite"}) {
    SCOPED_TRACE(file);
    const int subtractions = ForEachBatchBroadcastSubtraction(
        file, isa::testing::FirstGenerationChip(),
        [](codegen::ModelCodeGenerator& context, const Layer&, int32_t,
           const tiles::SyncFlags& before) {
          // The operation adding the other input waits for the loads and
          // signals its output once per pass of the batch loop of its z, x,
          // y, batch walk, the loop the loads signal on.
          int adding = 0;
          for (const isa::InstructionProto& instruction :
               context.current_program()) {
            if (!instruction.has_tensor_operation()) continue;
            const isa::TensorOperationProto& operation =
                instruction.tensor_operation();
            bool waits_for_loads = false;
            for (const isa::SyncFlagConfigProto& sync :
                 operation.sync_flags()) {
              waits_for_loads |= sync.flag().tile_flag() == 12;
            }
            if (!waits_for_loads) continue;
            ++adding;
            int32_t signal_loop = -1;
            for (const isa::TtuConfigPart6Proto& producer :
                 operation.memory_write().sync_producers()) {
              if (producer.enabled())
                signal_loop = producer.producer_loop_index();
            }
            EXPECT_EQ(signal_loop, 3);
          }
          EXPECT_EQ(adding, 1);
          EXPECT_TRUE(codegen::testing::MirrorMatchesReplay(
              context, before, context.current_program(), {12}));
        });
    EXPECT_EQ(subtractions, 1);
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

// The operation adding the other operand to the loaded sums (it waits for
// the loads, flag 12) takes one scale vector and one sum with each of its
// passes, on the shipped chip (half a lane count of elements a pass) and
// on one that switches per work item (a transfer of the operand a pass).
TEST(ElementWiseSharedModelsTest, SoftmaxSubtractionsTakeOneSumAPass) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  ForEachSoftmaxSubtractionOnBothChips([](bool per_work_item,
                                          codegen::ModelCodeGenerator& context,
                                          const Layer&, int32_t,
                                          const tiles::SyncFlags&) {
    int adding = 0;
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (!instruction.has_tensor_operation()) continue;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      bool waits_for_loads = false;
      for (const isa::SyncFlagConfigProto& sync : op.sync_flags()) {
        waits_for_loads |= sync.flag().tile_flag() == 12;
      }
      if (!waits_for_loads) continue;
      ++adding;
      const int64_t passes = Passes(op.main_operation());
      EXPECT_EQ(Passes(op.wide_memory_read_for_parameters()), passes);
      EXPECT_EQ(Passes(op.wide_memory_read_for_sums()), passes);
      if (per_work_item) EXPECT_EQ(Passes(op.read()), passes);
    }
    EXPECT_EQ(adding, 1);
  });
}

// The loads of the scaled broadcast operand's sums into the non-linear
// unit, on either chip: the item's one row of sums (64 lines of 4 bytes)
// is read at two z-out positions, and each goes to 32 rows of the unit
// (the row's lines over the unit's two segments).
TEST(ElementWiseSharedModelsTest, SoftmaxSubtractionsLoadTheSumsInHalves) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  ForEachSoftmaxSubtractionOnBothChips([](bool,
                                          codegen::ModelCodeGenerator& context,
                                          const Layer&, int32_t,
                                          const tiles::SyncFlags&) {
    int loads = 0;
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (instruction.name() != "::WideToNLU") continue;
      ++loads;
      EXPECT_EQ(instruction.id().kind(), 1);
      const isa::TtuConfigProto& read = instruction.dma().read();
      const isa::TtuConfigProto& write = instruction.dma().write();
      ASSERT_GE(read.loops_size(), 3);
      ASSERT_GE(write.loops_size(), 2);
      EXPECT_EQ(read.loops(1).limit() / read.loops(1).step() + 1, 2);
      EXPECT_EQ(read.loops(2).limit() / read.loops(2).step() + 1, 1);
      EXPECT_EQ(write.loops(0).limit() / write.loops(0).step() + 1, 32);
      EXPECT_EQ(write.loops(1).limit() / write.loops(1).step() + 1, 2);
    }
    EXPECT_EQ(loads, 1);
  });
}

// Where the subtractions' output constant goes: into the 16-bit window of
// both tensor operations (the one scaling the broadcast operand and the one
// adding the other), never into their immediate. The broadcast operand's
// scale travels alone; the other operand's goes with the constant, beside it
// in one word per tile on a chip that switches per work item, else in the
// single rows and as the filled rows' value.
TEST(ElementWiseSharedModelsTest, SoftmaxSubtractionsCarryTheirConstant) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  ForEachSoftmaxSubtractionOnBothChips([](bool per_work_item,
                                          codegen::ModelCodeGenerator& context,
                                          const Layer& layer, int32_t broadcast,
                                          const tiles::SyncFlags&) {
    const codegen::ElementWiseConstants constants =
        codegen::ElementWiseRescalingConstants(layer);
    const uint32_t c = constants.constant;
    const uint32_t own = constants.scales[broadcast];
    const uint32_t other = constants.scales[1 - broadcast];
    ASSERT_NE(c, 0u);
    ASSERT_NE(c, own);
    ASSERT_NE(c, other);
    const uint32_t half = 8 * (context.lane_count() / 2) % 32;
    std::vector<uint32_t> windows, immediates, payloads;
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (instruction.has_tensor_operation()) {
        const auto& operation = instruction.tensor_operation().operation();
        windows.push_back(operation.window_16bit());
        immediates.push_back(operation.value_16bit());
      }
      if (instruction.has_dma() && instruction.dma().has_mesh()) {
        const uint32_t payload =
            static_cast<uint32_t>(instruction.dma().mesh().byte_list_value());
        if (payloads.empty() || payloads.back() != payload) {
          payloads.push_back(payload);
        }
      }
    }
    ASSERT_GE(windows.size(), 2u);
    EXPECT_THAT(windows, ::testing::Each(c));
    EXPECT_THAT(immediates, ::testing::Each(0u));
    const std::vector<uint32_t> expected =
        per_work_item ? std::vector<uint32_t>{own, other | c << 16}
                      : std::vector<uint32_t>{
                            own,         c << 16 | other, c | other << half,
                            c | c << 16, c << 16 | other, c | other << half};
    EXPECT_EQ(payloads, expected);
  });
}

}  // namespace
}  // namespace korvex::frontend
