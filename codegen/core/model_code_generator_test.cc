/*
 * Exercises the context through a first-generation chip, from its null checks and derived
 * constants to tile bitmaps, program reset and the error helpers. Most tests reach the context
 * through ContextFixture, changing options or chip fields before it is built, because the context
 * copies both at construction. Fatal paths run as death tests, so the exit happens in a child
 * process and the parent's objects stay usable. The last part tests the tile queries on a
 * hand-built 2 x 2 grid, where emptiness of slices is the only thing that varies.
 */
#include "codegen/core/model_code_generator.h"

#include <cstdio>
#include <string>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/tile_queries.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Death tests see the fatal message on standard error.
void PrintFatalMessages() {
  // EXPECT_EXIT matches its pattern against the child's standard error, so without this observer
  // the message patterns would depend on what the fatal path prints by itself.
  SetFatalObserver([](const char* message) { std::fputs(message, stderr); });
}

ChipConfig FirstGeneration() { return isa::testing::FirstGenerationChip(); }

TEST(ModelCodeGeneratorTest, RequiredObjectsAreCheckedInOrder) {
  const ChipConfig chip = FirstGeneration();
  const CompilerOptions options;
  // The modes, the partitioner and the state are locals of the test because the context keeps bare
  // pointers to the partitioner and the state, which must outlive it.
  model::PoolingPartialSumModes modes;
  const tiles::TensorGraphCompiler partitioner(chip, &options, &modes);
  tiles::ModelCompileState state({}, chip, &options);
  auto make = [&](const ChipConfig* c, const CompilerOptions* o,
                  const tiles::TensorGraphCompiler* p,
                  tiles::ModelCompileState* info,
                  tiles::ModelCompileState* target) {
    // Called inside the lambda so that the observer is installed in the death test's child process
    // and not in the parent.
    PrintFatalMessages();
    // Construction alone is the test. If it returned normally, the child would not exit with code
    // 1 and the expectation would fail.
    ModelCodeGenerator context(c, o, p, info, target);
  };
  // With everything null, only the first check can report, which pins 'config' as the first one.
  EXPECT_EXIT(make(nullptr, nullptr, nullptr, nullptr, nullptr),
              ExitedWithCode(1), "'config' Must be non-null");
  EXPECT_EXIT(make(&chip, nullptr, &partitioner, &state, &state),
              ExitedWithCode(1), "'compiler_options' Must be non-null");
  // Two pointers are null here, and the message must name the partitioner, since its initializer
  // runs before that of layer_info.
  EXPECT_EXIT(make(&chip, &options, nullptr, nullptr, &state),
              ExitedWithCode(1), "'partitioner' Must be non-null");
  EXPECT_EXIT(make(&chip, &options, &partitioner, &state, nullptr),
              ExitedWithCode(1), "'compile_target' Must be non-null");
  // Tile rows the threads along y do not divide.
  CompilerOptions three_rows;
  // The chip has 4 tile rows, and 4 is not a multiple of 3. The empty pattern below accepts any
  // message, so only the exit code is checked.
  three_rows.mutable_parallelism()->set_row_groups(3);
  EXPECT_EXIT(make(&chip, &three_rows, &partitioner, &state, &state),
              ExitedWithCode(1), "");
}

TEST(ModelCodeGeneratorTest, ChipConstantsOfTheFirstGeneration) {
  ContextFixture f;
  EXPECT_EQ(f->unit_width(), 4);
  // 64 cells per tile times the 4 bytes of unit_width.
  EXPECT_EQ(f->wide_row_units(), 256);
  EXPECT_EQ(f->lane_count(), 4);
  EXPECT_EQ(f->tile_count(), 16);
  EXPECT_EQ(f->grid_tile_count(), 16);
  EXPECT_EQ(f->word_bytes_a(), 8);
  EXPECT_EQ(f->word_bytes_b(), 8);
  // A parameter-memory row of 512 bits, divided by 8.
  EXPECT_EQ(f->parameter_row_bytes(), 64);
  EXPECT_FALSE(f->parameter_caching_enabled());
  EXPECT_EQ(f->system().configured_size, 196608);
  // Compares addresses, not contents: the system view must refer to the context's own copy of the
  // configuration, which lives as long as the context does.
  EXPECT_EQ(f->system().config, &f->config());
  EXPECT_TRUE(f->nop_load_rule());
  // 31 MiB, while the limit for the other kind below is 16 MiB; the two are separate settings of
  // the chip.
  EXPECT_EQ(f->program_optimizer().dma_merge_limit(), 32505856);
  EXPECT_EQ(f->program_optimizer().kind3_dma_merge_limit(), 16777216);
  // A new context has no program yet, so current_program() would be fatal until one is added.
  EXPECT_TRUE(f->programs().empty());
  EXPECT_EQ(f->parameter_caching_info(), nullptr);
}

