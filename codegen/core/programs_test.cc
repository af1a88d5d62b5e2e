/*
 * Runs the program-building functions against a fixture context and inspects the instructions,
 * registers and counters they leave there. The small graph and layer helpers at the top are shared
 * by the tests. Addresses are exercised in both modes: hib mode 0, where a load is an immediate
 * move, and mode 1, where it is a load from scalar memory that leaves a record and may need a gap
 * after it. Expected register numbers depend on allocation order, so reordering setup calls
 * changes them.
 */
#include "codegen/core/programs.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The column groups set the number of threads, and so the register pairs per tensor. Mode 0 puts
// addresses in immediates, mode 1 in scalar memory.
CompilerOptions WithThreads(int32_t column_groups, int32_t hib_mode = 0) {
  CompilerOptions options;
  options.mutable_parallelism()->set_column_groups(column_groups);
  options.set_hib_mode(static_cast<HibMode>(hib_mode));
  return options;
}

// An INPUT_SHARD of one byte per element reading rows [begin, begin + 1)
// of the 26 x 4 x 1 tensor "whole".
model::LayerProto Shard(const std::string& name, int32_t begin) {
  model::LayerProto layer =
      korvex::testing::MakeLayer(name, layer_kind::kInputShard);
  model::InputShardLayerParameters& p = *layer.mutable_input_shard();
  p.set_input_layer_name("whole");
  p.set_sharded_y_in_begin(begin);
  p.set_sharded_y_in_dim(1);
  p.set_sharded_x_in_dim(4);
  p.set_batch_in_dim(1);
  p.set_y_in_dim(26);
  p.set_x_in_dim(4);
  p.set_z_in_dim(1);
  p.set_z_out_dim(1);
  return layer;
}

model::LayerProto Output(const std::string& name, const std::string& input) {
  model::LayerProto out =
      korvex::testing::MakeLayer(name, layer_kind::kOutput, {input});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              1, 4, 1);
  return out;
}

// Two shards of one input tensor and an output of each.
std::unique_ptr<LayerGraph> ShardedModel() {
  // Row 25 is the last of the 26 and starts at byte 100, which is not a multiple of 8, so its
  // offset shows the rounding; row 0 would give 0 either way.
  return korvex::testing::GraphOf({Shard("shard0", 0), Shard("shard1", 25),
                                   Output("out", "shard0"),
                                   Output("out1", "shard1")});
}

// A move of `source` into `destination`.
isa::InstructionProto Move(ContextFixture& f, int32_t destination,
                           int32_t source) {
  isa::InstructionProto move;
  EXPECT_TRUE(f->instruction_emitter()
                  .AluRegister15("", destination, source, move)
                  .ok());
  return move;
}

TEST(ProgramsTest, FramingDependsOnOptions7And35) {
  struct Case {
    bool skip;
    int32_t hib_mode;
    bool framed;
  };
  // All four combinations: the framing goes away only when the skip is asked for and the mode is
  // not 0 as well.
  for (const Case& c : {Case{false, 0, true}, Case{true, 0, true},
                        Case{false, 1, true}, Case{true, 1, false}}) {
    CompilerOptions options;
    options.set_skip_program_framing(c.skip);
    options.set_hib_mode(static_cast<HibMode>(c.hib_mode));
    EXPECT_EQ(ProgramFramingOn(options), c.framed) << c.skip << c.hib_mode;
  }
}

