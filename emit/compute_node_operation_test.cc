#include "emit/compute_node_operation.h"

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "emit/fifo_sync.h"
#include "emit/testing/emitter_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "loops/sync/parallelism.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::emit {
namespace {

using tiles::Loop;
using tiles::TensorTraversalLoops;
using tiles::testing::Boxed;
using tiles::testing::NarrowAt;

const ChipConfig& Chip() { return isa::testing::FirstGenerationChip(); }

// A walk of `z` bytes by `step`, then 4 positions of 16 bytes.
TensorTraversalLoops Walk(int32_t base, int32_t z, int32_t step) {
  TensorTraversalLoops loops;
  loops.base = base;
  loops.AddLoop("z", 0, z, step, true);
  loops.AddLoop("x", 0, 64, 16, true);
  return loops;
}

// One compute node reading an input and parameters into an output, on
// tile (1, 2).
struct ComputeGraph {
  explicit ComputeGraph(int32_t kind, int32_t input_bytes = 1,
                        int32_t parameter_bytes = 1, int32_t step = 1,
                        int32_t output_bytes = 1)
      : graph(std::make_unique<tiles::TensorGraph>("layer")) {
    input =
        graph->AddObject(input_bytes, Boxed(1, 1, 4, 16), NarrowAt(1, 2, 0), 0);
    parameters = graph->AddObject(parameter_bytes, Boxed(1, 1, 4, 16),
                                  NarrowAt(1, 2, 256), 1);
    output = graph->AddObject(output_bytes, Boxed(1, 1, 4, 16),
                              NarrowAt(1, 2, 512), 2);
    node = graph->AddCompute(kind, false, false);
    node->inputs[tiles::kComputeInputSlot] = {input, 0, Walk(0, 16, step)};
    node->inputs[tiles::kComputeParamSlot] = {parameters, 0, Walk(256, 16, 4)};
    node->outputs[0] = {output, 0, Walk(512, 16 * output_bytes, 4)};
    node->main_loops.AddLoop("zo", 0, 4, 1, false);
    node->main_loops.AddLoop("x", 0, 4, 1, false);
    node->main_loops.At(0).SetIntAttribute(tiles::kZOutBlockSlot);
    node->main_loops.At(1).SetIntAttribute(tiles::kReuseSlot);
    node->placement =
        tiles::NodePlacement{0, tiles::TileCoord{1, 2}, std::nullopt};
  }

  isa::InstructionProto Operation(const ChipConfig& chip = Chip()) const {
    absl::StatusOr<isa::InstructionProto> instruction =
        TensorOperationForComputeNode(chip, *graph, *node, nullptr);
    KORVEX_CHECK(instruction.ok());
    return *std::move(instruction);
  }

