#include "codegen/layers/pooling/pooling_code.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/layers/pooling/pooling_multipliers.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/instruction_plan.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::EmptyBox;
using testing::NarrowBuffer;
using testing::RingBuffer;
using testing::TileGrid;

struct PoolingShape {
  int32_t mode = model::PoolingLayerParameters::MAX;
  int32_t padding = model::VALID;
  int32_t data_type = 0;
  int32_t kernel = 3;
  int32_t plane = 4;
  // The window's width when it differs from its height.
  int32_t kernel_x = 0;
  int32_t depth = 8;
};

// A kernel x kernel pooling, stride 1, of a plane x plane x 8 input.
std::unique_ptr<LayerGraph> PoolingGraph(const PoolingShape& shape) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer(
      "in", shape.plane, shape.plane, shape.depth, shape.data_type);
  model::LayerProto pool = ::korvex::testing::MakeLayer(
      "pool", layer_kind::kPooling, {"in"}, shape.data_type);
  if (shape.data_type != 5 && shape.data_type != 3) {
    ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
    ::korvex::testing::AddQuantization(pool.mutable_output_type(), 1.0, 0);
  }
  if (shape.mode == 2) pool.set_actv_function(model::LINEAR);
  pool.set_kernel_y_dim(shape.kernel);
  pool.set_kernel_x_dim(shape.kernel_x > 0 ? shape.kernel_x : shape.kernel);
  pool.set_y_stride(1);
  pool.set_x_stride(1);
  pool.mutable_pooling()->set_mode(
      static_cast<model::PoolingLayerParameters::PoolingMode>(shape.mode));
  pool.mutable_pooling()->mutable_window()->set_padding(
      static_cast<model::PaddingType>(shape.padding));
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf({in, pool});
  Layer& layer = *graph->FindLayer("pool");
  layer.EnsureEvaluator();
  return graph;
}

const PoolingLayer& Pool(const LayerGraph& graph) {
  return dynamic_cast<const PoolingLayer&>(*graph.FindLayer("pool"));
}

TEST(PoolingCodeTest, RefusedBeforeAnyInstruction) {
  ChipConfig plain = isa::testing::FirstGenerationChip();
  ChipConfig partial_sums = plain;
  partial_sums.mutable_tile_config()->set_partial_sum_addition_supported(true);
  // The float check comes before the road of the per-thread switch.
  ChipConfig threaded = plain;
  threaded.mutable_tile_config()->set_tensor_op_option_112(true);
  struct Case {
    std::string name;
    PoolingShape shape;
    const ChipConfig* chip;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"argmax", {.mode = 4}, &plain, "Unsupported pool type."},
      {"mode 5", {.mode = 5}, &plain, "Unsupported pool type."},
      {"float32 without partial sums",
       {.data_type = 5, .kernel = 4},
       &threaded,
       "FP32 inputs pooling is only enabled for the HW config that supports "
       "partial sum additions."},
      {"float32 window short of the plane",
       {.data_type = 5, .kernel = 3},
       &partial_sums,
       "FP32 inputs pooling is only supported when kx == x and ky == y"},
      {"padded sum",
       {.mode = 3, .padding = model::SAME},
       &plain,
       "Padding for sum pooling is unimplemented."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LayerGraph> graph = PoolingGraph(c.shape);
    ContextFixture f(*c.chip, CompilerOptions(), graph->layers());
    f->programs().resize(1);
    const Layer& pool = *graph->FindLayer("pool");
    const absl::Status status =
        GeneratePoolingCode(f.context(), pool, LayerTileInfo());
    EXPECT_TRUE(absl::IsUnimplemented(status)) << status;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_TRUE(f->current_program().empty());
    EXPECT_FALSE(CoversPooling(f.context(), pool));
  }
  // A padded sum is refused, a padded average and an unpadded sum are not.
  for (const PoolingShape& shape :
       {PoolingShape{.mode = 2, .padding = model::SAME},
        PoolingShape{.mode = 3}}) {
    const std::unique_ptr<LayerGraph> graph = PoolingGraph(shape);
    ContextFixture f(plain, CompilerOptions(), graph->layers());
    EXPECT_TRUE(CheckPoolingSupported(f.context(), Pool(*graph)).ok());
    EXPECT_TRUE(CoversPooling(f.context(), *graph->FindLayer("pool")));
  }
}

