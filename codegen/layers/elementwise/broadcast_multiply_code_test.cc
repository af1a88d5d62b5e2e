#include "codegen/layers/elementwise/broadcast_multiply_code.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/shapes/memory_buffer.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using model::Interval;
using model::MemoryBuffer;
using model::TensorLayout;
using ::testing::ExitedWithCode;

MemoryBuffer Buffer(Interval z, Interval x, Interval y) {
  TensorLayout layout;
  layout.box = model::TensorBox{z, x, y, {0, 0}, {0, 0}};
  MemoryBuffer buffer(64, 0, layout);
  buffer.byte_address = 128;
  return buffer;
}

int LoopNamed(const tiles::LoopNest& nest, const std::string& name) {
  for (int i = 0; i < nest.size(); ++i) {
    if (nest.At(i).name == name) return i;
  }
  return -1;
}

// An output of 8 x 4 x 4 over one broadcast position: 128 products per
// position, the broadcast lane of 32 bytes read 4 times; 8 x 3 x 2 gives
// 48 products, a lane and a part of one: 2 reads.
TEST(BroadcastActivationLoopsTest, RepeatsOneLanePerOutputPosition) {
  struct Case {
    Interval x, y;
    int32_t reads;
  };
  for (const Case& c : {Case{{0, 3}, {0, 3}, 4}, Case{{0, 2}, {0, 1}, 2}}) {
    SCOPED_TRACE(c.reads);
    const MemoryBuffer output = Buffer({0, 7}, c.x, c.y);
    const MemoryBuffer broadcast = Buffer({0, 63}, {0, 0}, {0, 0});
    const tiles::LoopNest nest =
        BroadcastActivationLoops(broadcast, output, 32);
    EXPECT_EQ(nest.base, 128);
    const int z = LoopNamed(nest, "z");
    const int repeat = LoopNamed(nest, "repeat");
    ASSERT_GE(z, 0);
    ASSERT_GT(repeat, z);
    EXPECT_EQ(nest.At(z).begin, 0);
    EXPECT_EQ(nest.At(z).end, 32);
    EXPECT_EQ(nest.TripCount(repeat), c.reads);
  }
}

TEST(BroadcastActivationLoopsDeathTest, PositionsMustDivideTheOutput) {
  const MemoryBuffer output = Buffer({0, 7}, {0, 3}, {0, 3});
  // Three positions do not divide 128 products.
  EXPECT_EXIT(
      BroadcastActivationLoops(Buffer({0, 63}, {0, 2}, {0, 0}), output, 32),
      ExitedWithCode(1), "");
}

// A MULTIPLY of a 2 x 2 x 32 input "a" (zero point 3) by the single
// position "b" (zero point 5) broadcast over it.
std::unique_ptr<LayerGraph> MultiplyGraph() {
  model::LayerProto a = korvex::testing::MakeInputLayer("a", 2, 2, 36);
  model::LayerProto b = korvex::testing::MakeInputLayer("b", 1, 1, 36);
  model::LayerProto multiply =
      korvex::testing::MakeLayer("mul", layer_kind::kVector, {"a", "b"});
  multiply.mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
  korvex::testing::AddQuantization(a.mutable_output_type(), 0.5, 3);
  korvex::testing::AddQuantization(b.mutable_output_type(), 0.5, 5);
  korvex::testing::AddQuantization(multiply.mutable_output_type(), 0.25, 7);
  return korvex::testing::GraphOf({a, b, multiply});
}

// Tile (0, 0) holds the whole output (from byte 4096), "a" from 512, "b"
// from 1024 and the double-buffered halves the streamed input goes to.
LayerTileInfo MultiplyTiles() {
  return testing::TileGrid(2, 2, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout box = testing::Box({0, 1}, {0, 1}, 36);
    const model::TensorLayout position = testing::Box({0, 0}, {0, 0}, 36);
    tile.output_buffer =
        testing::NarrowBuffer(box, holds ? box : testing::EmptyBox(), 4096);
    tile.input_buffers = {
        testing::NarrowBuffer(box, holds ? box : testing::EmptyBox(), 512),
        testing::NarrowBuffer(position, holds ? position : testing::EmptyBox(),
                              1024)};
    model::TensorMemoryBuffer halves(
        256, 0, 4, tiles::WideLayout(1, 2, 1, 4, 1, 1, 1, 1, 2));
    halves.byte_address = 64;
    tile.wide_buffers[WideMemoryBufferKind::kVector] = {halves};
  });
}

