/*
 * Checks the code generated for scalar-core layers by building a small net, setting its shapes by
 * hand and running a generator on a ContextFixture. The generators append to, and may fold into,
 * the programs already in the context, so a test first adds empty programs and, where the operand
 * is really read, reserves its scalar buffer. The effect is then read back from the programs, the
 * allocator and the returned status. Where tiles take part, a TileGrid gives every tile the same
 * buffers but leaves the layer's slice on just one of them.
 */
#include "codegen/layers/scalar/scalar_core_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

// The cases sit on both sides of a multiple of four. For 16-bit logits it is z that differs, 8
// against 6. For floats it is x, 4 against 3, which with a batch of 2 also makes 8 positions
// against 6. The last case repeats the first with float logits, so the type alone moves it to
// kSampling.
TEST(ScalarCoreLayersTest, MultinomialModes) {
  struct Case {
    int32_t batch;
    int32_t x;
    int32_t z;
    int32_t logits_type;
    MultinomialMode mode;
  };
  for (const Case& c : {
           Case{1, 1, 8, model::UFIXED_INT16, MultinomialMode::kScalarProgram},
           Case{1, 1, 6, model::UFIXED_INT16, MultinomialMode::kSampling},
           Case{2, 4, 6, model::FLOAT32, MultinomialMode::kBatchLoop},
           Case{2, 3, 6, model::FLOAT32, MultinomialMode::kSampling},
           Case{1, 1, 8, model::FLOAT32, MultinomialMode::kSampling},
       }) {
    SCOPED_TRACE(::testing::Message() << c.batch << " x " << c.x << " x " << c.z
                                      << " type " << c.logits_type);
    LayerNet net;
    net.Add(MakeInputLayer("logits", 1, c.x, c.z, c.logits_type));
    net.Add(MakeInputLayer("random", 1, c.x, 1, model::FLOAT32));
    model::LayerProto layer =
        MakeLayer("mn", k::kMultinomial, {"logits", "random"});
    layer.mutable_multinomial()->set_z_out_dim(1);
    net.Add(layer);
    net.Link();
    // MakeInputLayer is given no batch, so the batch of 2 exists only once these calls have run;
    // the mode has to be asked for after them.
    net.SetShape("logits", c.batch, 1, c.x, c.z);
    net.SetShape("random", c.batch, 1, c.x, 1);
    net.SetShape("mn", c.batch, 1, c.x, 1);
    EXPECT_EQ(ChooseMultinomialMode(net["mn"]), c.mode);
  }
}

TEST(ScalarCoreLayersTest, RegionBytes) {
  LayerNet net;
  net.Add(MakeInputLayer("in", 1, 1, 5, model::SFIXED_INT32));
  net.Add(MakeLayer("op", k::kIdentity, {"in"}, model::SFIXED_INT32));
  net.Link();
  net.SetShape("op", 1, 1, 1, 5);
  // 1 x 1 x 1 x 5 elements of 4 bytes each make 20.
  EXPECT_EQ(RegionSizeInBytes(net["op"]), 20);
}

