/*
 * Each test calls primitives of InstructionEmitter on an empty or prepared instruction and checks
 * the fields they leave behind. The groups cover fences and global sync increments, the global
 * sync token, scalar bundles, program control and tile registers. Instructions passed to a second
 * call are deliberate: they show whether a primitive appends to lists, fills another slot,
 * replaces the kind or keeps what was there. Refused calls are compared by message, and fatal ones
 * run in death tests. Chips with several banks or with preemption are made by changing a copy of
 * the first-generation configuration.
 */
#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using ::testing::ElementsAre;
using testing::EmitterOver;

// Token pipelines are given as single bits: 0x20000 is bit 17 and selects the first of the two
// token flags, while bit 18 selects the second.
TEST(FenceTest, TokenPipelinesAndMasks) {
  EmitterOver emitter;
  isa::InstructionProto token;
  ASSERT_TRUE(
      emitter
          ->Fence("layer",
                  FenceSettings{.global_pipelines = 0x20000, .token_value = 7},
                  token)
          .ok());
  EXPECT_EQ(token.sync_flag_operation().token_flag_value(), 7);
  EXPECT_EQ(token.name(), "layer::fence");
  EXPECT_THAT(token.sync_flag_operation().token_flags(),
              ElementsAre(true, false));
  // With a single bank the bank lists are left out entirely instead of holding one entry.
  EXPECT_EQ(token.sync_flag_operation().flag_bank_mask_size(), 0);
  EXPECT_EQ(token.sync_flag_operation().pipeline_bank_mask_size(), 0);

  isa::InstructionProto refused;
  // Bit 16 lies just below the two token bits, so it is not accepted as a global pipeline.
  EXPECT_EQ(
      emitter
          ->Fence("layer", FenceSettings{.global_pipelines = 1u << 16}, refused)
          .message(),
      "Invalid argument");

  // The full fence: every pipeline but the two token ones.
  isa::InstructionProto full;
  // Nineteen pipelines, bits 0 to 18. Removing 0x60000 takes out bits 17 and 18 and leaves 16 as
  // the highest one set.
  const uint32_t all = (1u << 19) - 1;
  ASSERT_TRUE(emitter
                  ->Fence("",
                          FenceSettings{.flag_mask = all & ~0x60000u,
                                        .clear_modes = true},
                          full)
                  .ok());
  const isa::SyncFlagOperationProto& op = full.sync_flag_operation();
  // The mask is written as one entry per pipeline, so entry 16 is the last true one.
  ASSERT_EQ(op.flag_mask_size(), 19);
  EXPECT_TRUE(op.flag_mask(16));
  EXPECT_FALSE(op.flag_mask(17));
  EXPECT_FALSE(op.flag_mask(18));
  EXPECT_EQ(op.fence_mode_a(), 0);

  // A second primitive on the same operation appends to its lists.
  ASSERT_TRUE(emitter->Fence("again", FenceSettings{}, full).ok());
  // The 19 entries of the first call stay and 19 more follow, giving 38. An instruction meant to
  // hold one fence must therefore start empty.
  EXPECT_EQ(full.sync_flag_operation().flag_mask_size(), 38);
}

TEST(FenceTest, BankMasksOnChipsWithSeveralBanks) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Two threads per tile give two banks, which is what makes the bank lists appear.
  chip.mutable_tile_config()->set_threads_per_tile(2);
  EmitterOver emitter(chip);
  isa::InstructionProto fence;
  ASSERT_TRUE(
      emitter
          ->Fence("f",
                  FenceSettings{.flag_bank_mask = 2, .pipeline_bank_mask = 1},
                  fence)
          .ok());
  // Masks are expanded from the lowest bit: 2 is 0b10 and becomes false, true, while 1 becomes
  // true, false.
  EXPECT_THAT(fence.sync_flag_operation().flag_bank_mask(),
              ElementsAre(false, true));
  EXPECT_THAT(fence.sync_flag_operation().pipeline_bank_mask(),
              ElementsAre(true, false));
}

