// The first-generation movements over the compile state of the real
// models beside the checkout: every output of every partition leaves its
// tiles for the host through the group road, each tile's data (rounded up
// to the transfer alignment) at the offset the output's tile map gives it;
// the modelled sync flags agree with a replay of the instructions, and
// every instruction verifies and encodes.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/layer_pieces/output_layer_records.h"
#include "codegen/layer_pieces/output_slice_layouts.h"
#include "codegen/movement/testing/sync_replay.h"
#include "codegen/movement/testing/v1_generator.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;

using Compiled = test_graphs::CompiledPartition;
using test_graphs::CompileSharedPartitions;

// Per piece sent, in the order the host receives them: the sending tile's
// flat index and the bytes its outfeed takes.
std::vector<std::pair<int32_t, int64_t>> PiecesInHostOrder(
    const std::vector<InstructionProto>& program, int32_t unit) {
  std::vector<std::pair<int32_t, int64_t>> pieces;
  int64_t pending = -1;
  for (const InstructionProto& instruction : program) {
    if (instruction.has_outfeed()) {
      const auto& loop = instruction.outfeed().traversal().loops(0);
      pending = int64_t{loop.limit() / loop.step() + 1} * unit;
    } else if (instruction.name() == "::WideToRing") {
      KORVEX_CHECK(pending >= 0);
      for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
        if (instruction.tile_enables(t)) pieces.push_back({t, pending});
      }
      pending = -1;
    }
  }
  return pieces;
}

TEST(MovedSharedModelsTest, OutputsLeaveAtTheirTileMapOffsets) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  int32_t outputs = 0;
  for (const std::string file :
       {"add_int8.tflite", "anomaly_fc_float_io.tflite",
        "anomaly_fc_int8.tflite", "conv_int16.tflite",
        "foreign_custom_op_int8.tflite", "hello_world_float.tflite",
        "hello_world_int8.tflite", "kws_dscnn_int8.tflite",
        "micro_speech_int8.tflite"}) {
    for (const Compiled& compiled :
         CompileSharedPartitions(file, config, options)) {
      const tiles::ModelCompileState& state =
          *compiled.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kOutput &&
            layer->kind() != layer_kind::kOutputShard) {
          continue;
        }
        if (IsFedByControlOrScalarLayer(*layer)) continue;
        SCOPED_TRACE(file + " " + layer->name());
        ++outputs;
        codegen::testing::V1Generator v1(config, options);
        const tiles::SyncFlags before = v1.services.sync_flags;
        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        const emit::RegisterPair host = {v1.registers.AllocateScalar(),
                                         v1.registers.AllocateScalar()};
        std::vector<InstructionProto> program;
        const absl::StatusOr<tiles::SyncFlagDelta> delta =
            v1.movement.EmitGroupNarrowToHost(
                layer->name(), tiles, 0,
                [](const TileInfo& tile) {
                  return tile.EffectiveOutputBuffer();
                },
                host, false, program);
        ASSERT_TRUE(delta.ok()) << delta.status();
        v1.services.sync_flags.Apply(*delta);
        EXPECT_TRUE(codegen::testing::ModelMatchesReplay(v1, before, program));
        EXPECT_TRUE(v1.Encode(program).ok()) << v1.Encode(program);

        // The tile map of the output at the road's alignment.
        const int32_t alignment = v1.movement.group_transfer_alignment();
        const auto fit = state.output_layer_fits().find(layer);
        const codegen::OutputLayoutKinds kinds =
            fit != state.output_layer_fits().end()
                ? fit->second
                : codegen::OutputLayoutKinds{1, 2, 1, false};
        const executable::TileMapsRecord map = codegen::BuildOutputTileMap(
            *layer, tiles, v1.services.parallelism, kinds, alignment);
        const int32_t element_bytes = codegen::OutputElementBytes(*layer);
        std::vector<std::pair<int32_t, int64_t>> expected;
        int64_t total = 0;
        int32_t first = -1;
        const int32_t columns = v1.services.id_manager.columns();
        for (int32_t t = 0; t < static_cast<int32_t>(map.tile_offsets.size());
             ++t) {
          const TileInfo& tile = tiles.rows[t / columns][t % columns];
          const model::MemoryBuffer data = tile.EffectiveOutputBuffer();
          if (data.slice().box.empty()) continue;
          if (first < 0) first = map.tile_offsets[t];
          const int64_t bytes = model::Volume(data.slice().box) * element_bytes;
          expected.push_back(
              {t, int64_t{map.tile_offsets[t] - first} * element_bytes});
          total += (bytes + alignment - 1) / alignment * alignment;
        }
        // The pieces reach the host one after the other.
        std::vector<std::pair<int32_t, int64_t>> placed;
        int64_t offset = 0;
        for (const auto& [tile, bytes] :
             PiecesInHostOrder(program, alignment)) {
          placed.push_back({tile, offset});
          offset += bytes;
        }
        EXPECT_EQ(placed, expected);
        EXPECT_EQ(offset, total);
        isa::testing::ScalarCoreInterpreter core;
        ASSERT_TRUE(core.Run(program).ok());
        ASSERT_EQ(core.issued_descriptors().size(), 1u);
        EXPECT_EQ(core.issued_descriptors()[0].length, total);
        EXPECT_EQ(core.issued_descriptors()[0].kind, 3u);
      }
    }
  }
  // add, both anomaly detectors, hello world, keyword spotting, micro
  // speech.
  EXPECT_GE(outputs, 6);
}

}  // namespace
}  // namespace korvex::frontend
