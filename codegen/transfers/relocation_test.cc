#include "codegen/transfers/relocation.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::AddRingBuffers;
using testing::Box;
using testing::ContextFixture;
using ::testing::ElementsAre;
using testing::EmptyBox;
using testing::EnabledTiles;
using testing::NarrowBuffer;
using ::testing::Pair;
using testing::ReadConditions;
using testing::StreamText;
using testing::TileGrid;
using testing::WriteConditions;

// The counters halo receives advance (sends advance none here).
const std::vector<int32_t> kReceiveCounters = {3, 4, 5, 6};

// A context whose threads are `rows` x `columns` tiles of the 4 x 4 chip.
std::unique_ptr<ContextFixture> ThreadsOf(int32_t rows, int32_t columns) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(4 / rows);
  options.mutable_parallelism()->set_column_groups(4 / columns);
  auto fixture = std::make_unique<ContextFixture>(
      isa::testing::FirstGenerationChip(), options);
  (*fixture)->programs().resize(1);
  return fixture;
}

// Per tile: allocation, output box and the box it must hold.
struct TileBoxes {
  model::TensorLayout allocated;
  model::TensorLayout output;
  model::TensorLayout required;
};

LayerTileInfo Table(const std::vector<std::vector<TileBoxes>>& boxes) {
  return TileGrid(boxes.size(), boxes[0].size(), [&](TileInfo& tile) {
    const TileBoxes& b = boxes[tile.y][tile.x];
    tile.output_buffer = NarrowBuffer(b.allocated, b.output, 64);
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] = b.required.box;
    tile.slices[NarrowMemorySliceKind::kUnionValidOutputSlice] =
        b.allocated.box;
  });
}

// A one-thread-wide layer "a" (fed by "in") and its consumers.
struct Graph {
  std::unique_ptr<LayerGraph> graph;
  const Layer& a() const { return *graph->FindLayer("a"); }
};
Graph LayerFeeding(std::vector<model::LayerProto> consumers,
                   int32_t zero_point = 0, int data_type = 0) {
  model::LayerProto a = MakeLayer("a", k::kIdentity, {"in"}, data_type);
  ::korvex::testing::AddQuantization(a.mutable_output_type(), 1.0, zero_point);
  model::LayerProto in = MakeInputLayer("in", 8, 8, 4, data_type);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, zero_point);
  std::vector<model::LayerProto> layers = {in, a};
  for (model::LayerProto& consumer : consumers) {
    ::korvex::testing::AddQuantization(consumer.mutable_output_type(), 1.0, 0);
    layers.push_back(consumer);
  }
  return Graph{GraphOf(layers)};
}

// A 2 x 2 grid of 4 x 4 tiles over an 8 x 8 output: the top tiles need
// one row from below and the left tiles one column from the right.
LayerTileInfo HaloTable(int32_t depth = 4) {
  auto tile = [depth](int r, int c) {
    const model::Interval y{4 * r, 4 * r + 3};
    const model::Interval x{4 * c, 4 * c + 3};
    const model::Interval need_y{4 * r, r == 0 ? 4 : 7};
    const model::Interval need_x{4 * c, c == 0 ? 4 : 7};
    return TileBoxes{Box(need_y, need_x, depth), Box(y, x, depth),
                     Box(need_y, need_x, depth)};
  };
  return Table({{tile(0, 0), tile(0, 1)}, {tile(1, 0), tile(1, 1)}});
}