// The dummy fence waits for nothing and writes no value or mode, on every
// bank where a tile has several.
TEST(FenceTest, DummyFenceTemplate) {
  ChipConfig banked = isa::testing::FirstGenerationChip();
  banked.mutable_tile_config()->set_threads_per_tile(2);
  for (const ChipConfig& chip : {isa::testing::FirstGenerationChip(), banked}) {
    SCOPED_TRACE(chip.tile_config().threads_per_tile());
    EmitterOver emitter(chip);
    isa::InstructionProto fence;
    ASSERT_TRUE(emitter->Fence("", DummyFenceSettings(), fence).ok());
    // The suffix is added even to an empty layer name.
    EXPECT_EQ(fence.name(), "::fence");
    const isa::SyncFlagOperationProto& op = fence.sync_flag_operation();
    // Each also holds for an empty list, so these lines show only that no entry is set, not how
    // many there are.
    EXPECT_THAT(op.flag_mask(), ::testing::Each(false));
    EXPECT_THAT(op.pipeline_mask(), ::testing::Each(false));
    EXPECT_THAT(op.token_flags(), ElementsAre(false, false));
    EXPECT_EQ(op.flag_value(), 0);
    EXPECT_EQ(op.token_flag_value(), 0);
    EXPECT_FALSE(op.fence_bit_a());
    EXPECT_FALSE(op.fence_bit_b());
    EXPECT_EQ(op.fence_mode_a(), isa::RANGE2_0);
    EXPECT_EQ(op.fence_mode_b(), isa::RANGE2_0);
    // One thread per tile means a list of length 0, not 1, matching the single-bank case of the
    // first fence test.
    const int banks = chip.tile_config().threads_per_tile() > 1
                          ? chip.tile_config().threads_per_tile()
                          : 0;
    // The sizes have to be checked on their own, since the matchers that follow would also accept
    // missing lists.
    EXPECT_EQ(op.flag_bank_mask_size(), banks);
    EXPECT_EQ(op.pipeline_bank_mask_size(), banks);
    EXPECT_THAT(op.flag_bank_mask(), ::testing::Each(true));
    EXPECT_THAT(op.pipeline_bank_mask(), ::testing::Each(true));
  }
}

// Covers three ways to reach the global tokens through the sync flag operation: a bit mask, a
// single pipeline with a count, and a subscription.
TEST(GlobalIncrementTest, SyncFlagOperationForms) {
  EmitterOver emitter;
  isa::InstructionProto both;
  // The mask uses the fence's numbering, so bits 17 and 18 are the two tokens. They also set
  // entries 1 and 2 of the pipeline mask, which is the bit number less 16.
  ASSERT_TRUE(emitter->IncrementGlobalSyncFlags(0x60000, both).ok());
  EXPECT_TRUE(both.sync_flag_operation().increment_global_token_a());
  EXPECT_TRUE(both.sync_flag_operation().increment_global_token_b());
  EXPECT_TRUE(both.sync_flag_operation().pipeline_mask(1));
  EXPECT_TRUE(both.sync_flag_operation().pipeline_mask(2));
  // One token: its own entry only.
  isa::InstructionProto second;
  // Bit 18 alone must leave the first token and its entry 1 clear.
  ASSERT_TRUE(emitter->IncrementGlobalSyncFlags(0x40000, second).ok());
  EXPECT_FALSE(second.sync_flag_operation().increment_global_token_a());
  EXPECT_FALSE(second.sync_flag_operation().pipeline_mask(1));
  EXPECT_TRUE(second.sync_flag_operation().pipeline_mask(2));
  isa::InstructionProto none;
  // An empty mask would give an operation that increments nothing, so it is refused.
  EXPECT_EQ(emitter->IncrementGlobalSyncFlags(0, none).message(),
            "No global token is incremented");

  isa::InstructionProto wrong;
  // Pipeline 16 is not a token pipeline. The refusal comes after the two token flags were written,
  // both false, so a refused instruction is not left as it was.
  EXPECT_EQ(emitter->IncrementGlobalSyncCount(16, 3, wrong).message(),
            "Invalid argument");
  EXPECT_THAT(wrong.sync_flag_operation().token_flags(),
              ElementsAre(false, false));
  isa::InstructionProto count;
  // Pipeline 18 is the second token, so only the second flag is set and the count of 3 becomes the
  // token value.
  ASSERT_TRUE(emitter->IncrementGlobalSyncCount(18, 3, count).ok());
  EXPECT_THAT(count.sync_flag_operation().token_flags(),
              ElementsAre(false, true));
  EXPECT_TRUE(count.sync_flag_operation().increment_global_token_b());
  EXPECT_EQ(count.sync_flag_operation().token_flag_value(), 3);
  // This form takes no name from the caller and writes a fixed one.
  EXPECT_EQ(count.name(), "increment_global_sync");

  // A subscription selects pipelines 1 and 2 of its fourth list.
  isa::InstructionProto subscribe;
  ASSERT_TRUE(emitter->SubscribeVc({1}, subscribe).ok());
  const auto& pipelines = subscribe.sync_flag_operation().pipeline_mask();
  // The length is asserted first because the reads below index up to entry 2.
  ASSERT_GE(pipelines.size(), 3);
  EXPECT_FALSE(pipelines.Get(0));
  EXPECT_TRUE(pipelines.Get(1));
  EXPECT_TRUE(pipelines.Get(2));
}