  std::unique_ptr<tiles::TensorGraph> graph;
  tiles::TensorGraphObject* input;
  tiles::TensorGraphObject* parameters;
  tiles::TensorGraphObject* output;
  tiles::TensorGraphCompute* node;
};

TEST(ComputeNodeOperationTest, ACopyNodeBecomesATypeOneOperation) {
  const ComputeGraph fixture(1);
  isa::InstructionProto instruction = fixture.Operation();
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(instruction.name(),
            absl::StrCat(fixture.graph->name(), "::", fixture.node->Name()));
  EXPECT_EQ(op.operation().type(), 1);
  EXPECT_EQ(op.operation().arithmetic_mode(), 14);
  EXPECT_EQ(op.z_out_block_loop_index(), 0);
  EXPECT_EQ(op.default_z_out_block_valid_count(), 16);
  EXPECT_EQ(op.loop_mask_attribute14(), 2u);
  EXPECT_EQ(op.read().base_address(), 0u);
  EXPECT_EQ(op.wide_memory_read_for_parameters().base_address(), 256u);
  EXPECT_FALSE(op.has_read_inner_loop_index());
  EXPECT_EQ(op.bank_enables_size(), 0);

  // With its output stage and completion it is an instruction the chip
  // takes.
  testing::EmitterOver emitter;
  isa::TensorOperationProto& completed =
      *instruction.mutable_tensor_operation();
  completed.mutable_nlu()->set_activation(isa::RANGE5_0);
  ASSERT_TRUE(emitter->operand_builder().Operands(completed).ok());
  emitter->operand_builder().SetInstructionField5(instruction);
  EXPECT_TRUE(testing::VerifyAndEncode(emitter.chip(), instruction).ok());
}

TEST(ComputeNodeOperationTest, MacSettingFromTheBytesOneStepReads) {
  struct Case {
    int32_t input_bytes, parameter_bytes, step, mode;
  };
  for (const Case& c :
       {Case{1, 1, 1, 14}, Case{1, 1, 2, 12}, Case{2, 2, 2, 0}}) {
    const ComputeGraph fixture(1, c.input_bytes, c.parameter_bytes, c.step);
    EXPECT_EQ(
        fixture.Operation().tensor_operation().operation().arithmetic_mode(),
        c.mode)
        << c.input_bytes << " " << c.parameter_bytes << " " << c.step;
  }
  ComputeGraph floating(1);
  floating.node->floating_point = true;
  EXPECT_EQ(
      floating.Operation().tensor_operation().operation().arithmetic_mode(), 4);
}

// Kind 2 reads a block of cells per z-in step: its z-out counts cover the
// cells of a group, and a z-in block step of one byte per cell is one
// byte of multiply-accumulate.
TEST(ComputeNodeOperationTest, GroupedCellsScaleCountsAndSteps) {
  const int32_t cells = Chip().tile_config().cells_per_group();
  ASSERT_GT(cells, 1);
  ComputeGraph fixture(2, 1, 1, /*step=*/cells);
  fixture.node->inputs[0].loops.At(0).SetIntAttribute(tiles::kZInBlockSlot);
  fixture.node->inputs[0].loops.At(1).SetIntAttribute(tiles::kCellGroupSlot, 2);
  const isa::TensorOperationProto op = fixture.Operation().tensor_operation();
  EXPECT_EQ(op.default_z_out_block_valid_count(), 16 * cells);
  EXPECT_EQ(op.last_z_out_block_valid_count(), 16 * cells);
  EXPECT_EQ(op.operation().arithmetic_mode(), 14);
}

TEST(ComputeNodeOperationTest, BlockCountsFromTheOutputsInnermostLoop) {
  ComputeGraph fixture(1, 1, 1, 1, /*output_bytes=*/2);
  fixture.node->outputs[0].loops.At(0).end = 64;
  fixture.node->outputs[0].loops.At(0).step = 2;
  fixture.node->outputs[0].loops.At(0).alternate_end =
      tiles::AlternateEnd{40, {1}};
  const isa::TensorOperationProto op = fixture.Operation().tensor_operation();
  EXPECT_EQ(op.default_z_out_block_valid_count(), 32);
  EXPECT_EQ(op.last_z_out_block_valid_count(), 20);
}

TEST(ComputeNodeOperationTest, KindsWithoutOrWithAnOpenType) {
  const ComputeGraph open(7);
  ComputeGraph blocked(7);
  blocked.node->inputs[0].loops.At(1).SetIntAttribute(tiles::kCellGroupSlot, 3);
  const isa::TensorOperationProto op = blocked.Operation().tensor_operation();
  EXPECT_FALSE(op.operation().has_type());
  EXPECT_EQ(op.default_attribute15_block_valid_count(), 4u);
  EXPECT_EQ(op.last_attribute15_block_valid_count(), 3u);

  for (int32_t kind : {0, 10, 12, 16}) {
    const ComputeGraph refused(kind);
    const absl::StatusOr<isa::InstructionProto> result =
        TensorOperationForComputeNode(Chip(), *refused.graph, *refused.node,
                                      nullptr);
    EXPECT_EQ(result.status().code(), absl::StatusCode::kUnimplemented);
    EXPECT_THAT(
        result.status().message(),
        ::testing::StartsWith(absl::StrCat(refused.graph->name(), "::tcomp")));
  }
}

TEST(ComputeNodeOperationTest, PairedInputsAtOneAddressStayAsTheyAre) {
  ComputeGraph fixture(15);
  fixture.node->inputs[1] = fixture.node->inputs[0];
  fixture.node->inputs[0].loops.At(1).SetIntAttribute(tiles::kCellGroupSlot, 1);
  fixture.node->inputs[1].loops.At(1).SetIntAttribute(tiles::kCellGroupSlot, 1);
  const isa::TensorOperationProto op = fixture.Operation().tensor_operation();
  EXPECT_EQ(op.operation().type(), 8);
  ASSERT_EQ(op.read().loops_size(), 2);
  EXPECT_EQ(op.read().loops(1).step(), 16);
  EXPECT_TRUE(op.read().loops(1).computes_address());
}

TEST(ComputeNodeOperationTest, UnitSelectOnChipsWithSeveralUnits) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_threads_per_tile(4);
  ComputeGraph fixture(1);
  fixture.node->placement->tile_unit = 2;
  EXPECT_THAT(fixture.Operation(chip).tensor_operation().bank_enables(),
              ::testing::ElementsAre(false, false, true, false));
}