TEST(ProgramsTest, BeginProgramSettlesEveryPipelineAndCounter) {
  CompilerOptions options;
  options.set_begin_program_value(2);
  ContextFixture f(isa::testing::FirstGenerationChip(), options);
  // Two stale programs and some nonzero counters, so that the checks below show BeginProgram
  // clearing them rather than finding them empty.
  f->programs().resize(2);
  f->sync_flags().mutable_tile_counters().At(17, 3, 3, 0) = 4;
  f->sync_flags().mutable_tile_counters().At(2, 0, 1, 0) = 9;
  f->sync_flags().AdvanceGlobal(5, 2);
  f->sync_flags().AdvanceGlobal(1, 3);
  ASSERT_TRUE(BeginProgram(f.context()).ok());

  ASSERT_EQ(f->programs().size(), 1u);
  const Program& program = f->current_program();
  // LoadProgram, begin value, fence and token, in that order; no channel setup appears between
  // them.
  ASSERT_EQ(program.size(), 4u);
  EXPECT_EQ(program[0].load_program().length(), 0);
  EXPECT_EQ(program[1].kind_37().code(), 2);
  const isa::SyncFlagOperationProto& fence = program[2].sync_flag_operation();
  EXPECT_EQ(program[2].name(), "::fence");
  EXPECT_THAT(fence.flag_mask(), ::testing::Each(true));
  EXPECT_EQ(fence.flag_mask_size(), 19);
  EXPECT_THAT(fence.pipeline_mask(), ::testing::Each(true));
  EXPECT_TRUE(fence.fence_bit_a());
  EXPECT_FALSE(fence.fence_bit_b());
  EXPECT_EQ(fence.fence_mode_a(), isa::RANGE2_0);
  EXPECT_EQ(fence.fence_mode_b(), isa::RANGE2_0);
  EXPECT_EQ(program[2].tile_enables_size(), 16);
  EXPECT_THAT(program[2].tile_enables(), ::testing::Each(true));
  const isa::GlobalSyncTokenProto& token = program[3].global_sync_token();
  EXPECT_THAT(token.counter_reset_mask(), ::testing::Each(true));
  EXPECT_EQ(token.counter_reset_mask_size(), 9);
  // The condition mask 31 is binary 11111, so all five entries are set.
  EXPECT_THAT(token.mode_mask(), ElementsAre(true, true, true, true, true));
  EXPECT_EQ(token.auxiliary_value(), 1u);
  EXPECT_EQ(token.counter_reset_value(), 0);
  // Every tile takes part on both sides; the scalar core's token entries
  // after them do not.
  for (const auto* mask : {&token.tile_mask_a(), &token.tile_mask_b()}) {
    ASSERT_EQ(mask->size(), 20);
    for (int i = 0; i < mask->size(); ++i) EXPECT_EQ(mask->Get(i), i < 16) << i;
  }

  EXPECT_EQ(f->sync_flags().tile_counters().At(17, 3, 3, 0), 0);
  EXPECT_EQ(f->sync_flags().tile_counters().At(2, 0, 1, 0), 0);
  EXPECT_THAT(f->sync_flags().global_counters(), ::testing::Each(0u));
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();

  // Without the framing the program starts with the fence.
  CompilerOptions unframed;
  unframed.set_skip_program_framing(true);
  unframed.set_hib_mode(HIB_MODE_1);
  ContextFixture g(isa::testing::FirstGenerationChip(), unframed);
  ASSERT_TRUE(BeginProgram(g.context()).ok());
  // With neither a LoadProgram nor a begin value, the fence and the token are what is left.
  ASSERT_EQ(g->current_program().size(), 2u);
  EXPECT_TRUE(g->current_program()[0].has_sync_flag_operation());
}