TEST(PoolingCodeTest, DivisorRunsGoOnAcrossRows) {
  // 3 x 3 windows over a SAME-padded 4 x 4 plane: 4 positions at the
  // corners, 6 along the edges, 9 inside; divisors 36 / count.
  const std::unique_ptr<LayerGraph> graph =
      PoolingGraph({.mode = 2, .padding = model::SAME});
  const PoolingLayer& pool = Pool(*graph);
  auto runs = [&](model::Interval y, model::Interval x) {
    return DivisorRuns(pool, Box(y, x).box);
  };
  // The last column: 9, 6, 6, 9; the run of 6 spans two rows.
  EXPECT_THAT(runs({0, 3}, {3, 3}),
              ElementsAre(DivisorRun{0, 1, 9}, DivisorRun{1, 2, 6},
                          DivisorRun{3, 1, 9}));
  // A change inside a row starts a new run.
  EXPECT_THAT(runs({0, 0}, {0, 3}),
              ElementsAre(DivisorRun{0, 1, 9}, DivisorRun{1, 2, 6},
                          DivisorRun{3, 1, 9}));
  // The inside: one value, one run over both rows.
  EXPECT_THAT(runs({1, 2}, {1, 2}), ElementsAre(DivisorRun{0, 4, 4}));
}

TEST(PoolingCodeTest, MultiplierRectanglesJoinEqualRunsOfRows) {
  // The SAME-padded 4 x 4 plane's divisors 9 6 6 9 | 6 4 4 6 | 6 4 4 6 |
  // 9 6 6 9: the middle rows extend their runs, the last row starts anew.
  const std::unique_ptr<LayerGraph> graph =
      PoolingGraph({.mode = 2, .padding = model::SAME});
  const PoolingLayer& pool = Pool(*graph);
  using R = MultiplierRectangle;
  EXPECT_THAT(MultiplierRectangles(pool, Box({0, 3}, {0, 3}).box),
              ElementsAre(R{{0, 0}, {0, 0}, 9}, R{{0, 0}, {1, 2}, 6},
                          R{{0, 0}, {3, 3}, 9}, R{{1, 2}, {0, 0}, 6},
                          R{{1, 2}, {1, 2}, 4}, R{{1, 2}, {3, 3}, 6},
                          R{{3, 3}, {0, 0}, 9}, R{{3, 3}, {1, 2}, 6},
                          R{{3, 3}, {3, 3}, 9}));
  // One value: one rectangle.
  EXPECT_THAT(MultiplierRectangles(pool, Box({1, 2}, {1, 2}).box),
              ElementsAre(R{{1, 2}, {1, 2}, 4}));
}

// Tiles of the top row hold a 2 x 4 output; every tile holds input, a
// "pooling_input" buffer and a "filter_multiplier" buffer of one row per
// output position.
LayerTileInfo Tiles(int32_t data_type, int32_t depth = 8) {
  // Float32 elements are 4 bytes.
  auto typed = [data_type](model::MemoryBuffer buffer) {
    if (data_type == 5 || data_type == 3) {
      buffer.data_type = data_type;
      buffer.element_bytes = data_type == 5 ? 4 : 2;
    }
    return buffer;
  };
  return TileGrid(4, 4, [&](TileInfo& tile) {
    const model::TensorLayout input = Box({0, 3}, {0, 3}, depth);
    tile.input_buffers = {typed(NarrowBuffer(input, input, 0))};
    tile.wide_buffers[WideMemoryBufferKind::kPoolingInput] = {
        RingBuffer(40, 8)};
    const model::TensorLayout output = Box({0, 1}, {0, 3}, depth);
    tile.output_buffer =
        typed(NarrowBuffer(output, tile.y == 0 ? output : EmptyBox(), 4096));
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    const model::TensorLayout positions = Box({0, 0}, {0, 7}, 1);
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kFilterMultiplier,
        NarrowBuffer(positions, positions, 2048));
  });
}

struct Generated {
  std::vector<std::string> names;
  // The flags the first pooling instruction waits on.
  std::vector<int> pooling_waits;
  std::vector<int> pooling_tiles;
  int32_t pooling_type = 0;
  // Where each move writes.
  std::vector<int64_t> move_bases;
  // The first pooling instruction.
  isa::InstructionProto pooling;
  std::vector<isa::InstructionProto> program;
};

