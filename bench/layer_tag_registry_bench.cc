// The layer tag registry of a device function with 1,000 and 2,000 layers on
// the first-generation 4 x 4 grid: each layer has four tensor operations of
// four tiles each and a record on every tile. Collecting and exporting
// should both grow linearly.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "debug/layer_tags.h"
#include "memory/tile_info.h"
#include "mlir/layer/options/layer_tag_registry.h"

namespace mlir::veltran_layer {
namespace {

// Builds a synthetic program of tagged instructions and per-tile records, then times how long a
// LayerTagRegistry takes to collect it and to export it. The program is made before the timing
// loops. Collection starts from a new registry in each iteration, whereas export fills one
// registry first and then reads it repeatedly. Both report the layer count as N for the linear
// fit.
constexpr int kFirstGeneration = 0;
constexpr int kTiles = 16;

korvex::debug::CopiedProgramView Program(int layers) {
  std::vector<korvex::isa::InstructionProto> instructions;
  std::vector<korvex::debug::CompiledProgramView::LayerTiles> records;
  // Runs on across layers, so no two instructions share a sequence number: operation 2 of layer 3
  // gets 3 * 4 + 2 = 14.
  int32_t tag = 0;
  for (int layer = 0; layer < layers; ++layer) {
    const std::string name = absl::StrCat("layer_", layer);
    for (int op = 0; op < 4; ++op) {
      korvex::isa::InstructionProto& instruction = instructions.emplace_back();
      // Called for its effect alone: it marks the submessage as present without setting a field in
      // it.
      instruction.mutable_tensor_operation();
      instruction.set_name(absl::StrCat(name, "::TensorOperation"));
      instruction.set_sequence_number(tag++);
      for (int tile = 0; tile < kTiles; ++tile) {
        // One flag is added for each of the 16 tiles, so that the position in the list is the tile
        // number. Operation 1 enables tiles 4 to 7, and the four operations together enable each
        // tile once.
        instruction.add_tile_enables(tile / 4 == op);
      }
    }
    auto& record = records.emplace_back();
    // The same name that prefixes the layer's four instructions, as in layer_7 and
    // layer_7::TensorOperation.
    record.layer_name = name;
    for (int tile = 0; tile < kTiles; ++tile) {
      korvex::TileInfo& info = record.tiles.emplace_back();
      // Tiles are numbered row by row: tile 6 lies at x 2, y 1.
      info.x = tile % 4;
      info.y = tile / 4;
      info.output_buffer.byte_address = 64 * tile;
      info.output_buffer.mutable_allocated().box = {
          {0, 31}, {0, 3}, {0, 3}, {0, 0}, {0, 0}};
      // The slice lies within the allocated box and differs from it in the first range alone,
      // which ends at 15 instead of 31.
      info.output_buffer.mutable_slice().box = {
          {0, 15}, {0, 3}, {0, 3}, {0, 0}, {0, 0}};
    }
  }
  return korvex::debug::CopiedProgramView(std::move(instructions),
                                          std::move(records));
}

void BM_CollectDebugEvents(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const korvex::ChipConfig config = korvex::LoadChipConfig(kFirstGeneration);
  const korvex::debug::CopiedProgramView program = Program(layers);
  for (auto _ : state) {
    // Built inside the loop so that no iteration meets the events of the one before; its
    // construction and destruction are part of the time.
    LayerTagRegistry registry(config);
    if (!registry.CollectDebugEvents(program).ok()) {
      state.SkipWithError("the collection failed");
    }
    benchmark::DoNotOptimize(registry);
  }
  state.SetItemsProcessed(state.iterations() * layers);
  state.SetComplexityN(layers);
}
BENCHMARK(BM_CollectDebugEvents)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_ExportDebugEvents(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const korvex::ChipConfig config = korvex::LoadChipConfig(kFirstGeneration);
  LayerTagRegistry registry(config);
  // The program view is a temporary that ends with this statement, so the registry must not keep
  // references into it for the exports below.
  if (!registry.CollectDebugEvents(Program(layers)).ok()) {
    return state.SkipWithError("the collection failed");
  }
  for (auto _ : state) {
    korvex::debug::metadata::DebugEvents events = registry.Export();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * layers);
  state.SetComplexityN(layers);
}
BENCHMARK(BM_ExportDebugEvents)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