TEST(RelocationTest, DecidesWhetherToRelocate) {
  const LayerTileInfo tiles = HaloTable();
  auto relocated = [&](const Layer& layer, const CompilerOptions& options) {
    CompilerOptions with = options;
    with.mutable_parallelism()->set_row_groups(2);
    with.mutable_parallelism()->set_column_groups(2);
    ContextFixture f(isa::testing::FirstGenerationChip(), with);
    f->programs().resize(1);
    EXPECT_TRUE(RelocateConcatenationInput(f.context(), layer, tiles, {}).ok());
    return !f->current_program().empty();
  };
  const CompilerOptions plain;
  CompilerOptions flexible;
  flexible.set_use_flexible_partitioner(true);

  struct Case {
    std::string name;
    std::vector<model::LayerProto> consumers;
    CompilerOptions options;
    bool relocated;
  };
  model::LayerProto update =
      MakeLayer("dus", k::kDynamicUpdateSlice, {"in", "a", "in"});
  update.mutable_dynamic_update_slice()->set_mode(model::DIMENSION_MODE_Y);
  model::LayerProto x_concatenation =
      MakeLayer("cat", k::kConcatenation, {"a", "in"});
  x_concatenation.mutable_concatenation()->set_mode(
      model::ConcatenationLayerParameters::X);
  const std::vector<Case> cases = {
      {"no consumer", {}, plain, true},
      {"option 37", {}, flexible, false},
      {"only an update slice", {update}, plain, false},
      // Distinct inputs lie in the concatenation's buffer and are moved
      // into their boxes there; the others are copied from where they lie.
      {"z concatenation of distinct inputs",
       {MakeLayer("cat", k::kConcatenation, {"a", "in"})},
       plain,
       true},
      {"z concatenation of itself twice",
       {MakeLayer("cat", k::kConcatenation, {"a", "a"})},
       plain,
       false},
      {"an input feeding a second z concatenation",
       {MakeLayer("cat", k::kConcatenation, {"a", "in"}),
        MakeLayer("cat2", k::kConcatenation, {"in", "in"})},
       plain,
       false},
      {"x concatenation", {x_concatenation}, plain, true},
      {"two consumers",
       {MakeLayer("cat", k::kConcatenation, {"a", "in"}),
        MakeLayer("id", k::kIdentity, {"a"})},
       plain,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Graph graph = LayerFeeding(c.consumers);
    EXPECT_EQ(relocated(graph.a(), c.options), c.relocated);
  }
}

TEST(RelocationTest, FillWordRepeatsThePadValueOfOneElement) {
  ContextFixture f;
  struct Case {
    int data_type;
    int32_t zero_point;
    uint32_t word;
  };
  // 8-bit, 16-bit and 32-bit elements; a negative 8-bit zero point fills
  // its own byte, not the bits of its sign.
  for (const Case& c : {Case{0, 5, 0x05050505u}, Case{0, -128, 0x80808080u},
                        Case{1, 0x1234, 0x12341234u}, Case{2, 7, 7u}}) {
    // A consumer that is no maximum pooling pads with the zero point.
    const Graph graph = LayerFeeding({MakeLayer("id", k::kIdentity, {"a"})},
                                     c.zero_point, c.data_type);
    EXPECT_EQ(static_cast<uint32_t>(RelocationFillWord(f.context(), graph.a())),
              c.word)
        << "data type " << c.data_type << ", zero point " << c.zero_point;
  }
}

TEST(RelocationTest, TwoByTwoGridTakesAHaloFromBelowAndFromTheRight) {
  auto f = ThreadsOf(2, 2);
  const LayerTileInfo tiles = HaloTable();
  const Graph graph = LayerFeeding({});
  const tiles::SyncFlags before = (*f)->sync_flags();
  ASSERT_TRUE(
      RelocateConcatenationInput(f->context(), graph.a(), tiles, {}).ok());
  const Program& program = (*f)->current_program();

  // Up: the bottom row sends its first row, the top tiles receive it. Left:
  // the right column sends its first column, the left tiles receive it;
  // the top right tile sends the row it just received too, so it waits for
  // its counter 5 at the value the relocation began with, plus one. Every
  // instruction serves its tile in all four threads; receives into tiles
  // of different allocations differ.
  ASSERT_EQ(program.size(), 7u);
  struct Expected {
    std::string name;
    std::vector<int> tiles;
  };
  const std::vector<Expected> expected = {
      {"::Mesh::0", {0, 2, 8, 10}},
      {"::Mesh::0", {1, 3, 9, 11}},
      {"::MeshDMA::0", {4, 5, 6, 7, 12, 13, 14, 15}},
      {"::Mesh::2", {0, 2, 8, 10}},
      {"::MeshDMA::2", {1, 3, 9, 11}},
      {"::Mesh::2", {4, 6, 12, 14}},
      {"::MeshDMA::2", {5, 7, 13, 15}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(program[i].name(), expected[i].name) << i;
    EXPECT_EQ(EnabledTiles(program[i]), expected[i].tiles) << i;
  }
  EXPECT_TRUE(ReadConditions(program[2]).empty());
  EXPECT_THAT(ReadConditions(program[4]), ElementsAre(Pair(5, 1)));
  EXPECT_TRUE(ReadConditions(program[6]).empty());
  for (int i : {0, 1, 3, 5}) EXPECT_TRUE(WriteConditions(program[i]).empty());

  // Counters 5 (top row) and 4 (left column) advanced once, as the replay.
  EXPECT_EQ((*f)->sync_flags().tile_counters().At(5, 0, 0, 0), 1);
  EXPECT_EQ((*f)->sync_flags().tile_counters().At(4, 2, 2, 0), 1);
  EXPECT_TRUE(testing::MirrorMatchesReplay(f->context(), before, program,
                                           kReceiveCounters));
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();
}

TEST(RelocationTest, HaloStreamsFollowTheZChunkAndTheTilesShortfall) {
  auto f = ThreadsOf(2, 2);
  // Eight channels, two narrow rows, moved a row (the z chunk) at a time.
  LayerTileInfo tiles = HaloTable(8);
  // Tile (0, 1) falls a row short of the largest tile, tile (1, 0) a
  // column: their receives from below and from the right wait for the
  // layer's own writes first.
  tiles.rows[0][1].output_buffer.mutable_slice().box.tail[2] = 1;
  tiles.rows[1][0].output_buffer.mutable_slice().box.tail[1] = 1;
  const Graph graph = LayerFeeding({});
  ASSERT_TRUE(
      RelocateConcatenationInput(f->context(), graph.a(), tiles, {}, 4).ok());
  const Program& program = (*f)->current_program();
  ASSERT_EQ(program.size(), 7u);
  struct Expected {
    std::string read;
    std::string write;
    testing::Conditions writes;
  };
  const std::string none = "base_address: 0 loops: []";
  // Receives signal on their chunk loop; the row of 16 bytes goes in two
  // chunks of one row (a column of four rows with a row stride of 8 or 10
  // words).
  auto rows = [](int base, int limit, int step, bool signals) {
    return absl::StrCat("base_address: ", base, " loops: [{limit: ", limit,
                        " step: ", step,
                        " address}, {limit: 1 step: 1 address}, {limit: 0 "
                        "step: 1}, {limit: 0 step: 1}]",
                        signals ? " signals 1" : "");
  };
  const std::vector<Expected> expected = {
      {none, rows(56, 6, 2, true), {}},
      {none, rows(48, 6, 2, true), {{0, 1}}},
      {rows(16, 6, 2, false), none, {}},
      {none, rows(24, 40, 10, true), {}},
      {rows(16, 32, 8, false), none, {}},
      {none, rows(24, 30, 10, true), {{0, 1}}},
      {rows(16, 24, 8, false), none, {}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StreamText(program[i].dma().read()), expected[i].read);
    EXPECT_EQ(StreamText(program[i].dma().write()), expected[i].write);
    EXPECT_EQ(WriteConditions(program[i]), expected[i].writes);
    EXPECT_EQ(program[i].id().kind(), 1);
  }
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();
}

TEST(RelocationTest, HalosAlongYSpanTheColumnsOutput) {
  // Tile 0 needs row 4 of tile 1, in columns 0 and 1 only, or in all four:
  // the relay moves the row across the column's whole output either way.
  auto program_for = [](int32_t last_column) {
    auto f = ThreadsOf(2, 1);
    const model::Interval x{0, 3};
    const LayerTileInfo tiles = Table({
        {{Box({0, 5}, x), Box({0, 3}, x), Box({0, 4}, {0, last_column})}},
        {{Box({4, 7}, x), Box({4, 7}, x), Box({4, 7}, x)}},
    });
    const Graph graph = LayerFeeding({});
    EXPECT_TRUE(
        RelocateConcatenationInput(f->context(), graph.a(), tiles, {}).ok());
    std::vector<std::string> streams;
    for (const isa::InstructionProto& instruction : (*f)->current_program()) {
      streams.push_back(instruction.name() + " " +
                        StreamText(instruction.dma().read()) + " / " +
                        StreamText(instruction.dma().write()));
    }
    return streams;
  };
  const std::vector<std::string> part = program_for(1);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part, program_for(3));
}

TEST(RelocationTest, EmptyTileRelaysAfterItsOwnReceive) {
  auto f = ThreadsOf(4, 1);
  const model::Interval x{0, 3};
  // Tile 1 computed nothing but holds rows 4 and 5 for tile 0.
  const LayerTileInfo tiles = Table({
      {{Box({0, 6}, x), Box({0, 3}, x), Box({0, 5}, x)}},
      {{Box({4, 5}, x), EmptyBox(), EmptyBox()}},
      {{Box({4, 7}, x), Box({4, 7}, x), Box({4, 7}, x)}},
      {{Box({8, 11}, x), Box({8, 11}, x), Box({8, 11}, x)}},
  });
  const Graph graph = LayerFeeding({});
  const tiles::SyncFlags before = (*f)->sync_flags();
  const absl::Status st =
      RelocateConcatenationInput(f->context(), graph.a(), tiles, {});
  ASSERT_TRUE(st.ok()) << st;
  const Program& program = (*f)->current_program();
  ASSERT_EQ(program.size(), 3u);
  // Tile 0 receives; tile 1 receives and sends on in one instruction,
  // waiting for its own receive; tile 2 sends what it computed.
  EXPECT_EQ(program[0].name(), "::Mesh::0");
  EXPECT_EQ(EnabledTiles(program[0]), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(program[1].name(), "::MeshDMA::0");
  EXPECT_EQ(EnabledTiles(program[1]), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_TRUE(program[1].dma().has_write());
  EXPECT_THAT(ReadConditions(program[1]), ElementsAre(Pair(5, 1)));
  EXPECT_EQ(program[2].name(), "::MeshDMA::0");
  EXPECT_EQ(EnabledTiles(program[2]), (std::vector<int>{8, 9, 10, 11}));
  EXPECT_TRUE(ReadConditions(program[2]).empty());
  EXPECT_TRUE(testing::MirrorMatchesReplay(f->context(), before, program,
                                           kReceiveCounters));
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();
}

TEST(RelocationTest, PaddingBeyondEveryOutputStartsAtTheGridEdge) {
  auto f = ThreadsOf(2, 1);
  const model::Interval x{0, 3};
  // Only rows 8 and 9, below every output, are required: no output meets
  // them, and the fill goes to the tile whose allocation holds them.
  const LayerTileInfo tiles = Table({
      {{Box({0, 3}, x), Box({0, 3}, x), EmptyBox()}},
      {{Box({4, 9}, x), Box({4, 7}, x), Box({8, 9}, x)}},
  });
  const Graph graph = LayerFeeding({MakeLayer("id", k::kIdentity, {"a"})}, 3);
  ASSERT_TRUE(
      RelocateConcatenationInput(f->context(), graph.a(), tiles, {}).ok());
  const Program& program = (*f)->current_program();
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(program[0].name(), "::Mesh::0");
  EXPECT_EQ(EnabledTiles(program[0]),
            (std::vector<int>{4, 5, 6, 7, 12, 13, 14, 15}));
  EXPECT_TRUE(program[0].dma().mesh().has_byte_list());
  EXPECT_EQ(static_cast<uint32_t>(program[0].dma().mesh().byte_list_value()),
            0x03030303u);
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();
}

TEST(RelocationTest, WhatNoPassBringsIsPaddedAfterThemOrRefused) {
  const Graph graph = LayerFeeding({MakeLayer("id", k::kIdentity, {"a"})}, 3);
  // Tile 1 computed nothing and must hold a column of padding right of
  // every output: the pass from the right relays along the row's outputs
  // and brings it nothing, so a fence and the fill follow the passes.
  auto f = ThreadsOf(1, 2);
  const model::Interval y{0, 3};
  const LayerTileInfo padded = Table({{
      {Box(y, {0, 3}), Box(y, {0, 3}), Box(y, {0, 3})},
      {Box(y, {4, 4}), EmptyBox(), Box(y, {4, 4})},
  }});
  EXPECT_TRUE(RelocationServes(f->context(), graph.a(), padded));
  const absl::Status status =
      RelocateConcatenationInput(f->context(), graph.a(), padded, {});
  ASSERT_TRUE(status.ok()) << status;
  const Program& program = (*f)->current_program();
  ASSERT_EQ(program.size(), 9u);
  EXPECT_EQ(program[0].name(), "::fence");
  const std::vector<std::string> sides = {"::Mesh::1", "::Mesh::2", "::Mesh::0",
                                          "::Mesh::3"};
  for (size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(i);
    const isa::InstructionProto& fill = program[1 + 2 * i];
    EXPECT_EQ(fill.name(), sides[i]);
    EXPECT_EQ(EnabledTiles(fill),
              (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15}));
    // The four rows of the column, at the start of the tile's buffer.
    EXPECT_THAT(StreamText(fill.dma().write()),
                ::testing::StartsWith(
                    "base_address: 16 loops: [{limit: 3 step: 1 address}, "
                    "{limit: 0"));
    EXPECT_EQ(static_cast<uint32_t>(fill.dma().mesh().byte_list_value()),
              0x03030303u);
    EXPECT_EQ(program[2 + 2 * i].name(), "::fence");
  }
  EXPECT_TRUE(f->Encode().ok()) << f->Encode();

  // A cell inside the outputs that no tile computed is neither relayed nor
  // padding: the layout is refused rather than left unwritten.
  auto g = ThreadsOf(2, 2);
  const LayerTileInfo hole = Table({
      {{Box({0, 3}, {0, 3}), Box({0, 3}, {0, 3}), Box({0, 3}, {0, 3})},
       {Box({0, 3}, {4, 7}), Box({0, 3}, {4, 7}), Box({0, 3}, {4, 7})}},
      {{Box({4, 7}, {0, 3}), Box({4, 7}, {0, 3}), Box({4, 7}, {0, 3})},
       {Box({4, 7}, {4, 7}), EmptyBox(), Box({4, 4}, {4, 4})}},
  });
  EXPECT_FALSE(RelocationServes(g->context(), graph.a(), hole));
  const absl::Status refused =
      RelocateConcatenationInput(g->context(), graph.a(), hole, {});
  EXPECT_TRUE(absl::IsUnimplemented(refused)) << refused;
  EXPECT_TRUE((*g)->current_program().empty());

  // A broadcast's own copies fill its whole allocation on every tile: the
  // passes serve it alone, with no fill after them.
  const std::unique_ptr<LayerGraph> broadcast = GraphOf(
      {MakeInputLayer("in", 8, 8, 4), MakeLayer("a", k::kBroadcast, {"in"})});
  auto h = ThreadsOf(1, 2);
  ASSERT_TRUE(RelocateConcatenationInput(h->context(),
                                         *broadcast->FindLayer("a"), padded, {})
                  .ok());
  EXPECT_TRUE((*h)->current_program().empty());
}

TEST(RelocationTest, PaddingOutsideTheBufferOfItsTileIsRefused) {
  const Graph graph = LayerFeeding({MakeLayer("id", k::kIdentity, {"a"})});
  const model::Interval x{0, 3};
  // Rows 4 and 5 below the output take the output's columns, but the tile
  // they fall on was given only the two padding columns left of them.
  const LayerTileInfo outside = Table({
      {{Box({0, 3}, x), Box({0, 3}, x), EmptyBox()}},
      {{Box({4, 5}, {-2, -1}), EmptyBox(), Box({4, 5}, {-2, -1})}},
  });
  auto f = ThreadsOf(2, 1);
  EXPECT_FALSE(RelocationServes(f->context(), graph.a(), outside));
  const absl::Status refusal =
      CheckRelocationPadding(f->context(), graph.a(), outside);
  EXPECT_TRUE(absl::IsFailedPrecondition(refusal)) << refusal;
  EXPECT_TRUE(IsLayerRefusal(refusal));
  EXPECT_EQ(ErrorLayerOf(refusal), "a");
  const absl::Status status =
      RelocateConcatenationInput(f->context(), graph.a(), outside, {});
  EXPECT_TRUE(absl::IsUnimplemented(status)) << status;
  EXPECT_TRUE((*f)->current_program().empty());

  // The same rows on a tile that holds the output's columns are filled.
  const LayerTileInfo inside = Table({
      {{Box({0, 3}, x), Box({0, 3}, x), EmptyBox()}},
      {{Box({4, 5}, x), EmptyBox(), Box({4, 5}, x)}},
  });
  auto g = ThreadsOf(2, 1);
  EXPECT_TRUE(RelocationServes(g->context(), graph.a(), inside));
  EXPECT_TRUE(CheckRelocationPadding(g->context(), graph.a(), inside).ok());
  ASSERT_TRUE(
      RelocateConcatenationInput(g->context(), graph.a(), inside, {}).ok());
  EXPECT_TRUE(g->Encode().ok()) << g->Encode();
}

TEST(RelocationTest, PlanningMarksFillSlotsOnEverySide) {
  auto f = ThreadsOf(2, 2);
  // One 8 x 8 output padded by one element all round: every tile's
  // allocation holds its share of the border.
  auto tile = [](int r, int c) {
    const model::Interval y{4 * r, 4 * r + 3};
    const model::Interval x{4 * c, 4 * c + 3};
    const model::Interval need_y{r == 0 ? -1 : 4, r == 0 ? 3 : 8};
    const model::Interval need_x{c == 0 ? -1 : 4, c == 0 ? 3 : 8};
    return TileBoxes{Box(need_y, need_x), Box(y, x), Box(need_y, need_x)};
  };
  const LayerTileInfo tiles =
      Table({{tile(0, 0), tile(0, 1)}, {tile(1, 0), tile(1, 1)}});
  RelocationGrid grid(2, std::vector<TileRelocation>(2));
  ASSERT_TRUE(PlanRelocationPadding(f->context(), tiles, RelocationTileBuffer,
                                    RelocationRequiredBox, grid)
                  .ok());
  EXPECT_EQ(grid[0][0].above.box.box.y, (model::Interval{-1, -1}));
  EXPECT_EQ(grid[0][1].above.box.box.x, (model::Interval{4, 7}));
  EXPECT_TRUE(grid[0][0].above.fill);
  EXPECT_TRUE(grid[1][0].above.box.box.empty());
  EXPECT_EQ(grid[1][1].below.box.box.y, (model::Interval{8, 8}));
  EXPECT_EQ(grid[0][1].right.box.box.x, (model::Interval{8, 8}));
  // x slots span the row's required rows.
  EXPECT_EQ(grid[0][1].right.box.box.y, (model::Interval{-1, 3}));
  EXPECT_EQ(grid[1][0].left.box.box.x, (model::Interval{-1, -1}));
  EXPECT_TRUE(grid[0][0].right.box.box.empty());
  EXPECT_TRUE(grid[0][0].below.box.box.empty());

  // With everything inside the outputs nothing is marked.
  RelocationGrid untouched(2, std::vector<TileRelocation>(2));
  ASSERT_TRUE(PlanRelocationPadding(f->context(), HaloTable(),
                                    RelocationTileBuffer, RelocationRequiredBox,
                                    untouched)
                  .ok());
  for (const auto& row : untouched) {
    for (const TileRelocation& t : row) {
      EXPECT_TRUE(t.above.box.box.empty() && t.below.box.box.empty() &&
                  t.left.box.box.empty() && t.right.box.box.empty());
    }
  }
}

TEST(RelocationTest, UnionsRefuseBoxesOfDifferentBatches) {
  auto f = ThreadsOf(1, 2);
  model::TensorLayout other_batch = Box({0, 3}, {4, 7});
  other_batch.box.batch = {1, 1};
  const LayerTileInfo tiles = Table({{
      {Box({0, 3}, {0, 3}), Box({0, 3}, {0, 3}), Box({0, 3}, {0, 3})},
      {other_batch, other_batch, other_batch},
  }});
  const Graph graph = LayerFeeding({});
  const absl::Status status =
      RelocateConcatenationInput(f->context(), graph.a(), tiles, {});
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(),
            "Tensors with different thread/batch dimensions cannot be merged.");
}

TEST(RelocationTest, OnlyAWholeCopyOnTheFirstTileTakesTheMovementPath) {
  // Tile (0, 0) must end up with its whole allocation, the others with
  // nothing: several tiles take the general path, one tile never does.
  // The whole chip's table, every thread's tiles alike (the movement
  // generator reads every tile).
  auto table = [](int rows) {
    std::vector<std::vector<TileBoxes>> boxes(4, std::vector<TileBoxes>(4));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int r = y % rows;
        const model::TensorLayout own = Box({4 * r, 4 * r + 3}, {0, 3});
        boxes[y][x] = {own, own, EmptyBox()};
        if (r == 0) {
          boxes[y][x] = {Box({0, 4 * rows - 1}, {0, 3}), own,
                         Box({0, 4 * rows - 1}, {0, 3})};
        }
      }
    }
    LayerTileInfo tiles = Table(boxes);
    for (auto& row : tiles.rows) {
      for (TileInfo& tile : row) AddRingBuffers(tile);
    }
    return tiles;
  };
  const Graph graph = LayerFeeding({});
  auto several = ThreadsOf(2, 1);
  ASSERT_TRUE(
      RelocateConcatenationInput(several->context(), graph.a(), table(2), {})
          .ok());
  const Program& program = (*several)->current_program();
  // A fence, the padding forwarded onto the first tile from its four sides
  // (each fill landing before the next), the movement, and a fence on every
  // tile and a token to close.
  ASSERT_GE(program.size(), 10u);
  EXPECT_EQ(program.front().name(), "::fence");
  // The padding arrives from the left, the right, below and above.
  EXPECT_EQ(program[1].name(), "::Mesh::1");
  EXPECT_EQ(program[3].name(), "::Mesh::2");
  EXPECT_EQ(program[5].name(), "::Mesh::0");
  EXPECT_EQ(program[7].name(), "::Mesh::3");
  for (int i : {2, 4, 6, 8}) EXPECT_EQ(program[i].name(), "::fence") << i;
  EXPECT_EQ(program[program.size() - 2].name(), "::fence");
  EXPECT_EQ(EnabledTiles(program[program.size() - 2]).size(), 16u);
  // The closing fence drains every pipeline a movement runs on, the copies
  // between narrow and wide memory and the sends (3, 4 and 5) with the
  // ring's and the mesh's: the tensor operations' (0) alone stays out.
  const isa::SyncFlagOperationProto& closing =
      program[program.size() - 2].sync_flag_operation();
  for (int32_t p = 0; p < closing.pipeline_mask_size(); ++p) {
    EXPECT_EQ(closing.pipeline_mask(p), p >= 1 && p <= 9) << p;
  }
  EXPECT_TRUE(program.back().has_global_sync_token());
  EXPECT_TRUE(several->Encode().ok()) << several->Encode();

  // One tile per thread that must hold its whole allocation, a row of
  // padding above and below its output: the halo passes fill it.
  auto one = ThreadsOf(1, 1);
  std::vector<std::vector<TileBoxes>> padded(4, std::vector<TileBoxes>(4));
  for (auto& row : padded) {
    for (TileBoxes& boxes : row) {
      boxes = {Box({-1, 4}, {0, 3}), Box({0, 3}, {0, 3}), Box({-1, 4}, {0, 3})};
    }
  }
  ASSERT_TRUE(
      RelocateConcatenationInput(one->context(), graph.a(), Table(padded), {})
          .ok());
  ASSERT_FALSE((*one)->current_program().empty());
  for (const isa::InstructionProto& instruction : (*one)->current_program()) {
    EXPECT_THAT(instruction.name(), ::testing::StartsWith("::Mesh::"));
  }
}

