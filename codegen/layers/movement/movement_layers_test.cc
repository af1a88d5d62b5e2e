#include "codegen/layers/movement/movement_layers.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

model::TensorLayout ZBox(int32_t z_last) {
  model::TensorLayout layout;
  layout.box = {{0, z_last}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

// A narrow buffer of `z` one-byte elements in 4-byte rows at `address`;
// its slice is empty on every tile but (0, 0).
model::MemoryBuffer Piece(const TileInfo& tile, int32_t z, int32_t address) {
  model::MemoryBuffer buffer(4, 0, ZBox(z - 1));
  buffer.byte_address = address;
  buffer.mutable_slice() =
      tile.y == 0 && tile.x == 0 ? ZBox(z - 1) : model::TensorLayout();
  return buffer;
}

// Tile (0, 0) holds `inputs` inputs of 4 elements and an output of 4 x
// `inputs`; relocation is left to the flexible partitioner.
LayerTileInfo Tiles(int32_t inputs) {
  return testing::TileGrid(4, 4, [inputs](TileInfo& tile) {
    for (int32_t i = 0; i < inputs; ++i) {
      tile.input_buffers.push_back(Piece(tile, 4, 64 * i));
    }
    tile.output_buffer = Piece(tile, 4 * inputs, 1024);
    // The compute-based copies read their one-hot vectors from wide
    // memory.
    for (const auto& [kind, row] :
         {std::pair{WideMemoryBufferKind::kOneHot, 8},
          std::pair{WideMemoryBufferKind::kZBroadcast, 12}}) {
      model::TensorMemoryBuffer vectors(
          256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
      vectors.byte_address = row * 4;
      tile.wide_buffers[kind] = {vectors};
    }
  });
}

CompilerOptions NoRelocation() {
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  return options;
}

model::LayerProto Quantized(model::LayerProto layer) {
  ::korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

// "a" and "b" (batch `batch`, 4 channels) and the layer under test, "m",
// over both.
std::unique_ptr<LayerGraph> TwoInputsAnd(LayerType kind, int32_t batch = 1) {
  std::vector<model::LayerProto> layers;
  for (const char* name : {"a", "b"}) {
    // A gather's indices (its first input) are 32-bit integers.
    const int32_t type = kind == k::kGather && std::string(name) == "a"
                             ? model::SFIXED_INT32
                             : 0;
    model::LayerProto input = Quantized(MakeInputLayer(name, 1, 1, 4, type));
    ::korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), batch,
                                  1, 1, 4);
    ::korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(),
                                  batch, 1, 1, 4);
    layers.push_back(input);
  }
  model::LayerProto layer =
      Quantized(MakeLayer("m", kind,
                          kind == k::kInterleave || kind == k::kGather
                              ? std::vector<std::string>{"a", "b"}
                              : std::vector<std::string>{"a"}));
  layers.push_back(layer);
  return GraphOf(layers);
}

class MovementLayersTest : public ::testing::Test {
 protected:
  void Build(LayerType kind, int32_t batch = 1,
             const ChipConfig& chip = isa::testing::FirstGenerationChip()) {
    graph_ = TwoInputsAnd(kind, batch);
    f_ = std::make_unique<ContextFixture>(chip, NoRelocation(),
                                          graph_->layers());
    AppendEmptyProgram(f_->context());
  }
  const Layer& m() { return *graph_->FindLayer("m"); }
  const Program& program() { return (*f_)->current_program(); }
  // The names of the program's fences (sync-flag operations).
  int32_t Fences() {
    int32_t fences = 0;
    for (const isa::InstructionProto& instruction : program()) {
      if (instruction.has_sync_flag_operation()) ++fences;
    }
    return fences;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(MovementLayersTest, IdentityCopiesBetweenFences) {
  Build(k::kIdentity);
  const absl::Status status =
      GenerateIdentityCode(f_->context(), m(), Tiles(1));
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_GE(program().size(), 3u);
  EXPECT_TRUE(program().front().has_sync_flag_operation());
  EXPECT_TRUE(program().back().has_sync_flag_operation());
  EXPECT_GT(program().size(), 3u) << "no copy between the fences";
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

TEST_F(MovementLayersTest, InterleaveNeedsBatchOne) {
  Build(k::kInterleave, /*batch=*/2);
  const absl::Status status =
      GenerateInterleaveCode(f_->context(), m(), Tiles(2));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");
  EXPECT_TRUE(program().empty());
}

TEST_F(MovementLayersTest, InterleaveSlicesEachInputIntoPlace) {
  // Chips without the narrow-to-narrow DMA slice each input in turn.
  Build(k::kInterleave);
  const absl::Status status =
      GenerateInterleaveCode(f_->context(), m(), Tiles(2));
  ASSERT_TRUE(status.ok()) << status;
  int32_t operations = 0;
  for (const isa::InstructionProto& instruction : program()) {
    if (instruction.has_tensor_operation()) ++operations;
  }
  // One slicing operation per input on the one tile holding both, each
  // writing its own positions of the output.
  EXPECT_EQ(operations, 2);
  std::vector<std::string> writes;
  for (const isa::InstructionProto& instruction : program()) {
    if (!instruction.has_tensor_operation()) continue;
    writes.push_back(
        instruction.tensor_operation().memory_write().SerializeAsString());
  }
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0], writes[1]);
  EXPECT_TRUE(program().front().has_sync_flag_operation());
  EXPECT_TRUE(program().back().has_sync_flag_operation());
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

TEST_F(MovementLayersTest, GathersOnChipsWithTheIndexedCopyDma) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  // Its copies signal flag 20.
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  // The copy DMA alone has no indexed load.
  Build(k::kGather, 1, chip);
  EXPECT_FALSE(CoversGather(f_->context(), m()));
  chip.mutable_tile_config()->set_dma_option_156(true);
  Build(k::kGather, 1, chip);
  ASSERT_TRUE(CoversGather(f_->context(), m()));
  const tiles::SyncFlags before = (*f_)->sync_flags();
  const absl::Status status = GenerateGatherCode(f_->context(), m(), Tiles(2));
  ASSERT_TRUE(status.ok()) << status;
  // The fence before; after the gather a fence, and no full fence: both
  // wait for no flag and clear the fence modes.
  for (const isa::InstructionProto* fence :
       {&program().front(), &program().back()}) {
    ASSERT_TRUE(fence->has_sync_flag_operation());
    EXPECT_THAT(fence->sync_flag_operation().flag_mask(),
                ::testing::Each(false));
    EXPECT_EQ(fence->sync_flag_operation().fence_mode_a(), isa::RANGE2_0);
  }
  EXPECT_GT(program().size(), 2u);
  // The rows of the table (input 1, at 64) and the bytes of the indices
  // (input 0: four of them) go to the gather's first two registers.
  std::map<uint32_t, uint32_t> registers;
  for (const isa::InstructionProto& instruction : program()) {
    if (!instruction.has_tile_register_access()) continue;
    const isa::TileRegisterAccessProto& load =
        instruction.tile_register_access();
    registers[load.first_register()] = load.immediate_value();
  }
  EXPECT_EQ(registers[1], 64u / 4);
  EXPECT_EQ(registers[0], 4u);
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {program()}, (*f_)->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({program()}, (*f_)->config(),
                                          &before);
}

// The sub-generators of the first generation refuse gathers and the
// inter-die network; the refusal's own text stays inside.
TEST_F(MovementLayersTest, RefusedMovementsAreInternalErrors) {
  struct Case {
    LayerType kind;
    absl::Status (*generate)(ModelCodeGenerator&, const Layer&,
                             const LayerTileInfo&);
  };
  for (const Case& c : {Case{k::kGather, GenerateGatherCode},
                        Case{k::kInterDieOutput, GenerateInterDieOutputCode}}) {
    Build(c.kind);
    const absl::Status status = c.generate(f_->context(), m(), Tiles(2));
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(status.message(), "Compiler internal error.");
    // Only the fence before the movement.
    EXPECT_EQ(program().size(), 1u);
    EXPECT_EQ(Fences(), 1);
  }
}

}  // namespace
}  // namespace korvex::codegen
