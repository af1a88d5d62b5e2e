#include "codegen/layers/movement/slice_layer_code.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// A slice of 4 of the 8 rows (along y) or columns (along x) of a 4-deep
// input, from index 4, over threads of two tiles along that axis: the
// first tile holds input 0-3 and output 0-1 (input 4-5), the second input
// 4-7 and output 2-3 (input 6-7). The first tile's output lies on the
// second tile: one transfer from it, along the axis.
struct SliceCase {
  bool along_x;
  // The sending tiles (the second of each thread) and the transfer's name.
  std::vector<int> senders;
  std::string send;
};

TEST(SliceLayerCodeTest, OutputsHeldByAnotherTileComeOverTheMesh) {
  const std::vector<SliceCase> cases = {
      {true, {1, 3, 5, 7, 9, 11, 13, 15}, "::MeshDMA::2"},
      {false, {4, 5, 6, 7, 12, 13, 14, 15}, "::MeshDMA::0"},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.along_x);
    model::LayerProto in = c.along_x ? MakeInputLayer("in", 1, 8, 4)
                                     : MakeInputLayer("in", 8, 1, 4);
    ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
    model::LayerProto slice = MakeLayer("s", layer_kind::kSlice, {"in"});
    slice.mutable_slice()->set_mode(c.along_x ? model::DIMENSION_MODE_X
                                              : model::DIMENSION_MODE_Y);
    slice.mutable_slice()->set_in_start(4);
    slice.mutable_slice()->set_in_size(4);
    ::korvex::testing::AddQuantization(slice.mutable_output_type(), 1.0, 0);
    const std::unique_ptr<LayerGraph> graph =
        ::korvex::testing::GraphOf({in, slice});
    CompilerOptions options;
    options.set_use_flexible_partitioner(true);
    options.mutable_parallelism()->set_row_groups(c.along_x ? 4 : 2);
    options.mutable_parallelism()->set_column_groups(c.along_x ? 2 : 4);
    testing::ContextFixture f(isa::testing::FirstGenerationChip(), options,
                              graph->layers());
    AppendEmptyProgram(f.context());
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [&](TileInfo& tile) {
      const bool second = (c.along_x ? tile.x : tile.y) % 2 == 1;
      auto box = [&](int32_t first, int32_t last) {
        model::TensorLayout layout;
        layout.box = {{0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        (c.along_x ? layout.box.x : layout.box.y) = {first, last};
        return layout;
      };
      model::MemoryBuffer input(4, 0, second ? box(4, 7) : box(0, 3));
      input.byte_address = 512;
      input.SetSlice(input.allocated());
      tile.input_buffers = {input};
      model::MemoryBuffer output(4, 0, second ? box(2, 3) : box(0, 1));
      output.byte_address = 1024;
      output.SetSlice(output.allocated());
      tile.output_buffer = output;
      for (const auto& [kind, row] :
           {std::pair{WideMemoryBufferKind::kOneHot, 8},
            std::pair{WideMemoryBufferKind::kZBroadcast, 12}}) {
        model::TensorMemoryBuffer vectors(
            256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
        vectors.byte_address = row * 4;
        tile.wide_buffers[kind] = {vectors};
      }
    });
    const absl::Status status =
        GenerateSliceCode(f.context(), *graph->FindLayer("s"), tiles);
    ASSERT_TRUE(status.ok()) << status;
    // The send of input 4-5 from the second tile (its first row, word
    // 128), the first tile's receive into its output (word 256), the
    // second tile's own copy of input 6-7 (byte 520) into its output; the
    // layer closes with a full fence and a fence of no pipelines.
    std::vector<std::string> moves;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      std::vector<int> enabled;
      for (int t = 0; t < instruction.tile_enables_size(); ++t) {
        if (instruction.tile_enables(t)) enabled.push_back(t);
      }
      if (instruction.has_dma()) {
        const bool send = instruction.name() == c.send;
        moves.push_back(instruction.name());
        EXPECT_EQ(enabled == c.senders, send) << instruction.name();
        EXPECT_EQ(
            isa::testing::StreamHeader(instruction, send ? "read" : "write")
                .base_address,
            send ? 128u : 256u);
      } else if (instruction.has_tensor_operation()) {
        moves.push_back("copy");
        EXPECT_EQ(enabled, c.senders);
        EXPECT_EQ(isa::testing::StreamHeader(instruction, "read").base_address,
                  520u);
        EXPECT_EQ(isa::testing::StreamHeader(instruction, "memory_write")
                      .base_address,
                  1024u);
      }
    }
    std::string receive = c.send;
    receive.replace(receive.find("MeshDMA"), 7, "Mesh");
    EXPECT_EQ(moves, (std::vector<std::string>{c.send, receive, "copy"}));
    const isa::SyncFlagOperationProto& last =
        f->current_program().back().sync_flag_operation();
    EXPECT_EQ(last.flag_mask_size(), 19);
    for (const bool pipeline : last.flag_mask()) EXPECT_FALSE(pipeline);
  }
}

}  // namespace
}  // namespace korvex::codegen