TEST(ComputeNodeOperationTest, PartialSumsOfAMainWalkThatOnlyRepeats) {
  // No loop of the main walk moves: its z-out loop becomes the partial
  // sums' double loop and the operation writes its output at once.
  const ComputeGraph counting(1);
  const isa::TensorOperationProto op = counting.Operation().tensor_operation();
  const isa::TtuConfigProto& sums = op.wide_memory_read_for_sums();
  EXPECT_EQ(sums.offset_loop_index(), 0);
  EXPECT_EQ(sums.offset_magnitude(), 4);
  EXPECT_TRUE(op.operation().output_flag());

  // A walk that moves while its reuse loop runs four times accumulates.
  ComputeGraph moving(1);
  moving.node->main_loops.At(0).addressed = true;
  EXPECT_FALSE(moving.Operation().tensor_operation().operation().output_flag());
}

TEST(FifoSyncTest, EntriesToWaitRoundTowardMinusInfinity) {
  struct Case {
    int64_t distance, entries;
  };
  for (const Case& c :
       {Case{0, 1}, Case{130, 3}, Case{-1, 0}, Case{-64, 0}, Case{-65, -1}}) {
    EXPECT_EQ(FifoEntriesToWait(c.distance, 64), c.entries) << c.distance;
  }
}

// A move that writes the compute node's input through a FIFO of 16-byte
// entries, both on tile (1, 2).
struct FifoGraph : ComputeGraph {
  FifoGraph() : ComputeGraph(1) {
    source = graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(1, 2, 1024), 3);
    source->location.memory_type = tiles::kWideMoveMemoryType;
    move = graph->AddMove(tiles::TensorTransform(), source, input);
    move->outputs[0].loops = Walk(0, 16, 1);
    move->outputs[0].loops.At(1).SetIntAttribute(tiles::kFifoEntrySlot);
    move->outputs[0].loops.At(1).SetIntAttribute(tiles::kProduceSlot);
    move->placement = tiles::NodePlacement{0, tiles::TileCoord{1, 2}, 0};
    node->inputs[0].loops.At(1).SetIntAttribute(tiles::kFifoEntrySlot);
    node->inputs[0].loops.At(1).SetIntAttribute(tiles::kSyncSlot);
  }

  tiles::TensorGraphObject* source;
  tiles::TensorGraphMove* move;
};

struct Mirror {
  explicit Mirror(const ChipConfig& chip = Chip())
      : chip(chip),
        parallelism(this->chip, ParallelismOptions()),
        ids(this->chip),
        flags(&this->chip, &this->chip.interconnect(), &parallelism, &ids) {}
  ChipConfig chip;
  Parallelism parallelism;
  isa::IdManager ids;
  tiles::SyncFlags flags;
};

TEST(FifoSyncTest, TheReaderWaitsForTheEntriesBeforeItsFirstRead) {
  const FifoGraph fixture;
  const Mirror mirror;
  absl::StatusOr<isa::InstructionProto> instruction =
      TensorOperationForComputeNode(Chip(), *fixture.graph, *fixture.node,
                                    &mirror.flags);
  ASSERT_TRUE(instruction.ok());
  const isa::TensorOperationProto& op = instruction->tensor_operation();
  ASSERT_EQ(op.sync_flags_size(), 1);
  const isa::SyncFlagConfigProto& wait = op.sync_flags(0);
  // Both walks start at 0: one entry of one produce step.
  EXPECT_EQ(wait.initial_value(), 1);
  EXPECT_EQ(wait.increment(), 1u);
  EXPECT_EQ(wait.loop_index(), 1u);
  EXPECT_EQ(wait.stream_side(), 0u);
  EXPECT_TRUE(wait.enabled());
  EXPECT_FALSE(wait.flag().has_bank());
}