TEST(ModelCodeGeneratorTest, AccessTableOfTheCompilesNarrowMemory) {
  CompilerOptions options;
  options.set_narrow_memory_bytes(4096);
  ContextFixture f(FirstGeneration(), options);
  const tiles::AccessWidthTable table = MemoryAccessTable(f.context());
  // 4096 bytes in words of 4 bytes make 1024 rows, so the table follows the option and not the
  // chip's 196608 bytes.
  EXPECT_EQ(model::Region2DHeight(table.For(10).geometry), 1024);
  EXPECT_EQ(table.AccessSize(2), 8);
  // The wide-memory row keeps its 256 bytes, as the option changes the narrow memory alone.
  EXPECT_EQ(table.For(8).row_bytes, 256);
}

TEST(ModelCodeGeneratorTest, SystemSizeAndDerivedDmaSizes) {
  struct Case {
    int32_t option_107;
    int32_t size;
  };
  // Zero and negative values both fall back to the tile's own size; only a positive option
  // replaces it.
  for (const Case& c : {Case{0, 196608}, Case{-5, 196608}, Case{4096, 4096}}) {
    CompilerOptions options;
    options.set_narrow_memory_bytes(c.option_107);
    ContextFixture f(FirstGeneration(), options);
    EXPECT_EQ(f->system().configured_size, c.size) << c.option_107;
  }
  // Without the chip's own sizes: 7.13 x (256 / 2^7.20) x 65536.
  ChipConfig chip = FirstGeneration();
  chip.mutable_features()->clear_max_dma_transfer_bytes();
  chip.mutable_features()->clear_max_output_dma_transfer_bytes();
  // A shift of 0 leaves the factor 256 / 2^0 = 256, so both limits come to 64 x 256 x 65536 = 2^30
  // bytes.
  chip.mutable_host_interface()->set_size_shift(0);
  ContextFixture f(chip);
  EXPECT_EQ(f->program_optimizer().dma_merge_limit(),
            int64_t{64} * 256 * 65536);
  EXPECT_EQ(f->program_optimizer().kind3_dma_merge_limit(),
            int64_t{64} * 256 * 65536);
}

TEST(ModelCodeGeneratorTest, SubGeneratorsOfTheChip) {
  ContextFixture f;
  // ElementsAre also fixes the order, on which the lookup of the HIB generator by index 3 further
  // down depends.
  EXPECT_THAT(
      SubGeneratorVariants(f->sub_generators()),
      ElementsAre("SignTestUnsignedCodeGenerator",
                  "FloatIntegerMultiplyCodeGenerator", "LoadStoreCodeGenerator",
                  "ImmediateAddressHibCodeGenerator", "ScalarCoreCodeGenerator",
                  "TileCodeGenerator", "NarrowWideCodeGeneratorV1",
                  "MeshCodeGeneratorV1", "NarrowToNarrowCodeGenerator",
                  "TensorMovementCodeGeneratorV1"));
  // The HIB generator follows the context's own options.
  CompilerOptions scalar_memory;
  scalar_memory.set_hib_mode(HIB_MODE_1);
  ContextFixture g(FirstGeneration(), scalar_memory);
  EXPECT_EQ(SubGeneratorVariants(g->sub_generators())[3],
            "ScalarMemoryAddressHibCodeGenerator");
}

