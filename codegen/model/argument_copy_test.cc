#include "codegen/model/argument_copy.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "emit/scalar_memory_allocator.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

// An input of `batch` x 1 x 1 x `z` elements of `data_type` read by a
// consumer of `consumer_kind`.
std::unique_ptr<LayerGraph> Feeding(LayerType consumer_kind, int batch = 1,
                                    int z = 1, int data_type = 0) {
  model::LayerProto in = MakeInputLayer("in", 1, 1, z, data_type);
  ::korvex::testing::FillRegion(in.mutable_input()->mutable_shape(), batch, 1,
                                1, z);
  ::korvex::testing::FillRegion(in.mutable_input()->mutable_padded_shape(),
                                batch, 1, 1, z);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto consumer = MakeLayer("use", consumer_kind, {"in"});
  return ::korvex::testing::GraphOf({in, consumer});
}

// The first tile of each of `groups` row groups of the 4 x 4 chip holds the
// `z` elements in narrow memory; every tile has a ring buffer to send them
// from.
LayerTileInfo OnFirstTiles(int32_t z, int32_t groups) {
  return testing::TileGrid(4, 4, [z, groups](TileInfo& tile) {
    tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {
        testing::RingBuffer(300)};
    if (tile.y % (4 / groups) == 0 && tile.x == 0) {
      tile.output_buffer = testing::NarrowPiece(0, z - 1);
    }
  });
}

std::unique_ptr<ContextFixture> Fixture(const LayerGraph& graph,
                                        int32_t row_groups) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(row_groups);
  auto f = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                            options, graph.layers());
  AppendEmptyProgram(f->context());
  return f;
}

// Whether the instruction is the token that closes a copy: it consumes
// global counter 7 only.
bool ClosesACopy(const isa::InstructionProto& instruction) {
  if (!instruction.has_global_sync_token()) return false;
  const auto& mask = instruction.global_sync_token().counter_reset_mask();
  for (int32_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != (i == 7)) return false;
  }
  return mask.size() > 7;
}

// One 8-bit value goes group by group: each tile group's copy in a program
// of its own that ends with the closing token, into one named buffer of
// one scalar-memory row; a layer barrier follows.
TEST(ArgumentCopyTest, EachGroupCopiesInAProgramOfItsOwn) {
  for (const int32_t groups : {1, 2}) {
    SCOPED_TRACE(groups);
    const std::unique_ptr<LayerGraph> graph = Feeding(k::kIdentity);
    const std::unique_ptr<ContextFixture> f = Fixture(*graph, groups);
    ModelCodeGenerator& context = f->context();
    const Layer& in = *graph->FindLayer("in");
    ASSERT_TRUE(
        GenerateArgumentCopyCode(context, in, OnFirstTiles(1, groups)).ok());

    const std::vector<Program>& programs = context.programs();
    ASSERT_EQ(programs.size(), 1u + groups);
    // First the fence that drains every pipeline.
    ASSERT_FALSE(programs[0].empty());
    EXPECT_TRUE(programs[0].back().has_sync_flag_operation());
    for (int32_t g = 1; g <= groups; ++g) {
      const Program& copy = programs[g];
      int32_t closing = -1;
      for (int32_t i = 0; i < static_cast<int32_t>(copy.size()); ++i) {
        if (ClosesACopy(copy[i])) closing = i;
      }
      ASSERT_GE(closing, 1) << "group " << g - 1;
      // Only the layer barrier may follow the last group's token.
      if (g < groups) EXPECT_EQ(closing + 1, static_cast<int>(copy.size()));
    }
    const emit::ScalarMemoryAllocator& memory =
        context.scalar_memory_allocator();
    const std::string name = emit::ScalarMemoryAllocator::BufferName(
        in, emit::ScalarBufferKind::kOutput);
    ASSERT_TRUE(memory.Contains(name));
    EXPECT_EQ(memory.Find(name).rows, 1);
    EXPECT_EQ(context.sync_flags().global_counters().at(7), 0u);
    EXPECT_TRUE(f->Encode().ok()) << f->Encode();
  }
}

// A batched output, or one a SCALAR_OP reads, goes through the tile-to-scalar
// graphs, which copy from one tile group only: one program of its own that
// ends with the token closing the copy, which consumes global counter 7.
TEST(ArgumentCopyTest, TheGraphCopyClosesWithTheCopyToken) {
  struct Case {
    const char* name;
    LayerType consumer;
    int batch;
  };
  for (const Case& c : {Case{"batch of 2", k::kIdentity, 2},
                        Case{"scalar operation", k::kScalarOp, 1}}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LayerGraph> graph = Feeding(c.consumer, c.batch);
    const std::unique_ptr<ContextFixture> f = Fixture(*graph, 1);
    ModelCodeGenerator& context = f->context();
    context.sync_flags().AdvanceGlobal(7, 3);
    const absl::Status status = GenerateArgumentCopyCode(
        context, *graph->FindLayer("in"), OnFirstTiles(c.batch, 1));
    ASSERT_TRUE(status.ok()) << status;
    const std::vector<Program>& programs = context.programs();
    ASSERT_EQ(programs.size(), 2u);
    // The copy token after the graphs' moves; only the layer barrier after.
    const Program& copy = programs[1];
    int32_t closing = -1;
    int32_t last_move = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(copy.size()); ++i) {
      if (ClosesACopy(copy[i])) closing = i;
      if (copy[i].has_outfeed()) last_move = i;
    }
    ASSERT_GE(last_move, 0);
    EXPECT_GT(closing, last_move);
    for (int32_t i = closing + 1; i < static_cast<int32_t>(copy.size()); ++i) {
      EXPECT_TRUE(copy[i].has_sync_flag_operation() ||
                  copy[i].has_global_sync_token())
          << i;
    }
    EXPECT_EQ(context.sync_flags().global_counters().at(7), 0u);
    EXPECT_TRUE(f->Encode().ok()) << f->Encode();
  }
}

TEST(ArgumentCopyTest, BatchesAndScalarOperationsTakeTheGraphCopy) {
  struct Case {
    const char* name;
    LayerType consumer;
    int batch;
  };
  for (const Case& c : {Case{"batch of 2", k::kIdentity, 2},
                        Case{"scalar operation", k::kScalarOp, 1}}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LayerGraph> graph = Feeding(c.consumer, c.batch);
    const std::unique_ptr<ContextFixture> f = Fixture(*graph, 2);
    EXPECT_DEATH(GenerateArgumentCopyCode(f->context(), *graph->FindLayer("in"),
                                          OnFirstTiles(1, 2))
                     .IgnoreError(),
                 "group_count");
  }
}

}  // namespace
}  // namespace korvex::codegen