// The reader watches the writer's counter on the writer's unit: a copy
// between narrow memories signals on counter 20, and a writer on unit 1
// names that unit and starts from its value.
TEST(FifoSyncTest, TheReaderWatchesTheWritersCounterOnItsUnit) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(22);
  FifoGraph fixture;
  fixture.source->location.memory_type = tiles::kNarrowMemoryType;
  fixture.move->placement = tiles::NodePlacement{0, tiles::TileCoord{1, 2}, 1};
  Mirror mirror(chip);
  mirror.flags.mutable_tile_counters().At(20, 1, 2, 1) = 5;
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
  const std::vector<isa::SyncFlagConfigProto> waits =
      FifoSync(*fixture.graph, dependencies, mirror.flags, *fixture.node,
               fixture.input->id(), false);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].flag().tile_flag(), 20);
  EXPECT_EQ(waits[0].flag().bank(), 1);
  EXPECT_EQ(waits[0].initial_value(), 5 + 1);
}

TEST(FifoSyncDeathTest, TwoWritersOfOneFifoAreFatal) {
  FifoGraph fixture;
  tiles::TensorGraphMove* second = fixture.graph->AddMove(
      tiles::TensorTransform(), fixture.source, fixture.input);
  second->outputs[0].loops = fixture.move->outputs[0].loops;
  second->placement = fixture.move->placement;
  const Mirror mirror;
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
  EXPECT_EXIT(FifoSync(*fixture.graph, dependencies, mirror.flags,
                       *fixture.node, fixture.input->id(), false),
              ::testing::ExitedWithCode(1), "");
}

TEST(WriterSyncFlagsTest, IdenticalReadersShareOneCondition) {
  FifoGraph fixture;
  fixture.move->outputs[0].loops.At(0).SetIntAttribute(tiles::kDoubleSlot);
  fixture.move->outputs[0].loops.At(0).SetIntAttribute(
      tiles::kInnermostTtuSlot);
  fixture.node->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  tiles::TensorGraphCompute* twin = fixture.graph->AddCompute(1, false, false);
  twin->inputs = fixture.node->inputs;
  twin->outputs = fixture.node->outputs;
  twin->main_loops = fixture.node->main_loops;
  twin->placement = fixture.node->placement;
  const Mirror mirror;
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
  const std::vector<isa::SyncFlagConfigProto> conditions =
      SyncFlagsForTileGraph(*fixture.graph, dependencies, mirror.flags,
                            *fixture.move, fixture.input->id(), true);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].flag().tile_flag(), 1);
  EXPECT_FALSE(conditions[0].flag().has_bank());
  EXPECT_EQ(conditions[0].increment(), 16u);
  EXPECT_EQ(conditions[0].initial_value(), 65536 - 16);
  EXPECT_EQ(conditions[0].stream_side(), 1u);
  EXPECT_EQ(conditions[0].loop_index(), 1u);

  // On a chip whose activation reads produce, the first input is watched
  // on counter 21.
  ChipConfig producing = Chip();
  producing.mutable_sync_flags()->set_sync_flags_per_tile(22);
  producing.mutable_sync_flags()->set_activation_read_sync_producer(true);
  const Mirror own(producing);
  const std::vector<isa::SyncFlagConfigProto> read =
      SyncFlagsForTileGraph(*fixture.graph, dependencies, own.flags,
                            *fixture.move, fixture.input->id(), true);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].flag().tile_flag(), 21);
}

// A writer whose place another writer fills too starts at the first entry
// whatever entry the other ended in: its outermost loop waits for every
// read counted so far, besides the running-ahead wait.
TEST(WriterSyncFlagsTest, AWriterSharingItsPlaceFirstWaitsForEveryRead) {
  FifoGraph fixture;
  fixture.move->outputs[0].loops.At(0).SetIntAttribute(tiles::kDoubleSlot);
  fixture.move->outputs[0].loops.At(0).SetIntAttribute(
      tiles::kInnermostTtuSlot);
  fixture.node->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  Mirror mirror;
  mirror.flags.mutable_tile_counters().At(1, 1, 2, 0) = 40;
  const auto conditions = [&] {
    const GenericGraph<int32_t> dependencies =
        tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
    return SyncFlagsForTileGraph(*fixture.graph, dependencies, mirror.flags,
                                 *fixture.move, fixture.input->id(), true);
  };
  const std::vector<isa::SyncFlagConfigProto> alone = conditions();
  ASSERT_EQ(alone.size(), 1u);

  tiles::TensorGraphObject* other = fixture.graph->AddObject(
      1, fixture.input->region, fixture.input->location, 7);
  tiles::TensorGraphMove* refill =
      fixture.graph->AddMove(tiles::TensorTransform(), fixture.source, other);
  refill->outputs[0].loops = fixture.move->outputs[0].loops;
  refill->placement = fixture.move->placement;
  const std::vector<isa::SyncFlagConfigProto> shared = conditions();
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].SerializeAsString(), alone[0].SerializeAsString());
  EXPECT_EQ(shared[1].flag().SerializeAsString(),
            alone[0].flag().SerializeAsString());
  EXPECT_EQ(shared[1].initial_value(), 40);
  EXPECT_EQ(shared[1].increment(), 0u);
  // The walk's outer loop, outside its double and entry loops.
  EXPECT_EQ(shared[1].loop_index(), 1u);
  EXPECT_EQ(shared[1].stream_side(), 1u);
}