// The streamed input "a" goes to the halves of the wide buffer, signalling
// once a half; the operation waits once a half for it (counter 13 one
// further), repeats the broadcast lane over the output, reads the
// parameters in rows of 8 (36 deep: 5 rows, two halves) and writes the output
// through the sums; the zero points are "b"'s as the activation's and
// "a"'s as the window's.
TEST(BroadcastMultiplyCodeTest, StreamsOneInputAndRepeatsTheOther) {
  auto graph = MultiplyGraph();
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const absl::Status status = GenerateBroadcastMultiplyCode(
      f.context(), graph->LayerByName("mul"), MultiplyTiles(), 1);
  ASSERT_TRUE(status.ok()) << status;
  std::vector<std::string> kinds;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_dma()) {
      kinds.push_back("move");
      // Each position's 9 rows in blocks of 2, the last block 1 row.
      EXPECT_EQ(testing::DmaText(instruction),
                " on 0 | base_address: 128 loops: [{limit: 1 step: 1 "
                "address}, {limit: 8 step: 2 address}, {limit: 9 step: 9 "
                "address}, {limit: 18 step: 18 address}, {limit: 0 step: 1}, "
                "{limit: 0 step: 1}] | base_address: 16 loops: [{limit: 2 "
                "step: 1 address}, {limit: 1 step: 1}, {limit: 3 step: 1}, "
                "{limit: 0 step: 1}] signals 1");
      const isa::TtuConfigProto& read = instruction.dma().read();
      EXPECT_EQ(read.last_iteration_loop_index(), 1);
      EXPECT_EQ(read.last_iteration_inner_limit(), 0);
    } else if (instruction.name() == "::fence") {
      kinds.push_back("fence");
    }
    if (!instruction.has_tensor_operation()) continue;
    kinds.push_back("operation");
    EXPECT_EQ(testing::EnabledTiles(instruction), std::vector<int>{0});
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    EXPECT_EQ(testing::StreamText(op.main_operation()),
              "base_address: 0 loops: [{limit: 15 step: 1}, {limit: 1 step: "
              "1}, {limit: 3 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
              "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
              "1}]");
    EXPECT_EQ(testing::StreamText(op.read()),
              "base_address: 1024 loops: [{limit: 0 step: 4 address}, "
              "{limit: 35 step: 1}, {limit: 0 step: 36 address}, {limit: 0 "
              "step: 36 address}, {limit: 0 step: 36 address}, {limit: 0 "
              "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
    EXPECT_EQ(testing::StreamText(op.memory_write()),
              "base_address: 4096 loops: [{limit: 32 step: 4 address}, "
              "{limit: 36 step: 36 address}, {limit: 72 step: 72 address}, "
              "{limit: 0 step: 144 address}, {limit: 0 step: 1}, {limit: 0 "
              "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]");
    EXPECT_EQ(testing::StreamText(op.wide_memory_read_for_parameters()),
              "base_address: 64 loops: [{limit: 15 step: 1 address}, {limit: "
              "1 step: 1}, {limit: 3 step: 1}, {limit: 0 step: 1}, {limit: 0 "
              "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
              "step: 1}] signals 1");
    EXPECT_EQ(testing::StreamText(op.wide_memory_read_for_sums()),
              "base_address: 0 loops: [{limit: 35 step: 1}, {limit: 0 step: "
              "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
              "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
              "1}]");
    std::vector<std::string> waits;
    for (const isa::SyncFlagConfigProto& c : op.sync_flags()) {
      if (!c.enabled()) continue;
      waits.push_back(absl::StrCat("flag ", c.flag().tile_flag(), " value ",
                                   c.initial_value(), " loop ",
                                   c.loop_index()));
    }
    EXPECT_EQ(waits, std::vector<std::string>{"flag 13 value 1 loop 1"});
    EXPECT_EQ(op.operation().value_16bit(), 5u);
    EXPECT_EQ(op.operation().window_16bit(), 3u);
    EXPECT_TRUE(op.operation().output_flag());
    EXPECT_EQ(op.operation().output_mode(), isa::RANGE3_1);
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"move", "operation", "fence", "fence"}));
}

}  // namespace
}  // namespace korvex::codegen