Generated Generate(const PoolingShape& shape, int32_t input_mode,
                   const ChipConfig& chip = isa::testing::FirstGenerationChip(),
                   bool encode = true) {
  const std::unique_ptr<LayerGraph> graph = PoolingGraph(shape);
  ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const Layer& pool = *graph->FindLayer("pool");
  if (input_mode != 0) {
    model::SetPoolingPartialSumMode(f.pooling_modes(), pool.layer_proto(),
                                    input_mode);
  }
  const tiles::SyncFlags before = f->sync_flags();
  const absl::Status status = GeneratePoolingCode(
      f.context(), pool, Tiles(shape.data_type, shape.depth));
  EXPECT_TRUE(status.ok()) << status;
  if (encode) EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
  Generated generated;
  generated.program.assign(f->current_program().begin(),
                           f->current_program().end());
  bool first = true;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    const std::string& name = instruction.name();
    if (name.find("WM_Pooling") != std::string::npos ||
        instruction.has_tensor_operation()) {
      if (first) {
        generated.pooling = instruction;
        generated.pooling_tiles = testing::EnabledTiles(instruction);
        generated.pooling_type =
            instruction.tensor_operation().operation().type();
        for (const isa::SyncFlagConfigProto& c :
             instruction.tensor_operation().sync_flags()) {
          generated.pooling_waits.push_back(c.flag().tile_flag());
        }
      }
      first = false;
      generated.names.push_back("pool");
    } else if (instruction.has_dma()) {
      generated.names.push_back("move");
      generated.move_bases.push_back(instruction.dma().write().base_address());
    } else {
      generated.names.push_back(name);
    }
  }
  return generated;
}