// A write copied in one go, without entries of its own to hand on, may
// still land on rows the readers of another writer's object there have not
// taken yet: its whole walk waits for every read counted so far. Alone in
// its place it waits for nothing.
TEST(WriterSyncFlagsTest, AWriteWithoutEntriesWaitsForEveryReadOfItsPlace) {
  FifoGraph fixture;
  fixture.move->outputs[0].loops.At(1).ClearSlot(tiles::kFifoEntrySlot);
  Mirror mirror;
  mirror.flags.mutable_tile_counters().At(1, 1, 2, 0) = 56;
  const auto conditions = [&] {
    const GenericGraph<int32_t> dependencies =
        tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
    return SyncFlagsForTileGraph(*fixture.graph, dependencies, mirror.flags,
                                 *fixture.move, fixture.input->id(), true);
  };
  EXPECT_THAT(conditions(), ::testing::IsEmpty());

  tiles::TensorGraphObject* other = fixture.graph->AddObject(
      1, fixture.input->region, fixture.input->location, 7);
  tiles::TensorGraphMove* earlier =
      fixture.graph->AddMove(tiles::TensorTransform(), fixture.source, other);
  earlier->outputs[0].loops = fixture.move->outputs[0].loops;
  earlier->placement = fixture.move->placement;
  const std::vector<isa::SyncFlagConfigProto> shared = conditions();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].flag().tile_flag(), 1);
  EXPECT_EQ(shared[0].initial_value(), 56);
  EXPECT_EQ(shared[0].increment(), 0u);
  EXPECT_EQ(shared[0].loop_index(), 1u);
  EXPECT_EQ(shared[0].stream_side(), 1u);
  EXPECT_TRUE(shared[0].enabled());
}

// On a chip whose activation reads produce, only the first input is
// watched on counter 21: a second input and the parameters keep counter 1,
// and partial sums cannot be read through a FIFO.
TEST(WriterSyncFlagsTest, TheCounterFollowsTheSlotTheReaderReads) {
  ChipConfig producing = Chip();
  producing.mutable_sync_flags()->set_sync_flags_per_tile(22);
  producing.mutable_sync_flags()->set_activation_read_sync_producer(true);
  const auto conditions_at = [&](int slot) {
    FifoGraph fixture;
    fixture.move->outputs[0].loops.At(0).SetIntAttribute(tiles::kDoubleSlot);
    fixture.move->outputs[0].loops.At(0).SetIntAttribute(
        tiles::kInnermostTtuSlot);
    fixture.node->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
    std::swap(fixture.node->inputs[0], fixture.node->inputs[slot]);
    const Mirror mirror(producing);
    const GenericGraph<int32_t> dependencies =
        tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
    return SyncFlagsForTileGraph(*fixture.graph, dependencies, mirror.flags,
                                 *fixture.move, fixture.input->id(), false);
  };
  struct Case {
    int slot, counter;
  };
  for (const Case& c : {Case{tiles::kComputeInputSlot, 21},
                        Case{tiles::kComputeSecondInputSlot, 1},
                        Case{tiles::kComputeParamSlot, 1}}) {
    const std::vector<isa::SyncFlagConfigProto> conditions =
        conditions_at(c.slot);
    ASSERT_EQ(conditions.size(), 1u) << c.slot;
    EXPECT_EQ(conditions[0].flag().tile_flag(), c.counter) << c.slot;
  }
  EXPECT_EXIT(conditions_at(tiles::kComputePartialSlot),
              ::testing::ExitedWithCode(1), "no input slot");
}