TEST(ModelCodeGeneratorTest, TileBitmapsMarkTheTileInEveryThread) {
  ContextFixture one;
  const TileBitmap single = one->MakeTileBitmap({1, 2});
  EXPECT_EQ(single.count(), 1u);
  // One thread covers the whole 4 x 4 grid, so the tile has a single bit, 1 x 4 + 2 = 6.
  EXPECT_TRUE(single.test(1 * 4 + 2));

  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  options.mutable_parallelism()->set_column_groups(2);
  ContextFixture four(FirstGeneration(), options);
  const TileBitmap bitmap = four->MakeTileBitmap({1, 0});
  EXPECT_EQ(bitmap.count(), 4u);
  // Each thread holds 2 x 2 tiles. Tile (1, 0) sits in grid rows 1 and 3 at columns 0 and 2: 4 +
  // 0, 4 + 2, 12 + 0 and 12 + 2.
  for (int32_t bit : {4, 6, 12, 14}) EXPECT_TRUE(bitmap.test(bit)) << bit;
  // Bit 16 follows the 16 tile bits and belongs to the scalar core.
  EXPECT_FALSE(four->MakeTileBitmap({1, 1}).test(16));

  // Threads of 4 rows by 2 columns: the thread's step along a row is its
  // column count.
  CompilerOptions tall;
  tall.mutable_parallelism()->set_column_groups(2);
  ContextFixture two(FirstGeneration(), tall);
  const TileBitmap pair = two->MakeTileBitmap({1, 1});
  EXPECT_EQ(pair.count(), 2u);
  // Both copies are in grid row 1, at columns 1 and 1 + 2, hence bits 5 and 7. Stepping by the 4
  // rows of a thread would give column 5 and bit 9 instead.
  for (int32_t bit : {5, 7}) EXPECT_TRUE(pair.test(bit)) << bit;
}