TEST(PoolingCodeTest, FenceOrWideInputCounterBeforeThePooling) {
  // Movement mode 0: the copies' fence, the copies, a fence, one pooling
  // instruction over the four top-row tiles, the closing full fence.
  const Generated fenced = Generate({}, 0);
  EXPECT_EQ(fenced.names,
            (std::vector<std::string>{"::fence", "move", "::fence", "pool",
                                      "::fence"}));
  EXPECT_EQ(fenced.pooling_tiles, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(fenced.pooling_waits.empty());
  // Any other mode: the pooling waits for the wide input (counter 13).
  const Generated waiting = Generate({}, 2);
  EXPECT_THAT(waiting.pooling_waits, ElementsAre(13));
}

// 72 channels over the 64 cells of a tile make two blocks, the second one
// partial: the partial sums of a 3 x 2 window run over both blocks of
// each of the 2 x 4 positions. The output's signal falls on the loop
// its input's movement mode waits at.
TEST(PoolingCodeTest, WideMemoryPoolingCountsPartialBlocksAndWindows) {
  for (int32_t input_mode : {0, 1, 2}) {
    SCOPED_TRACE(input_mode);
    // Every mode is replayed in full: in modes 1 and 2 the movement's last
    // channel block reads fewer bytes than the others but writes as many
    // rows, and each of its passes still waits for the pooling's pass
    // before.
    const Generated generated =
        Generate({.kernel = 3, .kernel_x = 2, .depth = 72}, input_mode);
    const isa::TensorOperationProto& op = generated.pooling.tensor_operation();
    EXPECT_THAT(isa::TraversalText(op.wide_memory_read_for_sums()),
                ::testing::StartsWith("base_address: 0 loops: [{limit: 5 "
                                      "step: 1}, {limit: 15 step: 1}, "));
    // The output walks z in blocks ("zz", loop 3, outside y): one signal
    // per block, or per output row of a block in the window mode, so that
    // each frees one pass of the movement.
    const std::string write = testing::StreamText(op.memory_write());
    EXPECT_THAT(write, ::testing::EndsWith(input_mode == 1 ? " signals 2"
                                                           : " signals 3"))
        << write;
  }
}

// The kernel's partial sums are counted, not addressed: the stream starts at
// 0 and none of its loops moves an address. A stream that read from a
// base left at 3 would pool the wrong words without any complaint.
TEST(PoolingCodeTest, PartialSumsStreamAddressesNothing) {
  for (const PoolingShape& shape :
       {PoolingShape{.mode = 1}, PoolingShape{.mode = 2, .plane = 6},
        PoolingShape{.mode = 3}}) {
    SCOPED_TRACE(shape.mode);
    const isa::testing::TraversalHeader sums = isa::testing::StreamHeader(
        Generate(shape, 0).pooling, "wide_memory_read_for_sums");
    EXPECT_EQ(sums.stream, "wide_memory_read_for_sums");
    EXPECT_EQ(sums.base_address, 0u);
    EXPECT_THAT(sums.addressed, ::testing::Each(false))
        << isa::testing::ToString(sums);
  }
}

// Float32 planes: one operation over the top-row tiles, no fence and no
// wait. Operation 9 verifies only on chips with the per-thread switch and
// 16-bit float support, whose encoding this fixture does not reach.
TEST(PoolingCodeTest, Float32PlanesPoolAsOneOperationPerTile) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_partial_sum_addition_supported(true);
  const Generated generated =
      Generate({.data_type = 5, .kernel = 4, .plane = 4}, 0, chip,
               /*encode=*/false);
  EXPECT_EQ(generated.names, (std::vector<std::string>{"pool"}));
  EXPECT_EQ(generated.pooling_tiles, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(generated.pooling_waits.empty());
  EXPECT_EQ(generated.pooling_type, 9);
}

// The immediate fills before the input's first fence.
int32_t Fills(const Generated& generated) {
  int32_t fills = 0;
  while (generated.names.at(fills) == "move") ++fills;
  return fills;
}

TEST(PoolingCodeTest, AveragesFillTheirDivisorsRunByRun) {
  // SAME padding over a 6 x 6 plane: each top-row tile's 2 x 4 output has
  // the divisors 9 6 6 6 | 6 4 4 4, three runs (the 6s go on into the
  // second row); the four tiles' equal fills are merged.
  const Generated same =
      Generate({.mode = 2, .padding = model::SAME, .plane = 6}, 0);
  EXPECT_EQ(Fills(same), 3);
  // The runs go into the "filter_multiplier" buffer (narrow byte 2048, row
  // 512), one after another: 9, then the 6s, then the 4s.
  EXPECT_THAT(std::vector<int64_t>(same.move_bases.begin(),
                                   same.move_bases.begin() + 3),
              ElementsAre(512, 513, 517));
  // Windows all full: one run per tile.
  EXPECT_EQ(Fills(Generate({.mode = 2, .plane = 6}, 0)), 1);
  // Max and sum pooling fill nothing.
  for (int32_t mode : {1, 3}) {
    EXPECT_EQ(Fills(Generate({.mode = mode, .plane = 6}, 0)), 0);
  }
}

// The narrow words `instruction` writes, or reads through its `stream`, as
// the ordering checker takes them.
program::AddressRanges NarrowWords(const isa::InstructionProto& instruction,
                                   bool write, const std::string& stream) {
  const program::PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  program::AddressRanges words;
  for (const program::AccessSpec& access :
       program::PlanInstruction(instruction, geometry).accesses) {
    if (access.memory == program::MemoryKind::kNarrow &&
        access.write == write && access.stream == stream) {
      for (const program::AddressRange& range : access.ranges) {
        program::AddRange(range, words);
      }
    }
  }
  return words;
}

TEST(PoolingCodeTest, AveragesReadTheDivisorsWhereTheirFillsWroteThem) {
  const Generated same =
      Generate({.mode = 2, .padding = model::SAME, .plane = 6}, 0);
  program::AddressRanges filled;
  for (int32_t i = 0; i < Fills(same); ++i) {
    program::AddRanges(NarrowWords(same.program.at(i), true, "write"), filled);
  }
  // Eight positions, one row each, from row 512 (byte 2048) on.
  EXPECT_EQ(filled, (program::AddressRanges{{512, 520}}));
  EXPECT_EQ(NarrowWords(same.pooling, false, "read"), filled);
}

// The tensor road's tiles: those of Tiles(0) with two work items each,
// tile (0, 0)'s first one empty and the other top-row tiles' second one,
// and the row of ones in narrow and wide "pooling_scratch" buffers;
// bfloat16 tiles also have the minus-infinity start of their maxima.
LayerTileInfo WorkItemTiles(int32_t data_type = 0) {
  LayerTileInfo tiles = Tiles(data_type);
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      if (data_type == 3) {
        const model::TensorLayout word = Box({0, 0}, {0, 0}, 4);
        tile.narrow_buffers.insert_or_assign(
            NarrowMemoryBufferKind::kMaxPoolPartialSumErrata,
            NarrowBuffer(word, word, 1024));
        model::TensorMemoryBuffer sums(
            256, 5, 4, tiles::WideLayout(1, 2, 1, 1, 1, 1, 2, 1, 2));
        sums.byte_address = 80 * 4;
        tile.wide_buffers[WideMemoryBufferKind::kPartialSum] = {sums};
      }
      const model::TensorLayout ones = Box({0, 0}, {0, 63}, 4);
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kPoolingScratch,
          NarrowBuffer(ones, ones, 3072));
      model::TensorMemoryBuffer wide(
          256, 0, 4, tiles::WideLayout(1, 64, 1, 1, 1, 1, 64, 1, 1));
      wide.byte_address = 60 * 4;
      tile.wide_buffers[WideMemoryBufferKind::kPoolingScratch] = {wide};
      tile.input_regions.emplace();
      for (int32_t j = 0; j < 2; ++j) {
        TileInputRegion& item = tile.input_regions->emplace_back();
        item.buffers = tile.input_buffers;
        item.buffer = tile.output_buffer;
        const bool empty = tile.x == 0 ? j == 0 : j == 1;
        if (empty) item.buffer.mutable_slice() = EmptyBox();
        item.region = model::MakeRegionInLayoutAtOrigin(
            tile.output_buffer.slice(), tile.output_buffer.allocated());
      }
    }
  }
  return tiles;
}