// Holds the net and the context of one TOP_K test. The context is null until Build runs, because
// the compiler options differ from test to test; a layer added to net_ before Build is linked
// together with Build's own.
class TopKLayersTest : public ::testing::Test {
 protected:
  // A TOP_K of a 1 x `y` x 1 x 8 row of bytes.
  void Build(int32_t y, const CompilerOptions& options = CompilerOptions()) {
    net_.Add(MakeInputLayer("row", 1, 1, 8));
    net_.Add(MakeLayer("top", k::kTopK, {"row"}));
    net_.Link();
    // The input layer is declared with y = 1 and stretched here, along with the output. Build(2)
    // thus gives the layer two output positions, which GenerateTopKCode refuses.
    net_.SetShape("row", 1, y, 1, 8);
    net_.SetShape("top", 1, y, 1, 1);
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          options);
    // The input's buffer, not at row 0.
    ASSERT_TRUE(f_->context()
                    .scalar_memory_allocator()
                    .AllocateNamed("first", 1, emit::kBottomPool)
                    .ok());
    ASSERT_TRUE(f_->context()
                    .scalar_memory_allocator()
                    .AllocateNamed("row", 1, emit::kBottomPool)
                    .ok());
  }
  const Layer& top() { return net_["top"]; }

  LayerNet net_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(TopKLayersTest, OneProgramPerGroupFoldedBack) {
  // No layer reads the result, so no tile data has to be moved into scalar memory and an empty
  // LayerTileInfo is enough for the call.
  Build(1);
  // The program before the layer's, and the layer's own (open) program.
  for (int32_t i = 0; i < 2 + (*f_)->parallelism().group_count(); ++i) {
    AppendEmptyProgram(f_->context());
  }
  const size_t before = (*f_)->programs().size();
  const absl::Status status =
      GenerateTopKCode(f_->context(), top(), LayerTileInfo());
  ASSERT_TRUE(status.ok()) << status;
  // The layer's program folded into an earlier one; its groups' programs
  // folded back too.
  EXPECT_EQ((*f_)->programs().size(), before - 1);
  EXPECT_TRUE((*f_)->scalar_memory_allocator().Contains("top"));
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

// Pins where each piece lands. Of 6 programs the last disappears, leaving 5; program 0 stays
// untouched and programs 1 to 4 receive the code of groups 0 to 3.
TEST_F(TopKLayersTest, FourGroupsFoldIntoTheFourProgramsBefore) {
  CompilerOptions options;
  options.mutable_parallelism()->set_column_groups(2);
  options.mutable_parallelism()->set_row_groups(2);
  Build(1, options);
  ASSERT_EQ((*f_)->parallelism().group_count(), 4);
  // n = 6 programs, the last the layer's own.
  for (int32_t i = 0; i < 6; ++i) AppendEmptyProgram(f_->context());
  // Marks the layer's own program with a fence of a known name, so that its contents can be
  // recognised after the fold has moved them to program 1.
  ASSERT_TRUE((*f_)
                  ->instruction_emitter()
                  .Fence("own", emit::FenceSettings(),
                         AppendInstructionToCurrentProgram(f_->context()))
                  .ok());
  ASSERT_TRUE(GenerateTopKCode(f_->context(), top(), LayerTileInfo()).ok());
  const std::vector<Program>& programs = (*f_)->programs();
  ASSERT_EQ(programs.size(), 5u);
  // The layer's own program went to program n - 5 = 1, group i's code to
  // program 1 + i.
  ASSERT_FALSE(programs[1].empty());
  EXPECT_EQ(programs[1].front().name(), "own::fence");
  EXPECT_TRUE(programs[0].empty());
  for (int32_t i = 1; i <= 4; ++i) {
    // Here i is a program index, not a group. Program 1 already holds the marker fence, so only a
    // second instruction proves that group 0's code arrived; the others started empty and one
    // instruction is enough.
    EXPECT_GT(programs[i].size(), i == 1 ? 1u : 0u) << i;
  }
  // The layer's buffer has a row for the result of each group.
  EXPECT_EQ((*f_)->scalar_memory_allocator().Find("top").RowCount(), 4);
}

// With a tensor consumer the tiles send their pieces to the scalar core;
// the scalar result then closes with a fence that waits for no flag, the
// relocation and a full fence.
TEST_F(TopKLayersTest, AResultTheTilesReadClosesWithItsFences) {
  // The consumer has to be in the net before Build links it. It may name "top" before that layer
  // is added, since Build adds it ahead of the Link call.
  net_.Add(MakeLayer("copy", k::kIdentity, {"top"}));
  // Relocation is left to the flexible partitioner.
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  Build(1, options);
  for (int32_t i = 0; i < 3; ++i) AppendEmptyProgram(f_->context());
  const ChipConfig& chip = f_->chip();
  const LayerTileInfo tiles = testing::TileGrid(
      chip.tile_config().tile_rows(), chip.tile_config().tile_columns(),
      [](TileInfo& tile) {
        model::TensorLayout piece;
        piece.box = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        tile.output_buffer = model::MemoryBuffer(4, 0, piece);
        tile.output_buffer.byte_address = 256;
        // Every tile has an output buffer at the same address, but only tile (0, 0) has a slice of
        // the single result element; the others get an empty layout.
        tile.output_buffer.mutable_slice() =
            tile.y == 0 && tile.x == 0 ? piece : model::TensorLayout();
        model::ParameterTensorLayout rows;
        rows.tensor.box = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        rows.tensor.row.cells_per_z_out = 1;
        rows.memory = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}};
        model::TensorMemoryBuffer wide(256, 0, 4, rows);
        wide.SetStartRow(64);
        // The ring buffers, wide and narrow, go to every tile, including those without a slice.
        tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {wide};
        model::MemoryBuffer narrow(4, 0, piece);
        narrow.byte_address = 512;
        tile.narrow_buffers.insert_or_assign(
            NarrowMemoryBufferKind::kRingDoubleBuffered, narrow);
      });
  ASSERT_TRUE(GenerateTopKCode(f_->context(), top(), tiles).ok());
  // The closing instructions are looked up from the end, as the number of instructions before them
  // is not fixed. With the relocation left out, the two fences are neighbours: the full one is
  // last and the one that waits for no flag is at size - 2.
  const Program& program = (*f_)->programs().back();
  ASSERT_GE(program.size(), 2u);
  const isa::SyncFlagOperationProto& full =
      program.back().sync_flag_operation();
  EXPECT_TRUE(program.back().has_sync_flag_operation());
  EXPECT_TRUE(full.flag_mask(0));
  const isa::InstructionProto& empty = program[program.size() - 2];
  ASSERT_TRUE(empty.has_sync_flag_operation());
  for (const bool flag : empty.sync_flag_operation().flag_mask()) {
    EXPECT_FALSE(flag);
  }
}