// The writer waits at its entry loop counted from its innermost access
// loop: the loops inside that one are folded into the base.
TEST(WriterSyncFlagsTest, TheWaitLoopCountsFromTheInnermostAccessLoop) {
  FifoGraph fixture;
  TensorTraversalLoops& write = fixture.move->outputs[0].loops;
  write.At(1).ClearSlot(tiles::kFifoEntrySlot);
  write.AddLoop("y", 0, 128, 64, true);
  write.At(1).SetIntAttribute(tiles::kInnermostTtuSlot);
  write.At(1).SetIntAttribute(tiles::kDoubleSlot);
  write.At(2).SetIntAttribute(tiles::kFifoEntrySlot);
  fixture.node->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  const Mirror mirror;
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(*fixture.graph, true);
  const std::vector<isa::SyncFlagConfigProto> conditions =
      SyncFlagsForTileGraph(*fixture.graph, dependencies, mirror.flags,
                            *fixture.move, fixture.input->id(), false);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].loop_index(), 1u);
}

// The compute node reads the move's output 96 elements per wait and
// writes produce slices of 32, `output_slices` of them.
struct SlicedReadGraph : FifoGraph {
  explicit SlicedReadGraph(int32_t output_slices) {
    move->outputs[0].loops.At(0).SetIntAttribute(tiles::kDoubleSlot);
    move->outputs[0].loops.At(0).SetIntAttribute(tiles::kInnermostTtuSlot);
    TensorTraversalLoops read;
    read.AddLoop("z", 0, 96, 1, true);
    read.AddLoop("x", 0, 192, 96, true);
    read.At(1).SetIntAttribute(tiles::kFifoEntrySlot);
    node->inputs[0].loops = read;
    TensorTraversalLoops written;
    written.AddLoop("z", 0, 32, 1, true);
    written.AddLoop("x", 0, 32 * output_slices, 32, true);
    written.At(1).SetIntAttribute(tiles::kProduceSlot);
    node->outputs[0].loops = written;
  }

  // The output's z rows hold 12 elements padded to 16, the padding beyond
  // the allocation.
  void PadOutputRows() {
    output->region = Boxed(1, 1, 4, 12);
    model::RangeAppend(&output->region.z, true, 4);
  }

  std::vector<isa::SyncFlagConfigProto> Conditions(bool mark_side) const {
    const Mirror mirror;
    const GenericGraph<int32_t> dependencies =
        tiles::BuildTensorGraphDependencyGraph(*graph, true);
    return SyncFlagsForTileGraph(*graph, dependencies, mirror.flags, *move,
                                 input->id(), mark_side);
  }
};

TEST(WriterSyncFlagsTest, WaitsPerEntryFromTheReadersOutputSlices) {
  SlicedReadGraph fixture(2);
  std::vector<isa::SyncFlagConfigProto> conditions = fixture.Conditions(false);
  ASSERT_EQ(conditions.size(), 1u);
  // The smaller of 96 / 32 and the two slices left.
  EXPECT_EQ(conditions[0].increment(), 2u);
  EXPECT_FALSE(conditions[0].has_stream_side());

  struct Case {
    const char* what;
    int32_t output_slices, discard;
    bool padded;
    uint32_t increment;
    int32_t wait;
  };
  for (const Case& c : {
           Case{"plain", 8, 0, false, 3, 3},
           Case{"two produce steps discarded", 8, 64, false, 3, 5},
           Case{"96 valid elements take 8 padded rows", 8, 0, true, 4, 4},
       }) {
    SlicedReadGraph sliced(c.output_slices);
    sliced.node->outputs[0].loops.discard = c.discard;
    if (c.padded) sliced.PadOutputRows();
    conditions = sliced.Conditions(false);
    ASSERT_EQ(conditions.size(), 1u) << c.what;
    EXPECT_EQ(conditions[0].increment(), c.increment) << c.what;
    EXPECT_EQ(conditions[0].initial_value(), 65536 - c.wait) << c.what;
  }

  fixture.move->outputs[0].loops.At(1).ClearSlot(tiles::kFifoEntrySlot);
  EXPECT_TRUE(fixture.Conditions(false).empty());
}