// Builds one token with every argument in use and checks how each mask is expanded, then checks
// the rules for preemption.
TEST(GlobalSyncTokenTest, TileSetsReachTheEndpointsAfterTheTiles) {
  EmitterOver emitter;
  // The first set has all 20 entries and the second only 16. The shorter one must come out with 20
  // as well, its last four false.
  TileSet first(20, false);
  first[17] = true;
  const SyncFlagAccess counter{.counter = 5, .kind = 0, .first_value = 9};
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter
                  ->GlobalSyncToken("barrier", 0b101, 2, 0b10001,
                                    absl::MakeConstSpan(&counter, 1), first,
                                    TileSet(16, true), 7, std::nullopt,
                                    instruction)
                  .ok());
  const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
  EXPECT_EQ(instruction.name(), "barrier");
  ASSERT_EQ(token.tile_mask_a_size(), 20);
  ASSERT_EQ(token.tile_mask_b_size(), 20);
  // Entry 17 keeps its place past the first sixteen, and its neighbour stays clear.
  EXPECT_TRUE(token.tile_mask_a(17));
  EXPECT_FALSE(token.tile_mask_a(16));
  // Entry 15 is the last one given and entry 16 the first one filled in.
  EXPECT_TRUE(token.tile_mask_b(15));
  EXPECT_FALSE(token.tile_mask_b(16));
  // The reset mask 0b101 is spread over nine entries, so entry 2 is set along with entry 0.
  EXPECT_EQ(token.counter_reset_mask_size(), 9);
  EXPECT_TRUE(token.counter_reset_mask(2));
  EXPECT_EQ(token.counter_reset_value(), 2);
  EXPECT_EQ(token.auxiliary_value(), 7u);
  // 0b10001 is written lowest bit first into five entries, which sets the first and the last.
  EXPECT_THAT(token.mode_mask(), ElementsAre(true, false, false, false, true));
  ASSERT_EQ(token.counter_conditions_size(), 1);
  EXPECT_EQ(token.counter_conditions(0).value(), 9);
  // Without a preemption argument the field stays unset, which differs from being set to false.
  EXPECT_FALSE(token.has_preempt());

  isa::InstructionProto asked;
  // Passing false is refused too: on a chip without preemption the argument must be absent
  // altogether.
  EXPECT_EQ(
      emitter->GlobalSyncToken("barrier", 0, 0, 0, {}, {}, {}, 0, false, asked)
          .message(),
      "Preemption not supported.");

  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Once the chip supports preemption, the given value is written to the token.
  chip.mutable_scalar_core()->set_preemption_supported(true);
  EmitterOver preemptible(chip);
  isa::InstructionProto preempt;
  ASSERT_TRUE(
      preemptible->GlobalSyncToken("p", 0, 0, 0, {}, {}, {}, 0, true, preempt)
          .ok());
  EXPECT_TRUE(preempt.global_sync_token().preempt());
}