TEST(RelocationTest, RowsAwayFromTheTilesOwnOutputMoveBetweenTilesOrRefuse) {
  // Tile row 0 computed y 0..3 but must hold rows that row 1 computed and
  // that do not touch its own, or rows of padding beyond every output (y 8
  // on): the halo passes cannot relay them.
  auto table = [](model::Interval needed, bool ring_buffers) {
    std::vector<std::vector<TileBoxes>> boxes(4, std::vector<TileBoxes>(4));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int r = y % 2;
        const model::TensorLayout own = Box({4 * r, 4 * r + 3}, {0, 3});
        boxes[y][x] = {own, own, EmptyBox()};
        if (r == 0)
          boxes[y][x] = {Box({0, 9}, {0, 3}), own, Box(needed, {0, 3})};
      }
    }
    LayerTileInfo tiles = Table(boxes);
    for (auto& row : tiles.rows) {
      for (TileInfo& tile : row) {
        if (ring_buffers) AddRingBuffers(tile);
      }
    }
    return tiles;
  };
  const Graph graph = LayerFeeding({});
  // A box's rows from the first row of the allocation (16 on), four cells
  // of a row each: one loop over the cells, one over the rows beyond the
  // first.
  auto rows = [](int32_t first_y, int32_t count) {
    std::string text = absl::StrCat("base_address: ", 16 + 4 * first_y,
                                    " loops: [{limit: 3 step: 1 address}");
    if (count > 1) {
      absl::StrAppend(&text, ", {limit: ", 4 * (count - 1),
                      " step: 4 address}");
    }
    return text;
  };
  const std::vector<int> kept_on = {0, 1, 2, 3, 8, 9, 10, 11};
  const std::vector<int> computed_on = {4, 5, 6, 7, 12, 13, 14, 15};
  struct Case {
    std::string name;
    model::Interval needed;
    bool ring_buffers;
    bool served;
    // The rows the movement brings, and the padding rows filled first:
    // (first y, count), count 0 for none.
    std::pair<int32_t, int32_t> moved = {};
    std::pair<int32_t, int32_t> padded = {};
  };
  const std::vector<Case> cases = {
      {"row the tile below computed", {6, 6}, true, true, {6, 1}, {0, 0}},
      {"without the movement's ring buffers", {6, 6}, false, false},
      {"rows below and padding beyond", {5, 9}, true, true, {5, 3}, {8, 2}},
      {"padding alone", {9, 9}, true, true, {0, 0}, {9, 1}},
      {"beyond the allocation", {6, 10}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = ThreadsOf(2, 1);
    const LayerTileInfo tiles = table(c.needed, c.ring_buffers);
    EXPECT_EQ(RelocationServes(f->context(), graph.a(), tiles), c.served);
    const absl::Status status =
        RelocateConcatenationInput(f->context(), graph.a(), tiles, {});
    const Program& program = (*f)->current_program();
    if (!c.served) {
      EXPECT_TRUE(absl::IsUnimplemented(status)) << status;
      EXPECT_TRUE(program.empty());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    ASSERT_GE(program.size(), 3u);
    EXPECT_EQ(program.front().name(), "::fence");
    EXPECT_EQ(program[program.size() - 2].name(), "::fence");
    EXPECT_EQ(EnabledTiles(program[program.size() - 2]).size(), 16u);
    EXPECT_TRUE(program.back().has_global_sync_token());
    // The padding comes first, from each side, each fill landing before
    // the next and before the movement; it writes the padding rows of the
    // tiles that keep them and nothing else.
    std::vector<std::string> fills;
    size_t i = 1;
    for (;
         i < program.size() && absl::StartsWith(program[i].name(), "::Mesh::");
         i += 2) {
      fills.push_back(program[i].name());
      EXPECT_EQ(EnabledTiles(program[i]), kept_on);
      EXPECT_THAT(StreamText(program[i].dma().write()),
                  ::testing::StartsWith(rows(c.padded.first, c.padded.second) +
                                        ", {limit: 0"));
      EXPECT_EQ(program[i + 1].name(), "::fence");
    }
    if (c.padded.second == 0) {
      EXPECT_TRUE(fills.empty());
    } else {
      EXPECT_THAT(fills, ElementsAre("::Mesh::1", "::Mesh::2", "::Mesh::0",
                                     "::Mesh::3"));
    }
    // Each tile of row 1 sends once over the ring what its tile above
    // keeps, read from its own output; the tiles above take it into the
    // kept rows.
    std::vector<int> senders;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    for (; i < program.size(); ++i) {
      const isa::InstructionProto& instruction = program[i];
      EXPECT_THAT(instruction.name(),
                  ::testing::Not(::testing::HasSubstr("Mesh")));
      if (instruction.name() == "::WideToRing") {
        senders.push_back(testing::OnlyEnabledTile(instruction));
      } else if (instruction.name().empty() && instruction.has_dma()) {
        const std::vector<int> on = EnabledTiles(instruction);
        if (on == computed_on) {
          reads.push_back(StreamText(instruction.dma().read()));
        } else if (on == kept_on) {
          writes.push_back(StreamText(instruction.dma().write()));
        }
      }
    }
    if (c.moved.second == 0) {
      EXPECT_TRUE(senders.empty());
      EXPECT_TRUE(reads.empty());
      EXPECT_TRUE(writes.empty());
    } else {
      EXPECT_EQ(senders, computed_on);
      const std::string moved =
          rows(c.moved.first, c.moved.second) + ", {limit: 0";
      ASSERT_EQ(reads.size(), 1u);
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_THAT(reads[0],
                  ::testing::StartsWith(
                      rows(c.moved.first - 4, c.moved.second) + ", {limit: 0"));
      EXPECT_THAT(writes[0], ::testing::StartsWith(moved));
    }
    EXPECT_TRUE(f->Encode().ok()) << f->Encode();
  }
}

}  // namespace
}  // namespace korvex::codegen