// A tile's piece of image rows inside a halo of one on each side, its z
// of 3 padded to a word of 4 by the copy that reads 96 valid elements (32
// pixels) per entry. Written in produce slices within one run of the
// piece's adjacent pixels, an entry fills 32 pixels' worth of them; slices
// that cross the halo's gap between two rows, or straddle the runs, would
// count the gap.
TEST(WriterSyncFlagsTest, PaddedRowsOfAPieceInsideItsHalo) {
  struct Case {
    int32_t rows, columns, pixels_per_slice;
    uint32_t increment;  // 0: refused
  };
  for (const Case& c : std::vector<Case>{{1, 32, 1, 32},
                                         {1, 32, 2, 16},
                                         {2, 32, 32, 1},
                                         {2, 32, 64, 0},
                                         {1, 3, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows of " << c.columns
                                      << ", " << c.pixels_per_slice);
    SlicedReadGraph fixture(8);
    model::Region region = Boxed(1, c.rows + 2, 34, 4);
    model::RangeRestrict(&region.y, {1, c.rows});
    model::RangeRestrict(&region.x, {1, c.columns});
    region.z = model::DenseRange(3);
    model::RangeAppend(&region.z, true, 1);
    fixture.output->region = region;
    TensorTraversalLoops written;
    written.AddLoop("z", 0, 4 * c.pixels_per_slice, 1, true);
    written.AddLoop("x", 0, 256, 4 * c.pixels_per_slice, true);
    written.At(1).SetIntAttribute(tiles::kProduceSlot);
    fixture.node->outputs[0].loops = written;
    if (c.increment == 0) {
      EXPECT_EXIT(fixture.Conditions(false), ::testing::ExitedWithCode(1),
                  "differ from its allocation");
      continue;
    }
    const std::vector<isa::SyncFlagConfigProto> conditions =
        fixture.Conditions(false);
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].increment(), c.increment);
  }
}

// A piece of z inside a wider allocation (one input of a concatenation
// along z): 2 valid channels padded to 4 of 8, so the pixels' rows lie 8
// addresses apart. The copy reads 96 valid elements (48 pixels) per entry
// and writes 4 pixels per produce slice, one padded row per innermost
// loop: an entry fills 12 slices. An innermost loop walking the whole
// allocated row says nothing of how many of the piece's rows a slice holds.
TEST(WriterSyncFlagsTest, PaddedRowsOfAPieceOfZInsideAWiderAllocation) {
  struct Case {
    int32_t innermost_bytes;
    uint32_t increment;  // 0: refused
  };
  for (const Case& c : {Case{4, 12}, Case{8, 0}}) {
    SCOPED_TRACE(c.innermost_bytes);
    SlicedReadGraph fixture(8);
    model::Region region = Boxed(1, 16, 4, 8);
    region.z = model::DenseRange(2);
    model::RangeAppend(&region.z, true, 2);
    fixture.output->region = region;
    TensorTraversalLoops written;
    written.AddLoop("z", 0, c.innermost_bytes, c.innermost_bytes, true);
    written.AddLoop("x", 0, 32, 8, true);
    written.AddLoop("y", 0, 512, 32, true);
    written.At(2).SetIntAttribute(tiles::kProduceSlot);
    fixture.node->outputs[0].loops = written;
    if (c.increment == 0) {
      EXPECT_EXIT(fixture.Conditions(false), ::testing::ExitedWithCode(1),
                  "differ from its allocation");
      continue;
    }
    const std::vector<isa::SyncFlagConfigProto> conditions =
        fixture.Conditions(false);
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].increment(), c.increment);
  }
}

TEST(WriterSyncFlagsDeathTest, RefusesWaitsItCannotEncode) {
  // Padding inside the allocation that does not fill it: the padded row
  // size says nothing of how the rows lie.
  SlicedReadGraph padded(8);
  padded.output->region = Boxed(1, 1, 4, 16);
  padded.output->region.z = model::DenseRange(12);
  model::RangeAppend(&padded.output->region.z, true, 2);
  EXPECT_EXIT(padded.Conditions(false), ::testing::ExitedWithCode(1),
              "differ from its allocation");
  // A wait past half the counter's range would wrap into an early one.
  SlicedReadGraph discarding(8);
  discarding.node->outputs[0].loops.discard = 32 * 40000;
  EXPECT_EXIT(discarding.Conditions(false), ::testing::ExitedWithCode(1),
              "beyond the counter's reach");
}

}  // namespace
}  // namespace korvex::emit