TEST(GlobalSyncTokenTest, IncrementForm) {
  EmitterOver emitter;
  isa::InstructionProto instruction;
  // Here the tokens are bits 5 and 6, unlike bits 17 and 18 in the sync flag form. 0x20 is bit 5
  // and increments the first token.
  ASSERT_TRUE(emitter->IncrementGlobalSync(0x20, {}, instruction).ok());
  const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
  EXPECT_TRUE(token.increment_global_token_a());
  EXPECT_FALSE(token.increment_global_token_b());
  // With no counter condition, entry 3 of the mode mask marks the increment as unconditional.
  EXPECT_THAT(token.mode_mask(), ElementsAre(false, false, false, true, false));
  // The tile mask is written at full length even though no tiles are given.
  EXPECT_EQ(token.tile_mask_a_size(), 20);
  EXPECT_FALSE(token.tile_mask_a(0));

  // Bit 6 increments the second token; a counter condition clears the
  // unconditional mode bit.
  const SyncFlagAccess counter{.counter = 5, .kind = 0, .first_value = 9};
  isa::InstructionProto second;
  ASSERT_TRUE(
      emitter
          ->IncrementGlobalSync(0x40, absl::MakeConstSpan(&counter, 1), second)
          .ok());
  EXPECT_FALSE(second.global_sync_token().increment_global_token_a());
  EXPECT_TRUE(second.global_sync_token().increment_global_token_b());
  // The condition takes the place of the unconditional mode, so all five entries are false.
  EXPECT_THAT(second.global_sync_token().mode_mask(),
              ElementsAre(false, false, false, false, false));
  ASSERT_EQ(second.global_sync_token().counter_conditions_size(), 1);
  EXPECT_EQ(second.global_sync_token().counter_conditions(0).value(), 9);

  isa::InstructionProto none;
  // 0x10 is bit 4, which is neither token, so nothing would be incremented.
  EXPECT_EQ(emitter->IncrementGlobalSync(0x10, {}, none).message(),
            "No global token is incremented");
}

TEST(ScalarBundleTest, SlotsShareOneBundle) {
  EmitterOver emitter;
  isa::InstructionProto bundle;
  // The load and the ALU operation go into the same instruction and fill different slots. The name
  // is shared, so the later call's name replaces the first.
  ASSERT_TRUE(emitter->LoadScalar("load", 3, 4, bundle).ok());
  ASSERT_TRUE(emitter->AluOperation(16, "alu", 5, 6, 42, bundle).ok());
  EXPECT_EQ(bundle.name(), "alu");
  const isa::ScalarBundleProto& slots = bundle.scalar_bundle();
  // Checked after the ALU call, this also shows that filling a second slot leaves the first one
  // alone.
  EXPECT_EQ(slots.load().opcode(), 2);
  EXPECT_EQ(slots.load().address().base_register(), 4);
  EXPECT_EQ(slots.alu().y_immediate(), 42);
  EXPECT_TRUE(slots.alu().y_is_immediate());
  // Opcode 16 takes a single source, here the immediate 42, so no first register is written
  // although one was passed.
  EXPECT_FALSE(slots.alu().has_x_register());

  isa::InstructionProto add;
  // Opcode 1 takes two sources, and the register form puts them in x and y in the order given.
  ASSERT_TRUE(emitter->AluRegisterOperation(1, "add", 1, 2, 3, add).ok());
  EXPECT_EQ(add.scalar_bundle().alu().x_register(), 2);
  EXPECT_EQ(add.scalar_bundle().alu().y_register(), 3);
}

TEST(ScalarBundleTest, StoreForms) {
  EmitterOver emitter;
  isa::InstructionProto untouched;
  // A step of 0 is refused before anything is written. The instruction has no kind afterwards, so
  // it can still be used for something else.
  EXPECT_EQ(
      emitter->StoreScalarPostIncrement("s", 1, 0, 2, untouched).message(),
      "post_increment cannot be 0.");
  EXPECT_EQ(untouched.kind_case(), isa::InstructionProto::KIND_NOT_SET);

  isa::InstructionProto issue;
  // Opcode 6 stores neither a register nor an address: both the source and the location stay
  // unset.
  ASSERT_TRUE(emitter->StoreScalarKind6("issue", issue).ok());
  const isa::StoreSlotProto& store = issue.scalar_bundle().store();
  EXPECT_EQ(store.opcode(), 6);
  EXPECT_FALSE(store.has_source_register());
  EXPECT_EQ(store.location_case(), isa::StoreSlotProto::LOCATION_NOT_SET);

  isa::InstructionProto stepping;
  // Only zero is refused as a step. Negative values are kept with their sign.
  ASSERT_TRUE(emitter->StoreScalarPostIncrement("s", 1, -4, 2, stepping).ok());
  EXPECT_EQ(stepping.scalar_bundle().store().address().post_increment(), -4);
  isa::InstructionProto direct;
  // The direct form writes an absolute address, which excludes a base register, as both are cases
  // of the same location field.
  ASSERT_TRUE(emitter->StoreScalarDirect("d", 100, 7, direct).ok());
  EXPECT_EQ(direct.scalar_bundle().store().absolute_address(), 100u);
}