TEST(ProgramsTest, ModelInputsAndOutputsGetAPairPerThread) {
  const std::unique_ptr<LayerGraph> model = ShardedModel();
  ContextFixture f(isa::testing::FirstGenerationChip(), WithThreads(2));
  ASSERT_TRUE(BeginProgram(f.context()).ok());
  const size_t prologue = f->current_program().size();
  ASSERT_TRUE(SetUpModelIoAddresses(f.context(), *model).ok());

  // The shards share their tensor: one set of pairs, {high, low}.
  EXPECT_THAT(
      f->input_registers(),
      UnorderedElementsAre(Pair(
          "whole", ElementsAre(RegisterPair{33, 32}, RegisterPair{35, 34}))));
  // Virtual numbers are drawn tensor by tensor, and thread by thread within a tensor, low word
  // first. "whole" took 32 to 35, so "out" starts at 36 and "out1" at 40.
  EXPECT_THAT(
      f->output_registers(),
      UnorderedElementsAre(
          Pair("out", ElementsAre(RegisterPair{37, 36}, RegisterPair{39, 38})),
          Pair("out1",
               ElementsAre(RegisterPair{41, 40}, RegisterPair{43, 42}))));
  // Shard 1 starts 25 x 4 bytes in, rounded down to 8-byte transfers.
  EXPECT_THAT(f->named_offsets(),
              UnorderedElementsAre(Pair("shard0", 0), Pair("shard1", 96)));

  const Program& program = f->current_program();
  // Three tensors, two threads and two words each make 3 x 2 x 2 = 12 loads.
  ASSERT_EQ(program.size(), prologue + 12);
  struct Load {
    int32_t reg;
    int32_t kind;
    int32_t thread;
    const char* tensor;
    int32_t part;
  };
  // The first eight of the twelve loads: part 1 is the low word and part 2 the high word, so each
  // pair takes two neighbouring entries.
  const Load loads[] = {{32, 2, 0, "whole", 1}, {33, 2, 0, "whole", 2},
                        {34, 2, 1, "whole", 1}, {35, 2, 1, "whole", 2},
                        {36, 1, 0, "out", 1},   {37, 1, 0, "out", 2},
                        {38, 1, 1, "out", 1},   {39, 1, 1, "out", 2}};
  for (size_t i = 0; i < 8; ++i) {
    const isa::InstructionProto& load = program[prologue + i];
    EXPECT_EQ(load.scalar_bundle().alu().destination(), loads[i].reg);
    EXPECT_EQ(load.patch().kind(), loads[i].kind);
    EXPECT_EQ(load.patch().value(), loads[i].thread);
    EXPECT_EQ(load.patch().name(), loads[i].tensor);
    EXPECT_EQ(load.patch().part(), loads[i].part);
  }
  // Immediate addresses keep no records.
  EXPECT_TRUE(f->input_records().empty());
  EXPECT_TRUE(f->output_records().empty());
}

TEST(ProgramsTest, AddressesInScalarMemoryKeepTheirRecords) {
  const std::unique_ptr<LayerGraph> model = ShardedModel();
  ContextFixture f(isa::testing::FirstGenerationChip(), WithThreads(2, 1));
  ASSERT_TRUE(BeginProgram(f.context()).ok());
  ASSERT_TRUE(SetUpModelIoAddresses(f.context(), *model).ok());
  // Two shards read one tensor, so there are 1 x 2 input records, one per thread; the two outputs
  // have a tensor each and give 2 x 2.
  ASSERT_EQ(f->input_records().size(), 2u);
  ASSERT_EQ(f->output_records().size(), 4u);
  const ModelIoRecord& input = f->input_records()[1];
  EXPECT_EQ(input.name, "whole::1");
  EXPECT_EQ(input.direction, 2);
  EXPECT_EQ(input.thread, 1);
  // The whole 26 x 4 tensor the shards read from at their offsets, not one
  // shard's row.
  EXPECT_EQ(input.byte_size, 104);
  EXPECT_TRUE(input.buffer.has_address());
  EXPECT_EQ(f->output_records()[0].name, "out::0");
  EXPECT_EQ(f->output_records()[0].direction, 1);
  EXPECT_EQ(f->output_records()[0].byte_size, 4);
}

