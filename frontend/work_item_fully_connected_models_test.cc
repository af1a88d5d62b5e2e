// Fully connected layers through the real compile on copies of the
// embedded chip with two threads per tile, with and without the tile mesh:
// a tile computing more output channels than one block of its parameter
// buffer computes them as two work items, each receiving its parameters
// off the ring just before its operation, on its own bank, while the
// scalar core streams the tile's rows once. What is emitted encodes,
// leaves no wait open and passes the ordering checker.

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/fully_connected/fully_connected_tile_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

std::string OneFullyConnectedLayer(int units) {
  tflite::testing::QuantizedNet net;
  net.Output(net.FullyConnected(net.Input({1, 16}), units,
                                tflite::schema::ActivationFunctionType::RELU,
                                "fc"));
  return net.Build();
}

// What the layer's code holds per tile: its parameter receives (those that
// wait for operations to have read the buffer, flag 1) with how many such
// waits each carries and the progress (flag 0) each waits for on every
// pass (-1: none), its operations with their bank and the arrivals they
// wait for (flag 14), and the infeeds of its rows.
struct TileCode {
  std::vector<int> receive_waits;
  std::vector<int64_t> receive_progress;
  std::vector<int> banks;
  std::vector<int64_t> arrivals;
  int infeeds = 0;
};

int FlagWaits(
    const google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& flags,
    int flag) {
  int count = 0;
  for (const isa::SyncFlagConfigProto& config : flags) {
    count += config.flag().has_tile_flag() && config.flag().tile_flag() == flag;
  }
  return count;
}

std::map<int, TileCode> CodePerTile(const codegen::Program& code, int tiles) {
  std::map<int, TileCode> per_tile;
  for (const isa::InstructionProto& instruction : code) {
    std::vector<int> on;
    for (int t = 0; t < instruction.tile_enables_size() && t < tiles; ++t) {
      if (instruction.tile_enables(t)) on.push_back(t);
    }
    if (instruction.has_infeed()) {
      const auto& enables =
          instruction.infeed().has_channel_targets()
              ? instruction.infeed().channel_targets().tile_enables()
              : instruction.infeed().ring_targets().tile_enables();
      for (int t = 0; t < enables.size() && t < tiles; ++t) {
        if (enables[t]) ++per_tile[t].infeeds;
      }
    }
    if (absl::EndsWith(instruction.name(), "::RingToWide")) {
      const auto& flags = instruction.dma().write_sync_flags();
      const int waits = FlagWaits(flags, 1);
      if (waits == 0) continue;
      int64_t progress = -1;
      for (const isa::SyncFlagConfigProto& config : flags) {
        if (config.flag().has_tile_flag() && config.flag().tile_flag() == 0 &&
            config.increment() == 0) {
          progress = config.initial_value();
        }
      }
      for (const int t : on) {
        per_tile[t].receive_waits.push_back(waits);
        per_tile[t].receive_progress.push_back(progress);
      }
    }
    if (instruction.has_tensor_operation()) {
      const isa::TensorOperationProto& operation =
          instruction.tensor_operation();
      int bank = -1;
      for (int b = 0; b < operation.bank_enables_size(); ++b) {
        if (operation.bank_enables(b)) bank = b;
      }
      int64_t arrival = -1;
      for (const isa::SyncFlagConfigProto& config : operation.sync_flags()) {
        if (config.flag().has_tile_flag() && config.flag().tile_flag() == 14) {
          arrival = config.initial_value();
        }
      }
      for (const int t : on) {
        per_tile[t].banks.push_back(bank);
        per_tile[t].arrivals.push_back(arrival);
      }
    }
  }
  return per_tile;
}

// 4096 units over 16 tiles: each tile computes 256 channels as two work
// items on banks 0 and 1. Each item receives its parameters just before
// its operation, the second once the first item's operation has read all
// of the shared buffer (on every pass, its progress after all its loads),
// and the second operation waits for the arrivals of both items (the
// first's counted before its own); the scalar core feeds each tile's rows
// once. Everything encodes, every wait is met and every access is ordered.
// With the array split into two row groups each group computes all the
// units, twice the loads per item: the second group's tiles run the
// first's code, waiting for the counters their own operations advance.
TEST(WorkItemFullyConnectedModelsTest, ItemsReceiveTheirParametersInTurn) {
  for (const auto [mesh, row_groups] :
       {std::pair{false, 1}, std::pair{true, 1}, std::pair{false, 2}}) {
    SCOPED_TRACE(
        absl::StrCat(mesh ? "mesh" : "ring", ", ", row_groups, " row groups"));
    ChipConfig chip = mesh ? codegen::testing::MeshChip()
                           : isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_threads_per_tile(2);
    CompilerOptions options = DefaultCompilerOptionsForChip(chip);
    options.mutable_parallelism()->set_row_groups(row_groups);
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(OneFullyConnectedLayer(4096), chip,
                                       options);
    ASSERT_EQ(partitions.size(), 1u);
    test_graphs::CompiledPartition& one = partitions.front();
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const Layer& layer = codegen::testing::FirstLayerOfKind(
        context, layer_kind::kFullyConnected);
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
    EXPECT_TRUE(codegen::CoversFullyConnectedTileCode(context, layer, tiles));
    codegen::Program code;
    std::thread([&] {
      codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
      codegen::testing::RecordLayerCode(table, layer_kind::kFullyConnected,
                                        &code);
      codegen::testing::GenerateCheckedModelCode(chip, context, *one.graph,
                                                 table);
    }).join();
    const std::map<int, TileCode> per_tile =
        CodePerTile(code, context.tile_count());
    ASSERT_EQ(per_tile.size(), 16u);
    for (const auto& [tile, held] : per_tile) {
      SCOPED_TRACE(tile);
      EXPECT_EQ(held.receive_waits, (std::vector<int>{1, 1}));
      EXPECT_EQ(held.banks, (std::vector<int>{0, 1}));
      ASSERT_EQ(held.arrivals.size(), 2u);
      EXPECT_GT(held.arrivals[1], held.arrivals[0] + 1);
      // The first item loads once per arrival it waits for.
      EXPECT_EQ(held.receive_progress,
                (std::vector<int64_t>{-1, held.arrivals[1] - 1}));
      EXPECT_EQ(held.infeeds, 1);
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
