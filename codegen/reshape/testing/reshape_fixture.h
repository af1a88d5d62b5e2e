#ifndef KORVEX_CODEGEN_RESHAPE_TESTING_RESHAPE_FIXTURE_H_
#define KORVEX_CODEGEN_RESHAPE_TESTING_RESHAPE_FIXTURE_H_

// A hand-built reshape of 1 x y x x x z into one z vector over the 4 x 4
// tile grid, for the tests and benchmarks of the reshape code: tile (r, c)
// holds the block of pixels r and c of a 4 x 4 split of y and x (all of
// z), and output tile k holds piece `piece_of(k)` of the 16 equal pieces
// of the output. Every tile has a "reshape_temporary" buffer of
// `capacity` one-byte elements. The generators run over the embedded chip
// with the narrow-to-narrow DMA.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "emit/testing/generator_services.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen::testing {

// The embedded chip with the narrow-to-narrow DMA.
inline ChipConfig ReshapeChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  return chip;
}

// Output tile k holds the input data of tile 15 - k.
inline int32_t Mirrored(int32_t k) { return 15 - k; }
inline int32_t InPlace(int32_t k) { return k; }

struct ReshapeFixture {
  static constexpr int32_t kInputAddress = 4096;
  static constexpr int32_t kOutputAddress = 16384;
  static constexpr int32_t kStagingAddress = 32768;

  ReshapeFixture(int32_t y, int32_t x, int32_t z,
                 std::function<int32_t(int32_t)> piece_of = Mirrored,
                 int32_t capacity = 1536)
      : capacity(capacity),
        services(ReshapeChip()),
        mesh(services.Make<MeshCodeGeneratorV1>()),
        narrow_to_narrow(services.Make<NarrowToNarrowCodeGeneratorV2>()) {
    model::LayerProto reshape =
        korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
    reshape.mutable_reshape()->set_batch_out_dim(1);
    reshape.mutable_reshape()->set_y_out_dim(1);
    reshape.mutable_reshape()->set_x_out_dim(1);
    reshape.mutable_reshape()->set_z_out_dim(y * x * z);
    graph = korvex::testing::GraphOf(
        {korvex::testing::MakeInputLayer("in", y, x, z), reshape});
    const int32_t piece = y * x * z / 16;
    tiles = TileGrid(4, 4, [&](TileInfo& tile) {
      const model::Interval ys{tile.y * y / 4, (tile.y + 1) * y / 4 - 1};
      const model::Interval xs{tile.x * x / 4, (tile.x + 1) * x / 4 - 1};
      model::MemoryBuffer input = tiles::testing::Placed(
          tiles::testing::Box({0, z - 1}, xs, ys), 4, 0, kInputAddress);
      input.SetSlice(input.allocated());
      tile.input_buffers.push_back(input);
      const int32_t k = piece_of(tile.y * 4 + tile.x);
      tile.output_buffer = tiles::testing::Placed(
          tiles::testing::Box({k * piece, (k + 1) * piece - 1}), 4, 0,
          kOutputAddress);
      tile.output_buffer.SetSlice(tile.output_buffer.allocated());
      tile.narrow_buffers.emplace(
          NarrowMemoryBufferKind::kReshapeTemporary,
          tiles::testing::Placed(tiles::testing::Box({0, capacity - 1}), 4, 0,
                                 kStagingAddress));
    });
  }

  const Layer& layer() const { return graph->LayerByName("flatten"); }

  // A barrier: one fence on every tile, counted.
  absl::Status Barrier(std::vector<isa::InstructionProto>& program) {
    ++barriers;
    return mesh.WaitSyncFlags("barrier", nullptr, 0, 0, 0, program);
  }

  int32_t capacity;
  emit::testing::GeneratorServices services;
  MeshCodeGeneratorV1 mesh;
  NarrowToNarrowCodeGeneratorV2 narrow_to_narrow;
  std::unique_ptr<LayerGraph> graph;
  LayerTileInfo tiles;
  int32_t barriers = 0;
};

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_RESHAPE_TESTING_RESHAPE_FIXTURE_H_