TEST(ProgramsTest, RegionsInterruptAndRelease) {
  ContextFixture f;
  ASSERT_TRUE(BeginProgram(f.context()).ok());
  ASSERT_TRUE(MakeParameterRegion(f.context(), f->parameter_region()).ok());
  ASSERT_TRUE(MakeScratchRegion(f.context(), f->scratch_region()).ok());
  // The regions take allocated registers from 0 up, in call order, so swapping the two calls above
  // would swap the pairs.
  EXPECT_EQ(f->parameter_registers(), (RegisterPair{1, 0}));
  EXPECT_EQ(f->scratch_registers(), (RegisterPair{3, 2}));
  const Program& first = f->current_program();
  // Each region load is two instructions here, one for each word: the last four are parameter low,
  // parameter high, scratch low and scratch high.
  const isa::InstructionProto& parameter = first[first.size() - 4];
  EXPECT_EQ(parameter.patch().kind(), 3);
  // The parameter region is loaded for thread -1, which leaves the thread value unset; scratch
  // uses thread 0.
  EXPECT_FALSE(parameter.patch().has_value());
  EXPECT_EQ(first.back().patch().kind(), 4);
  EXPECT_EQ(first.back().patch().value(), 0);
  EXPECT_EQ(first.back().patch().part(), 2);

  AppendEmptyProgram(f.context());
  ASSERT_TRUE(MakeInterruptRegion(f.context()).ok());
  AppendExecute(f.context());
  const Program& last = f->current_program();
  // Two moves, the interrupt DMA, the halt and the Execute. No fence precedes the moves in this
  // setup, so they sit at indices 0 and 1.
  ASSERT_GE(last.size(), 4u);
  // The interrupt's address: both words of a fresh pair moved to 0.
  for (int i : {0, 1}) {
    const isa::AluSlotProto& alu = last[i].scalar_bundle().alu();
    EXPECT_EQ(alu.opcode(), isa::ALU_MOVE) << i;
    EXPECT_TRUE(alu.y_is_immediate()) << i;
    EXPECT_EQ(alu.y_immediate(), 0) << i;
  }
  EXPECT_NE(last[0].scalar_bundle().alu().destination(),
            last[1].scalar_bundle().alu().destination());
  EXPECT_FALSE(last[last.size() - 2].halt().interrupt());
  EXPECT_TRUE(last.back().has_execute());
  // Of 32 registers, the parameter and scratch pairs hold 4. The interrupt's pair has already been
  // returned, or the count would be 26.
  EXPECT_EQ(f->register_allocator().FreeScalarCount(), 28);

  ASSERT_TRUE(RunScalarAssembler(f.context()).ok());
  DistributeAddressLoads(f.context());
  ASSERT_TRUE(f.Encode().ok()) << f.Encode();
  ReleaseProgramRegisters(f.context(), f->instructions());
  EXPECT_EQ(f->register_allocator().FreeScalarCount(), 32);
  const Program& flat = f->instructions();
  EXPECT_EQ(flat.front().load_program().length(),
            static_cast<int32_t>(flat.size()) - 2);

  // With option 42 the halt interrupts with its value.
  CompilerOptions options;
  options.set_halt_interrupt_value(5);
  ContextFixture g(isa::testing::FirstGenerationChip(), options);
  AppendEmptyProgram(g.context());
  ASSERT_TRUE(MakeInterruptRegion(g.context()).ok());
  EXPECT_TRUE(g->current_program().back().halt().interrupt());
  EXPECT_EQ(g->current_program().back().halt().interrupt_code(), 5);
}

