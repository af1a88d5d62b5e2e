// The shared transfers of the layer generators on the 4 x 4 tile grid:
// one relocation of a layer's output with a halo of one element on every
// side of every tile and padding round the tensor.

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/transfers/relocation.h"
#include "memory/tile_info.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

model::TensorLayout Box(model::Interval y, model::Interval x) {
  model::TensorLayout layout;
  layout.box = {{0, 63}, x, y, {0, 0}, {0, 0}};
  return layout;
}

// A 16 x 16 x 64 output in 4 x 4 pieces; every tile must hold its piece
// grown by one element all round (padding beyond the tensor).
LayerTileInfo HaloTiles() {
  LayerTileInfo info;
  info.rows.resize(4);
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      TileInfo& tile = info.rows[r].emplace_back();
      tile.y = r;
      tile.x = c;
      const model::TensorLayout need =
          Box({4 * r - 1, 4 * r + 4}, {4 * c - 1, 4 * c + 4});
      tile.output_buffer = model::MemoryBuffer(4, 0, need);
      tile.output_buffer.SetSlice(Box({4 * r, 4 * r + 3}, {4 * c, 4 * c + 3}));
      tile.output_buffer.byte_address = 0;
      tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] = need.box;
      tile.slices[NarrowMemorySliceKind::kUnionValidOutputSlice] = need.box;
    }
  }
  return info;
}

void BM_RelocationWithHalosOnFourByFourTiles(benchmark::State& state) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 16, 16, 64);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto a =
      ::korvex::testing::MakeLayer("a", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(a.mutable_output_type(), 1.0, 0);
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf({in, a});
  const Layer& layer = *graph->FindLayer("a");
  const LayerTileInfo tiles = HaloTiles();
  testing::ContextFixture f;
  int64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f->programs().assign(1, Program());
    state.ResumeTiming();
    KORVEX_CHECK(
        RelocateConcatenationInput(f.context(), layer, tiles, {}).ok());
    instructions += static_cast<int64_t>(f->current_program().size());
  }
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RelocationWithHalosOnFourByFourTiles)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::codegen