TEST(PoolingCodeTest, TensorOperationsPerNonEmptyWorkItem) {
  // The per-thread switch and two threads per tile.
  // Maxima of 16-bit floats start from minus infinity on chips that flag
  // it.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(2);
  chip.mutable_tile_config()->set_compiled_info_mode(true);
  chip.mutable_features()->set_flag_9(true);
  struct Case {
    const char* name;
    PoolingShape shape;
    bool moves_to_wide;
    int32_t operation;
    uint32_t sums_base;
  };
  for (const Case& c : std::vector<Case>{
           {"max", {.mode = 1, .plane = 6}, false, 7, 0},
           {"max from minus infinity",
            {.mode = 1, .data_type = 3, .plane = 6},
            true,
            7,
            80 * 4},
           {"sum", {.mode = 3, .plane = 6}, true, 8, 0},
           // Full windows only: every divisor is 1, pooled as a sum.
           {"average", {.mode = 2, .plane = 6}, true, 8, 0},
       }) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LayerGraph> graph = PoolingGraph(c.shape);
    ContextFixture f(chip, CompilerOptions(), graph->layers());
    f->programs().resize(1);
    const Layer& pool = *graph->FindLayer("pool");
    EXPECT_TRUE(CoversPooling(f.context(), pool));
    const tiles::SyncFlags before = f->sync_flags();
    const absl::Status status = GeneratePoolingCode(
        f.context(), pool, WorkItemTiles(c.shape.data_type));
    ASSERT_TRUE(status.ok()) << status;
    // 16-bit float operations do not encode on this chip copy (a value
    // beyond its one-bit data-type field), as the float road's.
    if (c.shape.data_type == 0) EXPECT_TRUE(f.Encode().ok()) << f.Encode();
    // The relocation waits for each item's operation on the item's own
    // bank: tile (0, 0) on bank 1, the others on bank 0.
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {f->current_program()}, f->id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                            &before);
    std::vector<int> operated;
    bool moved_to_wide = false;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (instruction.has_tensor_operation()) {
        EXPECT_EQ(instruction.tensor_operation().operation().type(),
                  c.operation);
        EXPECT_EQ(instruction.id().kind(), 0);
        // Maxima write their accumulated window out.
        if (c.operation == 7) {
          EXPECT_EQ(instruction.tensor_operation().operation().output_mode(),
                    1);
        }
        // Only maxima with a start in wide memory wait for it.
        bool waits_for_start = false;
        for (const isa::SyncFlagConfigProto& wait :
             instruction.tensor_operation().sync_flags()) {
          waits_for_start |= wait.flag().tile_flag() == 13;
        }
        EXPECT_EQ(waits_for_start, c.shape.data_type == 3);
        // The partial sums start at the wide "partial_sum" buffer where the
        // tile has one, else they are counters from 0.
        const isa::testing::TraversalHeader sums = isa::testing::StreamHeader(
            instruction, "wide_memory_read_for_sums");
        EXPECT_EQ(sums.base_address, c.sums_base)
            << isa::testing::ToString(sums);
        EXPECT_THAT(sums.addressed, ::testing::Each(false))
            << isa::testing::ToString(sums);
        // Each item runs in the bank of its list position: tile (0, 0)'s
        // second item in bank 1, the other tiles' first items in bank 0.
        const auto& banks = instruction.tensor_operation().bank_enables();
        ASSERT_EQ(banks.size(), 2);
        for (int tile : testing::EnabledTiles(instruction)) {
          operated.push_back(tile);
          EXPECT_EQ(banks[1], tile == 0) << tile;
          EXPECT_EQ(banks[0], tile != 0) << tile;
        }
      }
      moved_to_wide |=
          instruction.has_dma() && instruction.dma().dma_opcode() == 4;
    }
    std::sort(operated.begin(), operated.end());
    EXPECT_EQ(operated, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(moved_to_wide, c.moves_to_wide);
  }
}