TEST_F(TopKLayersTest, OnlyOnePositionPerRow) {
  Build(2);
  AppendEmptyProgram(f_->context());
  const absl::Status status =
      GenerateTopKCode(f_->context(), top(), LayerTileInfo());
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");
  // The refusal comes before the reservation, so no buffer under the layer's name may be left
  // behind.
  EXPECT_FALSE((*f_)->scalar_memory_allocator().Contains("top"));
}

TEST(ScalarOpLayersTest, BatchesAreRefusedFirst) {
  LayerNet net;
  net.Add(MakeInputLayer("in", 1, 1, 4));
  net.Add(::korvex::testing::MakeScalarOpLayer(
      "op", {"in"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Link();
  // The batch of 2 is set after linking. No scalar buffer is reserved for the operand, as the
  // refusal must come before one is needed.
  net.SetShape("op", 2, 1, 1, 4);
  ContextFixture f;
  AppendEmptyProgram(f.context());
  const absl::Status status =
      GenerateScalarOpLayerCode(f.context(), net["op"], LayerTileInfo());
  EXPECT_EQ(status, absl::UnimplementedError(
                        "Batch support for scalar op layer is not ready."));
  // Still just the program appended above: a refused layer must not leave a program of its own
  // behind.
  EXPECT_EQ(f->programs().size(), 1u);
  // The table leaves it on the CPU instead.
  EXPECT_FALSE(ScalarOpCodeCovers(f.context(), net["op"]));
}

// The result's buffer takes whole rows (one row and a byte take two); its
// first row goes to the tile programs, after which a token that resets
// nothing and a full fence close the layer. Without a tensor consumer only
// the scalar program is written.
TEST(ScalarOpLayersTest, TheResultRowReachesTheTileProgramsBeforeTheBarrier) {
  for (const bool consumed : {true, false}) {
    SCOPED_TRACE(consumed);
    ContextFixture f;
    const int32_t width = f->scalar_memory_allocator().row_width();
    LayerNet net;
    net.Add(MakeInputLayer("in", 1, 1, width + 1));
    net.Add(::korvex::testing::MakeScalarOpLayer(
        "op", {"in"}, model::ScalarOpLayerParameters::ADD, 1));
    if (consumed) net.Add(MakeLayer("copy", layer_kind::kIdentity, {"op"}));
    net.Link();
    net.SetShape("op", 1, 1, 1, width + 1);
    // The operand, read from scalar memory.
    ASSERT_TRUE(f->scalar_memory_allocator()
                    .AllocateNamed("in", 2, emit::kTopPool)
                    .ok());
    AppendEmptyProgram(f.context());
    std::vector<int32_t> rows;
    // Stands in for EmitScalarToTilePrograms and records the row it is given. It leaves an empty
    // program open, so the instructions that close the layer land there at indices 0 and 1, where
    // the checks below look for them.
    const ScalarToTilePrograms to_tiles =
        [&rows](ModelCodeGenerator& context, const Layer&, const LayerTileInfo&,
                int32_t row) {
          rows.push_back(row);
          AppendEmptyProgram(context);
          return absl::OkStatus();
        };
    ASSERT_TRUE(
        GenerateScalarOpCode(f.context(), net["op"], LayerTileInfo(), to_tiles)
            .ok());
    const model::ScalarMemoryBuffer& buffer =
        f->scalar_memory_allocator().Find("op");
    EXPECT_EQ(buffer.requested_rows, 2);
    if (!consumed) {
      EXPECT_TRUE(rows.empty());
      // The program appended above and the scalar program; the stub would have added a third.
      EXPECT_EQ(f->programs().size(), 2u);
      continue;
    }
    // A buffer at address 0 would give row 0 whatever the division did, so the row check below
    // means something only for a nonzero address.
    ASSERT_GT(buffer.address(), 0);
    // The address counts in the unit of the row width, while the callback takes a row: an address
    // of 3 x width is row 3.
    EXPECT_EQ(rows, std::vector<int32_t>{buffer.address() / width});
    ASSERT_EQ(f->programs().size(), 3u);
    const Program& closing = f->programs().back();
    ASSERT_GE(closing.size(), 2u);
    ASSERT_TRUE(closing[0].has_global_sync_token());
    for (const bool reset :
         closing[0].global_sync_token().counter_reset_mask()) {
      EXPECT_FALSE(reset);
    }
    ASSERT_TRUE(closing[1].has_sync_flag_operation());
    EXPECT_TRUE(closing[1].sync_flag_operation().flag_mask(0));
  }
}

// A 32-bit multiply the chip's float multiply would round stays with the
// host; one by a power of two shifts and is taken.
TEST(ScalarOpLayersTest, MultipliesThatWouldRoundAreNotTaken) {
  // 4 is 2^2, so the product is a shift by two bits. With 3 the product can need more digits than
  // a float has: 3 x 8388609 = 25165827 is odd and above 2^24, which single precision, for one,
  // cannot hold exactly.
  for (const auto& [factor, taken] :
       std::vector<std::pair<int, bool>>{{3, false}, {4, true}}) {
    LayerNet net;
    net.Add(MakeInputLayer("in", 1, 1, 4, /*data_type=*/2));
    model::LayerProto op = ::korvex::testing::MakeScalarOpLayer(
        "op", {"in"}, model::ScalarOpLayerParameters::MULTIPLY, factor);
    // The output gets the operand's type, so that the multiply is 32-bit on both sides.
    op.mutable_output_type()->set_data_type(model::DataType(2));
    net.Add(op);
    net.Link();
    net.SetShape("op", 1, 1, 1, 4);
    ContextFixture f;
    EXPECT_EQ(ScalarOpCodeCovers(f.context(), net["op"]), taken) << factor;
  }
}

// The result of a 1 x 1 x 1 x 8 scalar operation goes back to tile (0, 1),
// which holds all of it, through the ring and the tile's wide memory.
TEST(ScalarOpLayersTest, TheResultReachesTheTilesHoldingIt) {
  LayerNet net;
  net.Add(MakeInputLayer("in", 1, 1, 8));
  net.Add(::korvex::testing::MakeScalarOpLayer(
      "op", {"in"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Add(MakeLayer("copy", layer_kind::kIdentity, {"op"}));
  net.Link();
  net.SetShape("op", 1, 1, 1, 8);
  ContextFixture f;
  AppendEmptyProgram(f.context());
  const ChipConfig& chip = f.chip();
  const LayerTileInfo tiles = testing::TileGrid(
      chip.tile_config().tile_rows(), chip.tile_config().tile_columns(),
      [](TileInfo& tile) {
        model::TensorLayout piece;
        // The first range is z: 0 to 7 covers all eight elements, so one tile holds the whole
        // result.
        piece.box = {{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        tile.output_buffer = model::MemoryBuffer(4, 0, piece);
        tile.output_buffer.byte_address = 256;
        tile.output_buffer.mutable_slice() =
            tile.y == 0 && tile.x == 1 ? piece : model::TensorLayout();
        model::ParameterTensorLayout rows;
        rows.tensor.box = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        rows.tensor.row.cells_per_z_out = 1;
        rows.memory = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}};
        model::TensorMemoryBuffer wide(256, 0, 4, rows);
        wide.SetStartRow(64);
        // The result passes through two wide buffers on the tile side, so both kinds are filled
        // in, and both narrow kinds below.
        for (WideMemoryBufferKind kind :
             {WideMemoryBufferKind::kRingDoubleBuffered,
              WideMemoryBufferKind::kInputStreamDoubleBuffered}) {
          tile.wide_buffers[kind] = {wide};
        }
        model::TensorLayout staging;
        staging.box = {{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        model::MemoryBuffer narrow(4, 0, staging);
        narrow.byte_address = 512;
        tile.narrow_buffers.insert_or_assign(
            NarrowMemoryBufferKind::kRingDoubleBuffered, narrow);
        tile.narrow_buffers.insert_or_assign(
            NarrowMemoryBufferKind::kHostInputDoubleBuffer, narrow);
      });
  // The flags are copied before anything is emitted. Both checkers below see only the last program
  // and need the state it starts from to judge its waits and the order of its accesses.
  const tiles::SyncFlags before = f->sync_flags();
  // Called directly with row 4, without GenerateScalarOpCode around it, so no scalar buffer is
  // reserved and no closing fences follow.
  ASSERT_TRUE(EmitScalarToTilePrograms(f.context(), net["op"], tiles, 4).ok());
  ASSERT_EQ(f->programs().size(), 2u);
  EXPECT_FALSE(f->programs().back().empty());
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->programs().back()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->programs().back()}, f->config(),
                                          &before);
  // Covered while the tile holding the result has its ring buffer.
  f.state().set_layer_tile_infos({{&net["op"], tiles}});
  EXPECT_TRUE(ScalarOpCodeCovers(f.context(), net["op"]));
  LayerTileInfo without = tiles;
  // rows[0][1] is tile (0, 1), the one holding the result. The other tiles keep their ring
  // buffers, and the layer is still no longer covered.
  without.rows[0][1].wide_buffers.erase(
      WideMemoryBufferKind::kRingDoubleBuffered);
  f.state().set_layer_tile_infos({{&net["op"], without}});
  EXPECT_FALSE(ScalarOpCodeCovers(f.context(), net["op"]));
}

// z [first, last] of a 1 x 1 x 1 x 16 tensor.
model::Region ZPiece(int32_t first, int32_t last) {
  return model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {first, last});
}

// Two pieces pass only if they share no element and leave no gap. Z 0 to 7 and 8 to 15 hold 8 + 8
// = 16 elements, the size of their union. Z 0 to 8 and 8 to 15 hold 9 + 8 = 17 for the same union
// of 16, because element 8 is counted twice.
TEST(ClassifierLayersTest, InputPiecesMustAbut) {
  const model::StridedBox box =
      model::MakeStridedBox(model::DenseRegion(1, 1, 1, 16));
  // Starts out invalid, so the first merge just copies its piece and the second is the one that
  // tests the fit.
  model::Region merged;
  ASSERT_TRUE(MergeClassifierInputSlice(box, ZPiece(0, 7), merged).ok());
  EXPECT_TRUE(MergeClassifierInputSlice(box, ZPiece(8, 15), merged).ok());
  model::Region overlapping;
  ASSERT_TRUE(MergeClassifierInputSlice(box, ZPiece(0, 8), overlapping).ok());
  EXPECT_EQ(MergeClassifierInputSlice(box, ZPiece(8, 15), overlapping),
            absl::UnimplementedError(
                "Bounding shape of adjacent slices in classifier input must "
                "be the union of the inputs"));
}

TEST(ClassifierLayersTest, BatchedInputsNeedOneRowOrColumnPerTile) {
  LayerNet net;
  net.Add(MakeInputLayer("in", 8, 3, 4));
  net.Add(MakeLayer("c", k::kClassifier, {"in"}));
  net.Link();
  net.SetShape("in", 4, 8, 3, 4);
  net.SetShape("c", 4, 8, 3, 4);
  ContextFixture f;
  // With fewer than 8 tile rows in a group, 8 positions in y cannot be spread one to a tile. As x
  // is 3 and not 1, neither of the two permitted shapes applies.
  ASSERT_LT(f->parallelism().group_tile_rows(), 8);
  AppendEmptyProgram(f.context());
  EXPECT_EQ(
      GenerateClassifierLayerCode(f.context(), net["c"], LayerTileInfo()),
      absl::UnimplementedError(
          "With batching, we require each tile slice to have a max size "
          "of 1 along y or require x to be 1"));
  // The refusal comes before any instruction, so the open program is still empty.
  EXPECT_TRUE(f->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