TEST(ScalarBundleTest, EveryStoreOpcodeKeepsItsOperands) {
  // Each store is given base register 3, address 100, source 7 and
  // post-increment 2, and keeps what its opcode takes: a direct address,
  // a base register (with its post-increment), a source.
  enum Location { kNone, kDirect, kBase, kBaseStepping };
  struct Case {
    // The opcode under test, then the kind of location it should keep and whether it should keep
    // its source register.
    int32_t opcode;
    Location location;
    bool source;
  };
  EmitterOver emitter;
  for (const Case& c :
       {Case{1, kDirect, true}, Case{2, kBase, true},
        Case{3, kBaseStepping, true}, Case{4, kNone, true},
        Case{5, kDirect, true}, Case{6, kNone, false}, Case{7, kDirect, true},
        Case{8, kNone, false}, Case{10, kDirect, true},
        Case{11, kBaseStepping, true}}) {
    SCOPED_TRACE(c.opcode);
    isa::InstructionProto instruction;
    ASSERT_TRUE(
        emitter->StoreOperation(c.opcode, "s", 3, 100, 7, 2, instruction).ok());
    const isa::StoreSlotProto& store = instruction.scalar_bundle().store();
    EXPECT_EQ(store.opcode(), c.opcode);
    // Presence is checked and not only the value, so a source written by an opcode that takes none
    // is caught.
    EXPECT_EQ(store.has_source_register(), c.source);
    if (c.source) EXPECT_EQ(store.source_register(), 7);
    switch (c.location) {
      case kNone:
        EXPECT_EQ(store.location_case(), isa::StoreSlotProto::LOCATION_NOT_SET);
        break;
      case kDirect:
        EXPECT_EQ(store.absolute_address(), 100u);
        break;
      case kBase:
      case kBaseStepping:
        EXPECT_EQ(store.address().base_register(), 3);
        // Opcode 2 uses the base register but drops the step of 2 it was given, so it reads 0.
        // Opcodes 3 and 11 keep it.
        EXPECT_EQ(store.address().post_increment(),
                  c.location == kBaseStepping ? 2 : 0);
        break;
    }
  }
  // The named forms pick their opcodes.
  isa::InstructionProto kind4, kind5, kind10;
  // These forms take only the operands their opcode keeps: kind 4 a source, kinds 5 and 10 an
  // address and a source.
  ASSERT_TRUE(emitter->StoreScalarKind4("s", 7, kind4).ok());
  ASSERT_TRUE(emitter->StoreScalarKind5("s", 100, 7, kind5).ok());
  ASSERT_TRUE(emitter->StoreScalarKind10("s", 100, 7, kind10).ok());
  EXPECT_EQ(kind4.scalar_bundle().store().opcode(), 4);
  EXPECT_EQ(kind5.scalar_bundle().store().opcode(), 5);
  EXPECT_EQ(kind10.scalar_bundle().store().opcode(), 10);
}

TEST(ScalarBundleTest, OneSourceOpcodesHaveNoFirstRegister) {
  EmitterOver emitter;
  // The register form is given registers for both sources, yet for these opcodes the first is
  // dropped and only y is left.
  for (int32_t opcode : {15, 16, 17, 29}) {
    isa::InstructionProto instruction;
    ASSERT_TRUE(
        emitter->AluRegisterOperation(opcode, "a", 1, 2, 3, instruction).ok());
    EXPECT_FALSE(instruction.scalar_bundle().alu().has_x_register()) << opcode;
  }
  isa::InstructionProto copy;
  // The single source, register 5, goes into y and is marked as a register and not an immediate.
  ASSERT_TRUE(emitter->AluRegister15("m", 4, 5, copy).ok());
  EXPECT_EQ(copy.scalar_bundle().alu().opcode(), 15);
  EXPECT_EQ(copy.scalar_bundle().alu().y_register(), 5);
  EXPECT_FALSE(copy.scalar_bundle().alu().y_is_immediate());
}