TEST(ProgramsTest, ReleaseSetsTheLoadProgramCountOnlyWhenFramed) {
  ContextFixture f;
  // Programs of default instructions, 2 + 1 = 3 in all; the length comes out as 3 - 2 = 1. The
  // front one must be a LoadProgram, or the release's check fails.
  f->programs() = {Program(2), Program(1)};
  ASSERT_TRUE(
      f->instruction_emitter().LoadProgram(0, f->programs()[0][0]).ok());
  // Set by hand to match the two allocations that follow, registers 0 and 1, because the release
  // frees the parameter pair in every case.
  f->parameter_registers() = {1, 0};
  (void)f->register_allocator().AllocateScalar();
  (void)f->register_allocator().AllocateScalar();
  ReleaseProgramRegisters(f.context(), f->instructions());
  ASSERT_EQ(f->instructions().size(), 3u);
  EXPECT_EQ(f->instructions()[0].load_program().length(), 1);

  CompilerOptions unframed;
  unframed.set_skip_program_framing(true);
  unframed.set_hib_mode(HIB_MODE_1);
  ContextFixture g(isa::testing::FirstGenerationChip(), unframed);
  // A single instruction that is no LoadProgram: with the framing on, the release would stop at
  // its check. The nop must come through unchanged.
  g->programs() = {Program(1)};
  g->programs()[0][0].mutable_nop();
  g->parameter_registers() = {1, 0};
  (void)g->register_allocator().AllocateScalar();
  (void)g->register_allocator().AllocateScalar();
  ReleaseProgramRegisters(g.context(), g->instructions());
  EXPECT_TRUE(g->instructions()[0].has_nop());
}

// The loads of inputs "a" (registers 32, 33) and "b" (34, 35) and the
// parameter region in the first program; later programs read some of them.
class DistributeTest : public ::testing::Test {
 protected:
  // One thread, so each tensor has one pair. The mode is a parameter so that a derived fixture can
  // run the same setup with addresses in scalar memory.
  explicit DistributeTest(int32_t hib_mode = 0)
      : f_(isa::testing::FirstGenerationChip(), WithThreads(1, hib_mode)) {
    model::LayerProto out =
        korvex::testing::MakeLayer("out", layer_kind::kOutput, {"a"});
    korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(),
                                1, 1, 1, 1);
    model_ =
        korvex::testing::GraphOf({korvex::testing::MakeInputLayer("a"),
                                  korvex::testing::MakeInputLayer("b"), out});
    EXPECT_TRUE(BeginProgram(f_.context()).ok());
    EXPECT_TRUE(SetUpModelIoAddresses(f_.context(), *model_).ok());
    EXPECT_TRUE(MakeParameterRegion(f_.context(), f_->parameter_region()).ok());
  }

  ContextFixture f_;
  std::unique_ptr<LayerGraph> model_;
};

TEST_F(DistributeTest, LoadsMoveToTheProgramsThatReadThem) {
  const isa::InstructionProto reads_b = Move(f_, 0, 35);
  const isa::InstructionProto reads_a = Move(f_, 1, 32);
  // Register 1 is the high word of the parameter pair, whose load stays in the first program, so
  // this program gets no load.
  f_->programs().push_back({Move(f_, 2, 1)});
  // Reads 35, 32 and 34 but not 33, so three of the four input loads arrive, sorted by register
  // rather than by order of use. The load of 33 and those of the output are dropped.
  f_->programs().push_back({reads_b, reads_a, Move(f_, 3, 34)});
  DistributeAddressLoads(f_.context());

  for (const isa::InstructionProto& instruction : f_->programs()[0]) {
    if (instruction.has_patch()) EXPECT_EQ(instruction.patch().kind(), 3);
  }
  EXPECT_EQ(f_->programs()[1].size(), 1u);
  const Program& both = f_->programs()[2];
  // Three loads and three moves. The first move reads 35, which the last load writes, yet no empty
  // bundle is added, because immediate moves need none.
  ASSERT_EQ(both.size(), 6u);
  EXPECT_EQ(both[0].scalar_bundle().alu().destination(), 32);
  EXPECT_EQ(both[1].scalar_bundle().alu().destination(), 34);
  EXPECT_EQ(both[2].scalar_bundle().alu().destination(), 35);
  EXPECT_EQ(both[0].patch().name(), "a");
  EXPECT_EQ(both[2].patch().name(), "b");
}

class ScalarMemoryDistributeTest : public DistributeTest {
 protected:
  // Mode 1 turns the address loads into scalar memory loads, the case in which SeparateLastLoad
  // acts.
  ScalarMemoryDistributeTest() : DistributeTest(1) {}
};