// WorkItemTiles with the scratch buffers of an average over windows of
// differing sizes as the planners lay them out: narrow, one row of 16-bit
// multipliers per output position; wide, a double buffer of the 8 channels
// at row 300.
LayerTileInfo PerPositionTiles() {
  LayerTileInfo tiles = WorkItemTiles();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      const model::TensorLayout positions = Box({0, 1}, {0, 3}, 2);
      model::MemoryBuffer narrow(4, 1, positions);
      narrow.byte_address = 3072;
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kPoolingScratch, narrow);
      model::TensorMemoryBuffer wide(
          256, 0, 4, tiles::WideLayout(1, 8, 1, 1, 1, 1, 8, 1, 2));
      wide.SetStartRow(300);
      tile.wide_buffers[WideMemoryBufferKind::kPoolingScratch] = {wide};
    }
  }
  return tiles;
}

TEST(PoolingCodeTest, AveragesOfDifferingWindowsCopyTheirMultipliers) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(2);
  chip.mutable_tile_config()->set_compiled_info_mode(true);
  // SAME padding over a 6 x 6 plane: the windows hold 4, 6 or 9 inputs.
  const std::unique_ptr<LayerGraph> graph =
      PoolingGraph({.mode = 2, .padding = model::SAME, .plane = 6});
  const Layer& pool = *graph->FindLayer("pool");
  auto generate = [&]() {
    ContextFixture f(chip, CompilerOptions(), graph->layers());
    f->programs().resize(1);
    EXPECT_TRUE(CoversPooling(f.context(), pool));
    const tiles::SyncFlags before = f->sync_flags();
    const absl::Status status =
        GeneratePoolingCode(f.context(), pool, PerPositionTiles());
    EXPECT_TRUE(status.ok()) << status;
    EXPECT_TRUE(f.Encode().ok()) << f.Encode();
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {f->current_program()}, f->id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                            &before);
    return f->current_program();
  };
  const std::vector<isa::InstructionProto> program = generate();
  int fills = 0;
  std::vector<int> copied;
  std::vector<int> operated;
  program::AddressRanges filled;
  program::AddressRanges read;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
      program::AddRanges(NarrowWords(instruction, false, "read"), read);
      for (int tile : testing::EnabledTiles(instruction)) {
        copied.push_back(tile);
      }
    } else if (instruction.has_tensor_operation()) {
      EXPECT_EQ(instruction.tensor_operation().operation().type(), 8);
      // Every operation waits for its item's multipliers.
      bool waits_for_multipliers = false;
      for (const isa::SyncFlagConfigProto& wait :
           instruction.tensor_operation().sync_flags()) {
        waits_for_multipliers |= wait.flag().tile_flag() == 13;
      }
      EXPECT_TRUE(waits_for_multipliers);
      for (int tile : testing::EnabledTiles(instruction)) {
        operated.push_back(tile);
      }
    } else if (instruction.name().find("Forward") != std::string::npos ||
               instruction.name().find("Mesh") != std::string::npos) {
      program::AddRanges(NarrowWords(instruction, true, "write"), filled);
      ++fills;
    }
  }
  // The fills write the 2 x 4 positions' rows, one row of multipliers
  // each, from row 768 (byte 3072) on, and the copies read those rows.
  EXPECT_EQ(filled, (program::AddressRanges{{768, 776}}));
  EXPECT_EQ(read, filled);
  // The top-row tiles' 2 x 4 outputs divide by 9 6 6 6 | 6 4 4 4: four
  // rectangles each, the tiles' equal fills merged.
  EXPECT_EQ(fills, 4);
  std::sort(copied.begin(), copied.end());
  std::sort(operated.begin(), operated.end());
  EXPECT_EQ(copied, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(operated, (std::vector<int>{0, 1, 2, 3}));
  // Generation is deterministic.
  const std::vector<isa::InstructionProto> again = generate();
  ASSERT_EQ(again.size(), program.size());
  for (size_t i = 0; i < program.size(); ++i) {
    EXPECT_EQ(again[i].SerializeAsString(), program[i].SerializeAsString())
        << i;
  }
}

}  // namespace
}  // namespace korvex::codegen