// Calls may share a bundle only while they fill different slots. A load and an ALU operation can
// go together, but a second ALU operation ends the program instead of overwriting the first.
TEST(ScalarBundleDeathTest, ASlotFilledTwiceIsFatal) {
  EmitterOver emitter;
  isa::InstructionProto bundle;
  ASSERT_TRUE(emitter->AluOperation(1, "a", 1, 2, 3, bundle).ok());
  // The call exits before it returns, so there is no status to check. IgnoreError only consumes
  // the unused result.
  EXPECT_EXIT(emitter->AluOperation(1, "b", 1, 2, 3, bundle).IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

TEST(ControlTest, KindsReplaceOthersAndKeepOrSetTheName) {
  EmitterOver emitter;
  isa::InstructionProto halt;
  halt.set_name("end");
  // Gives the instruction another kind beforehand, so that Halt has to replace it while leaving
  // the name alone.
  halt.mutable_dma();
  ASSERT_TRUE(emitter->Halt(halt).ok());
  EXPECT_EQ(halt.name(), "end");
  EXPECT_TRUE(halt.halt().program_end());
  EXPECT_FALSE(halt.halt().interrupt());
  isa::InstructionProto raised;
  // The interrupt form still ends the program. It adds the interrupt flag and its code to what a
  // plain halt sets.
  ASSERT_TRUE(emitter->HaltWithInterrupt(5, raised).ok());
  EXPECT_TRUE(raised.halt().interrupt());
  EXPECT_EQ(raised.halt().interrupt_code(), 5);
  EXPECT_TRUE(raised.halt().program_end());
  isa::InstructionProto execute;
  ASSERT_TRUE(emitter->Execute(execute).ok());
  EXPECT_EQ(execute.execute().address(), 0);
  // Address 0 is meaningful here, so a separate flag says that it is to be used.
  EXPECT_TRUE(execute.execute().use_address());

  isa::InstructionProto load;
  ASSERT_TRUE(emitter->LoadProgram(12, load).ok());
  // A zero address reads the same as an unset one, so its presence is checked separately.
  EXPECT_TRUE(load.load_program().has_address());
  EXPECT_EQ(load.load_program().address(), 0);
  EXPECT_EQ(load.load_program().length(), 12);

  isa::InstructionProto jump;
  // The instruction is already a jump, so JumpTo changes it in place and keeps the flag that was
  // set before.
  jump.mutable_jump()->set_extra_flag(true);
  ASSERT_TRUE(emitter->JumpTo("back", -3, jump).ok());
  EXPECT_TRUE(jump.jump().extra_flag());
  // JumpTo writes no condition. Only the JumpInstruction call at the end of this test names a
  // register and a polarity.
  EXPECT_FALSE(jump.jump().has_condition());
  isa::InstructionProto fresh;
  ASSERT_TRUE(emitter->JumpTo("on", 2, fresh).ok());
  // On a fresh instruction the flag is written as false instead of being left unset.
  EXPECT_TRUE(fresh.jump().has_extra_flag());
  EXPECT_FALSE(fresh.jump().extra_flag());

  isa::InstructionProto branch;
  ASSERT_TRUE(emitter->JumpInstruction("if", 3, 5, true, branch).ok());
  EXPECT_EQ(branch.jump().condition().register_(), 3);
  EXPECT_TRUE(branch.jump().condition().polarity());
}

TEST(TileRegisterTest, BankListFollowsTheUnitCount) {
  EmitterOver emitter;
  isa::InstructionProto named;
  // The named form appends its own suffix to the label and enables one bank.
  ASSERT_TRUE(emitter->LoadTileRegisterNamed("g", 2, 9, named).ok());
  EXPECT_EQ(named.name(), "g::load_tile_reg");
  EXPECT_THAT(named.tile_register_access().bank_enables(), ElementsAre(true));
  EXPECT_EQ(named.tile_register_access().immediate_value(), 9u);
  EXPECT_EQ(named.tile_register_access().first_register(), 2u);
  EXPECT_EQ(named.tile_register_access().register_count(), 1u);
  EXPECT_TRUE(named.tile_register_access().from_immediate());
  // This second load goes into the same instruction, and the bank list then holds two entries.
  // Code that expects one list per load must pass a new instruction.
  ASSERT_TRUE(emitter->LoadTileRegister("g", 2, 9, named).ok());
  EXPECT_EQ(named.tile_register_access().bank_enables_size(), 2);

  isa::InstructionProto plain;
  ASSERT_TRUE(emitter->LoadTileRegister("p", 3, 8, plain).ok());
  EXPECT_EQ(plain.tile_register_access().first_register(), 3u);
  EXPECT_EQ(plain.tile_register_access().register_count(), 1u);
  EXPECT_EQ(plain.tile_register_access().immediate_value(), 8u);

  isa::InstructionProto update;
  // The value comes from scalar register 6, marked by value source 2, and the immediate is left at
  // 0.
  ASSERT_TRUE(emitter->LoadTileRegisterForUpdate("u", 1, 6, update).ok());
  EXPECT_EQ(update.tile_register_access().scalar_register(), 6u);
  EXPECT_EQ(update.tile_register_access().value_source(), 2);
  EXPECT_EQ(update.tile_register_access().immediate_value(), 0u);

  isa::InstructionProto trace;
  // The arguments after the name are the first register, the register count and the memory
  // address. Direction 1 marks a store, where the loads have 0.
  ASSERT_TRUE(emitter->StoreTraceRegister("t", 4, 2, 64, trace).ok());
  EXPECT_EQ(trace.name(), "t::store_trace_reg");
  EXPECT_EQ(trace.tile_register_access().direction(), 1);
  EXPECT_TRUE(trace.tile_register_access().trace_registers());
  EXPECT_EQ(trace.tile_register_access().memory_address(), 64u);
}

// Every field of each named tile-register primitive, so that a load cannot
// turn into a store, an immediate into a register source or a trace store
// lose its register count.
TEST(TileRegisterTest, EachPrimitiveFillsEveryField) {
  // The fields are in the order in which the rows below fill them without naming them, so a new
  // field has to be added to every row at the same place.
  struct Expected {
    int direction;
    uint32_t memory_address, register_count, first_register;
    bool from_immediate;
    uint32_t immediate_value;
    bool trace_registers;
    uint32_t scalar_register;
    int value_source;
  };
  EmitterOver emitter;
  const struct {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. The emitter is
    // passed in as an argument instead.
    absl::Status (*emit)(const InstructionEmitter&, isa::InstructionProto&);
    Expected expected;
  } cases[] = {
      {"load",
       [](const InstructionEmitter& e, isa::InstructionProto& i) {
         return e.LoadTileRegister("p", 3, 8, i);
       },
       {0, 0, 1, 3, true, 8, false, 0, 0}},
      {"load for update",
       [](const InstructionEmitter& e, isa::InstructionProto& i) {
         // The immediate flag stays true here with a value of 0. Only the scalar register and the
         // value source set this row apart from an ordinary load.
         return e.LoadTileRegisterForUpdate("u", 5, 6, i);
       },
       {0, 0, 1, 5, true, 0, false, 6, 2}},
      {"named load",
       [](const InstructionEmitter& e, isa::InstructionProto& i) {
         return e.LoadTileRegisterNamed("g", 2, 9, i);
       },
       {0, 0, 1, 2, true, 9, false, 0, 0}},
      {"trace store",
       [](const InstructionEmitter& e, isa::InstructionProto& i) {
         // The only row with direction 1, a memory address, more than one register and the
         // immediate flag cleared.
         return e.StoreTraceRegister("t", 4, 2, 64, i);
       },
       {1, 64, 2, 4, false, 0, true, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    isa::InstructionProto instruction;
    ASSERT_TRUE(c.emit(*emitter, instruction).ok());
    const isa::TileRegisterAccessProto& access =
        instruction.tile_register_access();
    EXPECT_EQ(access.direction(), c.expected.direction);
    EXPECT_EQ(access.memory_address(), c.expected.memory_address);
    EXPECT_EQ(access.register_count(), c.expected.register_count);
    EXPECT_EQ(access.first_register(), c.expected.first_register);
    EXPECT_EQ(access.from_immediate(), c.expected.from_immediate);
    EXPECT_EQ(access.immediate_value(), c.expected.immediate_value);
    EXPECT_EQ(access.trace_registers(), c.expected.trace_registers);
    EXPECT_EQ(access.scalar_register(), c.expected.scalar_register);
    // Three of the four rows expect a value source of 0, which an unset field would also return,
    // so its presence is checked first.
    EXPECT_TRUE(access.has_value_source());
    EXPECT_EQ(access.value_source(), c.expected.value_source);
    // Every one of these primitives must also attach the tile control part, which the table does
    // not describe.
    EXPECT_TRUE(instruction.has_tile_control());
  }
}

}  // namespace
}  // namespace korvex::emit