TEST_F(ScalarMemoryDistributeTest, ALoadReadAtOnceIsSeparated) {
  // One load of 32, read at once, with no other load to change places with: an empty bundle goes
  // between, which gives 1 + 1 + 2 = 4 instructions.
  f_->programs().push_back({Move(f_, 0, 32), Move(f_, 1, 0)});
  // Registers 34 and 35 are read, the first instruction reads only 35: the
  // load of 35, last by register order, changes places with that of 34.
  f_->programs().push_back({Move(f_, 2, 35), Move(f_, 3, 34)});
  DistributeAddressLoads(f_.context());

  const Program& one = f_->programs()[1];
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[0].scalar_bundle().load().destination_register(), 32);
  EXPECT_FALSE(one[1].scalar_bundle().has_load());
  EXPECT_FALSE(one[1].scalar_bundle().has_alu());
  const Program& two = f_->programs()[2];
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[0].scalar_bundle().load().destination_register(), 35);
  EXPECT_EQ(two[1].scalar_bundle().load().destination_register(), 34);
}

TEST_F(ScalarMemoryDistributeTest, TheSwapTakesTheLastLoadThatIsNotRead) {
  // The first instruction reads 34 and 35 of the loads of 32, 34 and 35:
  // the load of 32 changes places with that of 35.
  isa::InstructionProto add;
  // Built by hand because Move reads one register and this instruction must read two.
  isa::AluSlotProto& alu = *add.mutable_scalar_bundle()->mutable_alu();
  alu.set_opcode(isa::ALU_ADD);
  alu.set_destination(4);
  alu.set_x_register(34);
  alu.set_y_is_immediate(false);
  alu.set_y_register(35);
  // The second instruction reads 32 so that its load is brought in at all; being later, it is not
  // held up by this load ending up last.
  f_->programs().push_back({add, Move(f_, 5, 32)});
  // A first instruction that reads no load leaves the loads in place.
  f_->programs().push_back({Move(f_, 6, 1), Move(f_, 7, 32)});
  DistributeAddressLoads(f_.context());

  const Program& three = f_->programs()[1];
  ASSERT_EQ(three.size(), 5u);
  EXPECT_EQ(three[0].scalar_bundle().load().destination_register(), 35);
  EXPECT_EQ(three[1].scalar_bundle().load().destination_register(), 34);
  EXPECT_EQ(three[2].scalar_bundle().load().destination_register(), 32);
  const Program& unread = f_->programs()[2];
  ASSERT_EQ(unread.size(), 3u);
  EXPECT_EQ(unread[0].scalar_bundle().load().destination_register(), 32);
  EXPECT_EQ(unread[1].scalar_bundle().alu().destination(), 6);
}

TEST(ProgramsTest, OnlyTileInstructionsCarryTileEnables) {
  ContextFixture f;
  AppendEmptyProgram(f.context());
  isa::InstructionProto fence;
  ASSERT_TRUE(
      f->instruction_emitter().Fence("", emit::FenceSettings(), fence).ok());
  // One entry is enough for the check to look at the kind of instruction.
  fence.add_tile_enables(true);
  CheckInstruction(f.context(), fence);
  EXPECT_EQ(f->current_program().size(), 1u);
  // An infeed names the tiles it feeds in its enables.
  isa::InstructionProto infeed;
  infeed.mutable_infeed();
  infeed.add_tile_enables(true);
  CheckInstruction(f.context(), infeed);
  EXPECT_EQ(f->current_program().size(), 2u);
  isa::InstructionProto bundle = Move(f, 0, 1);
  bundle.add_tile_enables(true);
  // A scalar bundle is no tile instruction, so the check ends the process; EXPECT_EXIT runs it in
  // a child, and the test itself goes on.
  EXPECT_EXIT(CheckInstruction(f.context(), bundle), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
