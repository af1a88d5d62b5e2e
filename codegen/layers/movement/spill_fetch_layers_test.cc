#include "codegen/layers/movement/spill_fetch_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

model::TensorLayout ZBox(int32_t z_last) {
  model::TensorLayout layout;
  layout.box = {{0, z_last}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

// Tile (0, 0) holds 4 elements in narrow memory and a wide "spill" buffer.
LayerTileInfo Tiles() {
  return testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    model::MemoryBuffer piece(4, 0, ZBox(3));
    piece.byte_address = 0;
    piece.mutable_slice() = holds ? ZBox(3) : model::TensorLayout();
    tile.input_buffers.push_back(piece);
    tile.output_buffer = piece;
    model::TensorMemoryBuffer spill(
        256, 0, 4, tiles::WideLayout(4, 1, 1, 4, 1, 1, 1, 1, 1));
    spill.byte_address = 64 * 4;
    if (!holds) spill.layout.tensor.box.z = {0, -1};
    tile.wide_buffers[WideMemoryBufferKind::kSpill] = {spill};
  });
}

model::LayerProto Quantized(model::LayerProto layer) {
  ::korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

// in -> spill -> fetch, both at `location`, batch `batch`.
std::unique_ptr<LayerGraph> SpillAndFetch(model::SpillLocation location,
                                          int32_t batch, int32_t data_type) {
  model::LayerProto in = Quantized(MakeInputLayer("in", 1, 1, 4, data_type));
  ::korvex::testing::FillRegion(in.mutable_input()->mutable_shape(), batch, 1,
                                1, 4);
  ::korvex::testing::FillRegion(in.mutable_input()->mutable_padded_shape(),
                                batch, 1, 1, 4);
  model::LayerProto spill =
      Quantized(MakeLayer("s", k::kSpill, {"in"}, data_type));
  spill.mutable_spill()->set_spill_location(location);
  model::LayerProto fetch =
      Quantized(MakeLayer("f", k::kFetch, {"s"}, data_type));
  fetch.mutable_fetch()->set_spill_location(location);
  return ::korvex::testing::GraphOf({in, spill, fetch});
}

class SpillFetchLayersTest : public ::testing::Test {
 protected:
  void Build(model::SpillLocation location, int32_t batch = 1,
             int32_t data_type = 0) {
    graph_ = SpillAndFetch(location, batch, data_type);
    CompilerOptions options;
    // Relocation is the flexible partitioner's here.
    options.set_use_flexible_partitioner(true);
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          options, graph_->layers());
    AppendEmptyProgram(f_->context());
  }
  const Layer& layer(const std::string& name) {
    return *graph_->FindLayer(name);
  }
  // "fence" for each fence, "move" for each other instruction.
  std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
      steps.push_back(instruction.has_sync_flag_operation() ? "fence" : "move");
    }
    return steps;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(SpillFetchLayersTest, WideMemorySpillThenFetch) {
  Build(model::WIDE_MEMORY);
  EXPECT_TRUE(SpillOrFetchCodeCovers(f_->context(), layer("s")));
  EXPECT_TRUE(SpillOrFetchCodeCovers(f_->context(), layer("f")));
  const LayerTileInfo tiles = Tiles();
  ASSERT_TRUE(GenerateSpillCode(f_->context(), layer("s"), tiles).ok());
  // The full fence first, nothing after the move.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"fence", "move"}));
  (*f_)->current_program().clear();
  const absl::Status fetched =
      GenerateFetchCode(f_->context(), layer("f"), tiles);
  ASSERT_TRUE(fetched.ok()) << fetched;
  // A fence before, a fence and a full fence after (relocation is left
  // to the flexible partitioner).
  EXPECT_EQ(Steps(),
            (std::vector<std::string>{"fence", "move", "fence", "fence"}));
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

TEST_F(SpillFetchLayersTest, BatchedLayersAreRefusedFirst) {
  Build(model::WIDE_MEMORY, /*batch=*/2);
  for (const char* name : {"s", "f"}) {
    // Admission keeps them off the chip, so no compile reaches the check.
    EXPECT_FALSE(SpillOrFetchCodeCovers(f_->context(), layer(name))) << name;
    const absl::Status status =
        name == std::string("s")
            ? GenerateSpillCode(f_->context(), layer(name), Tiles())
            : GenerateFetchCode(f_->context(), layer(name), Tiles());
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << name;
    EXPECT_EQ(status.message(), "Compiler internal error.") << name;
  }
  EXPECT_TRUE((*f_)->current_program().empty());
}

TEST_F(SpillFetchLayersTest, AFetchFromDramTakesItsBlockAsElements) {
  Build(model::DRAM, 1, model::UFIXED_INT16);
  emit::SpillMemoryEntry block;
  block.bytes = 96;
  const emit::HostTensorRecord host =
      FetchHostRecord(layer("f"), block, RegisterPair{3, 4});
  EXPECT_EQ(host.name, "f");
  EXPECT_EQ(host.box.z.first, 0);
  EXPECT_EQ(host.box.z.last, 47);
  EXPECT_EQ(host.box.x.last, 0);
  EXPECT_EQ(host.element_bytes, 2);
  block.bytes = 95;
  EXPECT_EXIT(FetchHostRecord(layer("f"), block, RegisterPair{3, 4}),
              ::testing::ExitedWithCode(1), "");
}

// Two DRAM spills alive together, "s" then "t", each read back by its
// fetch: "t"'s block lies after "s"'s. Its spill writes the tile's bytes
// from the scratch base plus that offset, and its fetch reads them there.
TEST(SpillFetchDramTest, ASpillAndItsFetchUseTheirBlockOfTheScratchRegion) {
  model::LayerProto in = Quantized(MakeInputLayer("in", 1, 1, 4));
  std::vector<model::LayerProto> layers = {in};
  for (const char* name : {"s", "t"}) {
    model::LayerProto spill = Quantized(MakeLayer(name, k::kSpill, {"in"}));
    spill.mutable_spill()->set_spill_location(model::DRAM);
    layers.push_back(spill);
  }
  for (const char* name : {"s", "t"}) {
    model::LayerProto fetch =
        Quantized(MakeLayer(std::string("f") + name, k::kFetch, {name}));
    fetch.mutable_fetch()->set_spill_location(model::DRAM);
    layers.push_back(fetch);
  }
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(layers);
  CompilerOptions options;
  // Relocation is the flexible partitioner's here.
  options.set_use_flexible_partitioner(true);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph->layers());
  AppendEmptyProgram(f.context());
  LayerTileInfo tiles = Tiles();
  // The host transfer passes through the tiles' ring buffers.
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) testing::AddRingBuffers(tile);
  }
  std::vector<emit::SpillLayoutLayer> order;
  for (const char* name : {"in", "s", "t", "fs", "ft"}) {
    emit::SpillLayoutLayer& entry = order.emplace_back();
    entry.layer = graph->FindLayer(name);
    entry.entries.push_back({tiles.rows[0][0].output_buffer, {}});
  }
  ASSERT_TRUE(f->spill_memory_layout().Allocate(order).ok());
  const int32_t offset =
      f->spill_memory_layout().ForLayer(*graph->FindLayer("t")).offset;
  ASSERT_GT(offset, 0);
  emit::RegisterAllocator& registers = f->register_allocator();
  f->scratch_registers() =
      RegisterPair{registers.AllocateScalar(), registers.AllocateScalar()};
  ASSERT_TRUE(
      GenerateSpillCode(f.context(), *graph->FindLayer("t"), tiles).ok());
  ScalarCoreInterpreter core;
  // The pair is (high word, low word).
  core.scalar((*f->scratch_registers())[0]) = 1;
  core.scalar((*f->scratch_registers())[1]) = 0x1000;
  const absl::Status ran = core.Run(f->current_program());
  ASSERT_TRUE(ran.ok()) << ran;
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_high, 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x1000u + offset);
  EXPECT_EQ(core.issued_descriptors()[0].length,
            f->spill_memory_layout().ForLayer(*graph->FindLayer("t")).bytes);

  // Its fetch first waits for the host's writes into the region (global
  // counter 6 at its present value), then reads the same block.
  f->current_program().clear();
  f->sync_flags().AdvanceGlobal(6, 3);
  f->sync_flags().AdvanceGlobal(0, 2);
  f->sync_flags().AdvanceGlobal(2, 2);
  ASSERT_TRUE(
      GenerateFetchCode(f.context(), *graph->FindLayer("ft"), tiles).ok());
  int32_t waits = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_global_sync_token()) continue;
    for (const auto& condition :
         instruction.global_sync_token().counter_conditions()) {
      ++waits;
      EXPECT_EQ(condition.counter(), 6);
      EXPECT_EQ(condition.value(), 3);
    }
  }
  EXPECT_EQ(waits, 1);
  // Off the mesh the transfer counters 0 and 2 start again from 0 before
  // the fetch's one transfer counts on them.
  EXPECT_EQ(f->sync_flags().global_counters().at(0), 1u);
  EXPECT_EQ(f->sync_flags().global_counters().at(2), 1u);
  ScalarCoreInterpreter fetch;
  fetch.scalar((*f->scratch_registers())[0]) = 1;
  fetch.scalar((*f->scratch_registers())[1]) = 0x1000;
  const absl::Status fetched = fetch.Run(f->current_program());
  ASSERT_TRUE(fetched.ok()) << fetched;
  ASSERT_EQ(fetch.issued_descriptors().size(), 1u);
  EXPECT_EQ(fetch.issued_descriptors()[0].address_low, 0x1000u + offset);
}

}  // namespace
}  // namespace korvex::codegen