TEST(ModelCodeGeneratorTest, ExactDivisionAndTheInternalError) {
  // A negative dividend is fine as long as the remainder is zero.
  EXPECT_EQ(ExactDivide(-8, 4), -2);
  // 7 % 2 leaves 1, so the division is fatal and does not round.
  EXPECT_EXIT(ExactDivide(7, 2), ExitedWithCode(1), "");
  EXPECT_TRUE(OkOrInternalError(true).ok());
  const absl::Status failed = InternalErrorUnlessOk(absl::UnknownError("x"));
  EXPECT_EQ(failed.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(failed.message(), CompilerInternalErrorMessage());
  EXPECT_EQ(InternalErrorReason(failed), "UNKNOWN: x");
}

// A layer refused as too large for the chip (a traversal deeper than its
// unit, say) is passed on, so that the layer stays on the CPU.
TEST(ModelCodeGeneratorTest, ALayerRefusalIsNoInternalError) {
  const absl::Status refusal = AsLayerRefusal(
      absl::ResourceExhaustedError("Traversal stream of 5 loops"), "cat");
  EXPECT_EQ(InternalErrorUnlessOk(refusal), refusal);
  EXPECT_EQ(InternalErrorUnlessOk(absl::ResourceExhaustedError("x")).code(),
            absl::StatusCode::kInternal);
}

// A relocation the chip cannot take refuses its layer; any other failure of
// it is the compiler's.
TEST(ModelCodeGeneratorTest, RefusalsPassWhereOtherFailuresBecomeInternal) {
  EXPECT_TRUE(InternalErrorUnlessOk(absl::OkStatus()).ok());
  const absl::Status refused = InternalErrorUnlessOk(
      AsLayerRefusal(absl::ResourceExhaustedError("too long"), "copy"));
  EXPECT_TRUE(IsLayerRefusal(refused));
  EXPECT_EQ(ErrorLayerOf(refused), "copy");
  const absl::Status failed =
      InternalErrorUnlessOk(absl::ResourceExhaustedError("too long"));
  EXPECT_EQ(failed.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(failed.message(), CompilerInternalErrorMessage());
}

TEST(ModelCodeGeneratorTest, ResetProgramStateStartsAfresh) {
  ContextFixture f;
  // Adds three empty programs, enough for current_program() to succeed before the reset.
  f->programs().resize(3);
  f->named_offsets()["input"] = 96;
  // Asserted, because the later check that the buffer is gone proves nothing unless it was
  // allocated first.
  ASSERT_TRUE(f->scalar_memory_allocator()
                  .AllocateIn("buffer", 0, emit::kBottomPool)
                  .ok());
  (void)f->parameter_stream_names().Offset("weights", 64);
  f->ResetProgramState();
  EXPECT_TRUE(f->programs().empty());
  EXPECT_TRUE(f->named_offsets().empty());
  EXPECT_FALSE(f->scalar_memory_allocator().Contains("buffer"));
  EXPECT_EQ(f->parameter_stream_names().total(), 0);
  // With the programs dropped there is no current one, so a new program must be added before any
  // code is written.
  EXPECT_EXIT(f->current_program(), ExitedWithCode(1), "");
}

// Tiles of one thread of a 2 x 2 grid whose output slices and first input
// buffers are empty except where listed (row-major).
LayerTileInfo Tiles(const std::vector<bool>& output,
                    const std::vector<bool>& input) {
  LayerTileInfo info;
  info.rows.resize(2);
  for (int32_t i = 0; i < 4; ++i) {
    // Row-major: index 1 is tile (0, 1) and index 2 is tile (1, 0).
    TileInfo& tile = info.rows[i / 2].emplace_back();
    tile.y = i / 2;
    tile.x = i % 2;
    model::TensorLayout box;
    box.box = {{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    model::TensorLayout empty = box;
    // Emptying the z interval alone is enough to make the slice count as empty.
    empty.box.z = model::kEmptyInterval;
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    // The buffer keeps the full box as its layout in both cases; only the slice set on it differs.
    tile.output_buffer.SetSlice(output[i] ? box : empty);
    model::MemoryBuffer in(4, 0, box);
    in.SetSlice(input[i] ? box : empty);
    tile.input_buffers.push_back(in);
  }
  return info;
}

TEST(TileQueriesTest, NonEmptyTilesOfTheFirstThread) {
  ChipConfig chip = FirstGeneration();
  // Shrinks the chip to the 2 x 2 grid that Tiles() lays out, so that the parallelism and the tile
  // rows agree.
  chip.mutable_tile_config()->set_tile_rows(2);
  chip.mutable_tile_config()->set_tile_columns(2);
  const Parallelism parallelism(chip, ParallelismOptions());
  const LayerTileInfo tiles =
      Tiles({false, true, true, false}, {false, false, true, false});
  // Output slices exist at (0, 1) and (1, 0). Row-major order makes (0, 1) the first and (1, 0)
  // the last.
  const TileInfo& first = FirstNonEmptySlice(parallelism, tiles);
  EXPECT_EQ(std::make_pair(first.y, first.x), std::make_pair(0, 1));
  const TileInfo& last = LastNonEmptySlice(parallelism, tiles);
  EXPECT_EQ(std::make_pair(last.y, last.x), std::make_pair(1, 0));
  EXPECT_EQ(CountNonEmptySlices(parallelism, tiles), 1);

  const std::unique_ptr<LayerGraph> graph =
      korvex::testing::GraphOf({korvex::testing::MakeInputLayer("in", 2, 2)});
  const Layer& layer = *graph->layers().front();
  // Tile (1, 0) is the one with both an output slice and a first input; (0, 1) has an output slice
  // only.
  EXPECT_EQ(FindTileRegion(parallelism, tiles, layer), TileCoord(1, 0));
  // Inputs at (0, 0) and (1, 1) without any output slice are fatal, unlike the wholly empty layer
  // below.
  EXPECT_EXIT(FindTileRegion(parallelism,
                             Tiles({false, false, false, false},
                                   {true, false, false, true}),
                             layer),
              ExitedWithCode(1), "");

  const LayerTileInfo none =
      Tiles({false, false, false, false}, {false, false, false, false});
  // When outputs and inputs are all empty the region falls back to tile (0, 0), whereas the first
  // and last slice queries have no tile to return and are fatal.
  EXPECT_EQ(FindTileRegion(parallelism, none, layer), TileCoord(0, 0));
  EXPECT_EXIT(FirstNonEmptySlice(parallelism, none), ExitedWithCode(1), "");
  EXPECT_EXIT(LastNonEmptySlice(parallelism, none), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
