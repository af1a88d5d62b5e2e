#include "emit/operand_builder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "config/compiler_options.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/error_context.h"

namespace korvex::emit {
namespace {

const ChipConfig& Chip() { return isa::testing::FirstGenerationChip(); }

TensorOperandBuilder BuilderFor(const ChipConfig& chip) {
  return TensorOperandBuilder(&chip, MakeSystemConfig(chip, CompilerOptions()));
}

isa::TtuConfigProto Stream(std::initializer_list<int32_t> steps,
                           uint32_t base = 0) {
  isa::TtuConfigProto ttu;
  ttu.set_base_address(base);
  for (int32_t step : steps) {
    isa::TtuLoopProto* loop = ttu.add_loops();
    loop->set_limit(step * 3);
    loop->set_step(step);
    loop->set_computes_address(true);
  }
  return ttu;
}

TEST(TtuForLoopsTest, PadsToTheUnitsLoopCountAndKeepsAnEmptyStream) {
  isa::TtuConfigProto three = Stream({1, 4, 16});
  ASSERT_TRUE(TtuForLoopsDefault(three, 8, 1, false).ok());
  ASSERT_EQ(three.loops_size(), 8);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(three.loops(i).limit(), 0);
    EXPECT_EQ(three.loops(i).step(), 1);
    EXPECT_FALSE(three.loops(i).computes_address());
    EXPECT_FALSE(three.loops(i).has_name());
  }
  ASSERT_EQ(three.sync_producers_size(), 1);
  EXPECT_FALSE(three.sync_producers(0).enabled());
  EXPECT_EQ(three.sync_producers(0).producer_loop_index(), 0);
  EXPECT_TRUE(three.has_offset_loop_index() && three.has_offset_magnitude() &&
              three.has_offset_negative() &&
              three.has_last_iteration_loop_index());

  isa::TtuConfigProto empty;
  ASSERT_TRUE(TtuForLoopsDefault(empty, 8, 1, false).ok());
  EXPECT_EQ(empty.loops_size(), 0);
}

TEST(TtuForLoopsTest, WrapsTheBaseAndResetsTheMainOperation) {
  isa::TtuConfigProto wrapped = Stream({1}, 32770);
  ASSERT_TRUE(TtuForLoops(wrapped, 3, 1, false, false, 32768u).ok());
  EXPECT_EQ(wrapped.base_address(), 2u);

  isa::TtuConfigProto main = Stream({1, 2}, 40);
  main.add_sync_producers()->set_enabled(true);
  main.set_offset_loop_index(1);
  ASSERT_TRUE(TtuForLoops(main, 8, 1, false, true, std::nullopt).ok());
  EXPECT_EQ(main.sync_producers_size(), 0);
  EXPECT_FALSE(main.has_base_address());
  EXPECT_FALSE(main.has_offset_loop_index());
  EXPECT_FALSE(main.has_offset_magnitude());
  EXPECT_FALSE(main.has_offset_negative());
  EXPECT_FALSE(main.loops(0).has_computes_address());
}

TEST(TtuForLoopsTest, CompletesABlockRangeOrFailsWithoutItsDefault) {
  isa::TtuConfigProto ttu = Stream({1});
  ttu.mutable_block_range()->set_default_block_value(5);
  ASSERT_TRUE(TtuForLoopsDefault(ttu, 4, 1, true).ok());
  EXPECT_EQ(ttu.block_range().last_block_value(), 5);
  EXPECT_TRUE(ttu.block_range().has_block_loop_mask());
  EXPECT_EQ(ttu.block_range().block_loop_mask(), 0u);

  isa::TtuConfigProto missing = Stream({1});
  missing.mutable_block_range()->set_last_block_value(5);
  EXPECT_EQ(TtuForLoopsDefault(missing, 4, 1, true).code(),
            absl::StatusCode::kInternal);
}

// A stream that needs a block range gets one, active or not, since the unit
// reads it either way; one that does not keeps none.
TEST(TtuForLoopsTest, CreatesTheBlockRangeAStreamNeeds) {
  for (const bool active : {true, false}) {
    SCOPED_TRACE(active);
    isa::TtuConfigProto ttu = active ? Stream({1, 2}) : isa::TtuConfigProto();
    ASSERT_TRUE(TtuForLoopsDefault(ttu, 4, 1, true).ok());
    ASSERT_TRUE(ttu.has_block_range());
    EXPECT_TRUE(ttu.block_range().has_last_block_value());
    EXPECT_EQ(ttu.block_range().last_block_value(), 0);
    EXPECT_TRUE(ttu.block_range().has_block_loop_mask());
    EXPECT_EQ(ttu.block_range().block_loop_mask(), 0u);

    isa::TtuConfigProto plain = active ? Stream({1, 2}) : isa::TtuConfigProto();
    ASSERT_TRUE(TtuForLoopsDefault(plain, 4, 1, false).ok());
    EXPECT_FALSE(plain.has_block_range());
  }
}

TEST(InsertDummyLoopTest, RenumbersTheLoopsAtAndPastTheInsertion) {
  isa::TtuConfigProto ttu = Stream({1, 2, 4});
  ttu.set_offset_loop_index(0);
  ttu.set_last_iteration_loop_index(2);
  ttu.add_sync_producers()->set_producer_loop_index(1);
  InsertDummyLoop(0, ttu);
  ASSERT_EQ(ttu.loops_size(), 4);
  EXPECT_EQ(ttu.loops(0).name(), "dummy");
  // Two iterations that leave the address where it is.
  EXPECT_EQ(ttu.loops(0).limit(), 1);
  EXPECT_EQ(ttu.loops(0).step(), 1);
  EXPECT_TRUE(ttu.loops(0).has_computes_address());
  EXPECT_FALSE(ttu.loops(0).computes_address());
  EXPECT_EQ(ttu.loops(1).step(), 1);
  EXPECT_EQ(ttu.offset_loop_index(), 1);
  EXPECT_EQ(ttu.last_iteration_loop_index(), 3);
  EXPECT_EQ(ttu.sync_producers(0).producer_loop_index(), 2);

  isa::TtuConfigProto tail = Stream({1});
  InsertDummyLoop(1, tail);
  EXPECT_EQ(tail.loops(1).name(), "dummy");

  // Indices at the insertion point move past the dummy loop too.
  isa::TtuConfigProto at = Stream({1, 2, 4});
  at.set_last_iteration_loop_index(1);
  at.add_sync_producers()->set_producer_loop_index(1);
  InsertDummyLoop(1, at);
  EXPECT_EQ(at.last_iteration_loop_index(), 2);
  EXPECT_EQ(at.sync_producers(0).producer_loop_index(), 2);
}

TEST(OperandBuilderTest, SmallKindsCompleteOnceAndAgainUnchanged) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::InstructionProto fence;
  fence.mutable_sync_flag_operation()->add_token_flags(true);
  builder.CompleteInstruction(fence);
  EXPECT_EQ(fence.sync_flag_operation().flag_mask_size(), 19);
  EXPECT_EQ(fence.sync_flag_operation().pipeline_mask_size(), 10);
  EXPECT_EQ(fence.sync_flag_operation().token_flags_size(), 1);
  EXPECT_EQ(fence.sync_flag_operation().flag_bank_mask_size(), 0);
  EXPECT_TRUE(fence.has_tile_control());
  const std::string once = fence.SerializeAsString();
  builder.CompleteInstruction(fence);
  EXPECT_EQ(fence.SerializeAsString(), once);

  isa::InstructionProto token;
  token.mutable_global_sync_token();
  builder.CompleteInstruction(token);
  EXPECT_EQ(token.global_sync_token().tile_mask_a_size(), 20);
  EXPECT_EQ(token.global_sync_token().tile_mask_b_size(), 20);
  EXPECT_EQ(token.global_sync_token().counter_reset_mask_size(), 9);
  EXPECT_EQ(token.global_sync_token().mode_mask_size(), 5);
  // Every participant and every mode by default.
  for (bool tile : token.global_sync_token().tile_mask_a()) EXPECT_TRUE(tile);
  for (bool tile : token.global_sync_token().tile_mask_b()) EXPECT_TRUE(tile);
  for (bool mode : token.global_sync_token().mode_mask()) EXPECT_TRUE(mode);
  EXPECT_FALSE(token.has_tile_control());

  isa::InstructionProto registers;
  registers.mutable_tile_register_access();
  builder.CompleteInstruction(registers);
  EXPECT_EQ(registers.tile_register_access().register_count(), 1u);
  const std::string completed = registers.SerializeAsString();
  builder.CompleteInstruction(registers);
  EXPECT_EQ(registers.SerializeAsString(), completed);
}

TEST(OperandBuilderTest, FeedsAndWatchersCompleteTheirStreams) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  const int32_t loops = Chip().isa_field_widths().scalar_loop_count();
  isa::InstructionProto watcher;
  *watcher.mutable_sync_watcher()->mutable_traversal() = Stream(
      {1},
      static_cast<uint32_t>(Chip().scalar_core().activation_memory_rows()) + 5);
  builder.CompleteInstruction(watcher);
  const isa::TtuConfigProto& watched = watcher.sync_watcher().traversal();
  EXPECT_EQ(watched.loops_size(), loops);
  EXPECT_EQ(watched.sync_producers_size(), 1);
  // The base wraps into the activation memory.
  EXPECT_EQ(watched.base_address(), 5u);

  isa::InstructionProto infeed;
  *infeed.mutable_infeed()->mutable_traversal() = Stream({1});
  builder.CompleteInstruction(infeed);
  EXPECT_EQ(infeed.infeed().traversal().sync_producers_size(), 2);
  EXPECT_EQ(infeed.infeed().flag_list_size(), 2 * loops);

  isa::InstructionProto outfeed;
  *outfeed.mutable_outfeed()->mutable_traversal() = Stream({1});
  builder.CompleteInstruction(outfeed);
  EXPECT_EQ(outfeed.outfeed().traversal().loops_size(), loops);
  EXPECT_EQ(outfeed.outfeed().traversal().sync_producers_size(), 1);
}

TEST(OperandBuilderTest, BankedAndPreemptingChipsFillTheirFields) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  chip.mutable_scalar_core()->set_preemption_supported(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  isa::InstructionProto infeed;
  *infeed.mutable_infeed()->mutable_traversal() = Stream({1});
  infeed.mutable_infeed()
      ->add_sync_flag_configs()
      ->mutable_flag()
      ->set_tile_flag(isa::TileSyncFlag(11));
  builder.CompleteInstruction(infeed);
  const isa::SyncFlagConfigProto& config = infeed.infeed().sync_flag_configs(0);
  EXPECT_TRUE(config.flag().has_bank());
  EXPECT_TRUE(config.has_banked());
  isa::InstructionProto token;
  token.mutable_global_sync_token();
  builder.CompleteInstruction(token);
  EXPECT_TRUE(token.global_sync_token().has_preempt());
}

TEST(OperandBuilderTest, UnitSelectListsFollowTheUnitCount) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_threads_per_tile(3);
  const TensorOperandBuilder three = BuilderFor(chip);
  google::protobuf::RepeatedField<bool> empty;
  three.PadUnitSelectList(empty);
  EXPECT_THAT(empty, ::testing::ElementsAre(true, false, false));
  google::protobuf::RepeatedField<bool> one;
  one.Add(false);
  three.PadUnitSelectList(one);
  EXPECT_THAT(one, ::testing::ElementsAre(false, false, false));

  google::protobuf::RepeatedField<bool> untouched;
  BuilderFor(Chip()).PadUnitSelectList(untouched);
  EXPECT_EQ(untouched.size(), 0);
}

TEST(OperandBuilderTest, PresentTileControlIsKept) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_tile_register_header_bits(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  isa::InstructionProto kept;
  kept.mutable_dma();
  kept.mutable_tile_control()->set_tile_mask_register(3);
  builder.SetInstructionField5(kept);
  EXPECT_EQ(kept.tile_control().tile_mask_register(), 3);
  EXPECT_EQ(kept.secondary_enables_size(), 0);

  isa::InstructionProto padded;
  padded.mutable_dma();
  builder.SetInstructionField5(padded);
  EXPECT_EQ(padded.secondary_enables_size(), 8);
}

// A type-1 operation whose input stream starts at `base` with the steps.
isa::TensorOperationProto CopyOperation(uint32_t base,
                                        std::initializer_list<int32_t> steps) {
  isa::TensorOperationProto op;
  op.mutable_operation()->set_type(isa::TENSOR_OPERATION_TYPE_1);
  *op.mutable_read() = Stream(steps, base);
  *op.mutable_main_operation() = Stream({1});
  return op;
}

TEST(TensorOperationCompletionTest, AlignedReadNeedsAlignedBaseAndSteps) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  struct Case {
    uint32_t base;
    std::initializer_list<int32_t> steps;
    bool aligned;
  };
  for (const Case& c : {Case{6, {4, 16}, false}, Case{8, {4, 16}, true},
                        Case{8, {2, 16}, false}}) {
    isa::TensorOperationProto op = CopyOperation(c.base, c.steps);
    ASSERT_TRUE(builder.Operands(op).ok());
    EXPECT_EQ(op.operation().aligned_read(), c.aligned) << c.base;
  }

  // A loop that runs once does not move the address, whatever its step.
  isa::TensorOperationProto once = CopyOperation(8, {4, 16});
  isa::TtuLoopProto* single = once.mutable_read()->add_loops();
  single->set_limit(0);
  single->set_step(2);
  single->set_computes_address(true);
  ASSERT_TRUE(builder.Operands(once).ok());
  EXPECT_TRUE(once.operation().aligned_read());

  // Another arithmetic mode, or cell operators 1 and 2, read unaligned.
  struct Operation {
    const char* what;
    std::function<void(isa::TensorOperationField20Proto&)> set;
    bool aligned;
  };
  const Operation operations[] = {
      {"mode 14",
       [](isa::TensorOperationField20Proto& od) {
         od.set_arithmetic_mode(isa::ARITHMETIC_MODE_14);
       },
       false},
      {"cell operator 0",
       [](isa::TensorOperationField20Proto& od) {
         od.set_cell_operator_a(isa::Range3(0));
       },
       true},
      {"cell operator 1",
       [](isa::TensorOperationField20Proto& od) {
         od.set_cell_operator_a(isa::Range3(1));
       },
       false},
      {"cell operator 2",
       [](isa::TensorOperationField20Proto& od) {
         od.set_cell_operator_a(isa::Range3(2));
       },
       false},
      {"activations of format 1",
       [](isa::TensorOperationField20Proto& od) {
         od.set_activation_data_type(isa::RANGE4_1);
       },
       false},
      {"parameters of format 1",
       [](isa::TensorOperationField20Proto& od) {
         od.set_parameter_data_type(isa::RANGE4_1);
       },
       false},
  };
  for (const Operation& c : operations) {
    isa::TensorOperationProto op = CopyOperation(8, {4, 16});
    c.set(*op.mutable_operation());
    ASSERT_TRUE(builder.Operands(op).ok()) << c.what;
    EXPECT_EQ(op.operation().aligned_read(), c.aligned) << c.what;
  }
}

// With a parameter stream the first loop that runs more than once decides:
// it must move the address by at least a wide word, unless the stream's
// double buffer switches first.
TEST(TensorOperationCompletionTest, AlignedReadFollowsTheParameterStream) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> loops;  // limit, step
    int32_t offset_loop, offset;
    bool aligned;
  };
  const Case cases[] = {
      {"step of a wide word", {{12, 4}}, 0, 0, true},
      {"step below a wide word", {{6, 2}}, 0, 0, false},
      {"double buffer switches before the narrow loop",
       {{0, 1}, {6, 2}},
       1,
       4,
       true},
  };
  for (const Case& c : cases) {
    isa::TensorOperationProto op = CopyOperation(8, {4, 16});
    isa::TtuConfigProto& parameters =
        *op.mutable_wide_memory_read_for_parameters();
    for (const auto& [limit, step] : c.loops) {
      isa::TtuLoopProto* loop = parameters.add_loops();
      loop->set_limit(limit);
      loop->set_step(step);
      loop->set_computes_address(true);
    }
    parameters.set_offset_loop_index(c.offset_loop);
    parameters.set_offset_magnitude(c.offset);
    ASSERT_TRUE(builder.Operands(op).ok()) << c.what;
    EXPECT_EQ(op.operation().aligned_read(), c.aligned) << c.what;
  }
}

TEST(TensorOperationCompletionTest, FillsTheDefaultsTheVerifierReads) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::TensorOperationProto op = CopyOperation(0, {4});
  ASSERT_TRUE(builder.Operands(op).ok());
  EXPECT_EQ(op.main_operation().loops_size(), 8);
  EXPECT_EQ(op.read().sync_producers_size(), 0);
  EXPECT_EQ(op.operation().output_mode(), 1);
  EXPECT_TRUE(op.operation().output_flag());
  EXPECT_FLOAT_EQ(op.nlu().scale(), 1.0f);
  EXPECT_EQ(op.nlu().clamp_b(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(op.nlu().clamp_a(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(op.nlu().bias(), 0);
  EXPECT_TRUE(op.has_option_flag() && op.has_option_value_7bit());
}

TEST(TensorOperationCompletionTest, WideAccumulatorsStartTheBiasAtTheLowest) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  struct Case {
    int activation, parameters;
    bool per_channel;
    int32_t bias;
  };
  for (const Case& c : {Case{2, 0, false, kLowest}, Case{3, 1, false, kLowest},
                        Case{0, 2, false, kLowest}, Case{1, 3, false, kLowest},
                        Case{2, 0, true, 0}, Case{1, 1, false, 0}}) {
    isa::TensorOperationProto op = CopyOperation(0, {4});
    op.mutable_operation()->set_activation_data_type(isa::Range4(c.activation));
    op.mutable_operation()->set_parameter_data_type(isa::Range4(c.parameters));
    if (c.per_channel) op.mutable_nlu()->set_per_channel_bias(true);
    ASSERT_TRUE(builder.Operands(op).ok());
    EXPECT_EQ(op.nlu().bias(), c.bias)
        << c.activation << " " << c.parameters << " " << c.per_channel;
  }
}

TEST(TensorOperationCompletionTest, SFixedInt32OutputOnlyTakesABias) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::TensorOperationProto plain = CopyOperation(0, {4});
  plain.mutable_nlu()->set_output_data_type(isa::RANGE6_2);
  EXPECT_TRUE(builder.Operands(plain).ok());

  isa::TensorOperationProto clamped = CopyOperation(0, {4});
  clamped.mutable_nlu()->set_output_data_type(isa::RANGE6_2);
  clamped.mutable_nlu()->set_clamp_b(0.0f);
  const absl::Status status = builder.Operands(clamped);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(),
            "Besides applying bias, HW will perform no other NLU operations "
            "if output type is SFixedInt32");
}

// With option 112 the block counts of attribute 15 default to one block,
// the last to the default one.
TEST(TensorOperationCompletionTest, Attribute15CountsDefaultToTheDefaultBlock) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  isa::TensorOperationProto none = CopyOperation(0, {4});
  ASSERT_TRUE(builder.Operands(none).ok());
  EXPECT_TRUE(none.has_default_attribute15_block_valid_count() &&
              none.has_last_attribute15_block_valid_count());
  EXPECT_EQ(none.default_attribute15_block_valid_count(), 1u);
  EXPECT_EQ(none.last_attribute15_block_valid_count(), 1u);
  EXPECT_TRUE(none.has_loop_mask_attribute15());

  isa::TensorOperationProto given = CopyOperation(0, {4});
  given.set_default_attribute15_block_valid_count(4);
  ASSERT_TRUE(builder.Operands(given).ok());
  EXPECT_EQ(given.last_attribute15_block_valid_count(), 4u);
}

// With option 200 the read stream's block range carries the attribute-15
// blocks in bytes: 4-byte rows times the block counts, or the operation is
// inconsistent.
TEST(TensorOperationCompletionTest,
     Attribute15CountsMoveIntoTheReadBlockRange) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_tensor_op_option_200(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  struct Case {
    uint32_t default_count;
    uint32_t last_count;
    bool consistent;
  };
  for (const Case& c :
       {Case{2, 1, true}, Case{8, 4, false}, Case{2, 2, false}}) {
    SCOPED_TRACE(absl::StrCat(c.default_count, " ", c.last_count));
    isa::TensorOperationProto op = CopyOperation(0, {4});
    isa::TtuConfigPart14Proto& range =
        *op.mutable_read()->mutable_block_range();
    range.set_default_block_value(8);
    range.set_last_block_value(4);
    op.set_default_attribute15_block_valid_count(c.default_count);
    op.set_last_attribute15_block_valid_count(c.last_count);
    const absl::Status status = builder.Operands(op);
    if (!c.consistent) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_FALSE(op.has_default_attribute15_block_valid_count() ||
                 op.has_last_attribute15_block_valid_count() ||
                 op.has_loop_mask_attribute15());
  }
}

TEST(TensorOperationCompletionTest, PoolingTypeKeepsItsClampsAbsent) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::TensorOperationProto op;
  op.mutable_operation()->set_type(isa::TENSOR_OPERATION_TYPE_5);
  ASSERT_TRUE(builder.Operands(op).ok());
  EXPECT_FALSE(op.nlu().has_clamp_a());
  EXPECT_FALSE(op.nlu().has_clamp_b());
}

TEST(TensorOperationCompletionTest, ParameterCounterWaitInsertsOneDummyLoop) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::TensorOperationProto op = CopyOperation(0, {4});
  isa::TtuConfigProto& main = *op.mutable_main_operation();
  main = Stream({1, 1});
  main.mutable_loops(0)->set_limit(0);
  op.set_z_out_block_loop_index(1);
  for (int i = 0; i < 2; ++i) {
    isa::SyncFlagConfigProto* sync = op.add_sync_flags();
    sync->mutable_flag()->set_tile_flag(isa::TILE_SYNC_FLAG_12);
    sync->set_loop_index(1);
  }
  ASSERT_TRUE(builder.Operands(op).ok());
  EXPECT_EQ(op.main_operation().loops(1).name(), "dummy");
  EXPECT_NE(op.main_operation().loops(2).name(), "dummy");
  EXPECT_EQ(op.z_out_block_loop_index(), 2);
  EXPECT_EQ(op.sync_flags(0).loop_index(), 2u);
  EXPECT_EQ(op.wide_memory_read_for_parameters().loops(0).name(), "dummy");
  EXPECT_EQ(op.wide_memory_read_for_sums().loops(0).name(), "dummy");
}

// The dummy loop goes in at the block loop of the main operation, at the
// first moving loop below it in the input, at the producing loop of the
// output and innermost in both wide reads; the sync loops at or past the
// block loop move out with it. A main loop that runs before the block
// loop leaves the operation as it is.
TEST(TensorOperationCompletionTest, TheDummyLoopGoesWhereEachStreamMoves) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  const auto waiting = [] {
    isa::TensorOperationProto op = CopyOperation(0, {4, 16, 64});
    op.mutable_read()->mutable_loops(0)->set_computes_address(false);
    isa::TtuConfigProto& main = *op.mutable_main_operation();
    main = Stream({1, 1, 1});
    main.mutable_loops(0)->set_limit(0);
    main.mutable_loops(1)->set_limit(0);
    op.set_z_out_block_loop_index(2);
    *op.mutable_memory_write() = Stream({1, 2, 4});
    isa::TtuConfigPart6Proto* producer =
        op.mutable_memory_write()->add_sync_producers();
    producer->set_enabled(true);
    producer->set_producer_loop_index(2);
    *op.mutable_wide_memory_read_for_sums() = Stream({1});
    op.mutable_wide_memory_read_for_sums()->set_offset_loop_index(1);
    isa::SyncFlagConfigProto* wait = op.add_sync_flags();
    wait->mutable_flag()->set_tile_flag(isa::TILE_SYNC_FLAG_12);
    wait->set_loop_index(1);
    isa::SyncFlagConfigProto* outer = op.add_sync_flags();
    outer->mutable_flag()->set_tile_flag(isa::TILE_SYNC_FLAG_1);
    outer->set_loop_index(2);
    return op;
  };
  const auto dummies = [](const isa::TtuConfigProto& ttu) {
    std::vector<int> at;
    for (int i = 0; i < ttu.loops_size(); ++i) {
      if (ttu.loops(i).name() == "dummy") at.push_back(i);
    }
    return at;
  };
  isa::TensorOperationProto op = waiting();
  ASSERT_TRUE(builder.Operands(op).ok());
  EXPECT_EQ(dummies(op.main_operation()), std::vector<int>{2});
  EXPECT_EQ(dummies(op.read()), std::vector<int>{1});
  EXPECT_EQ(dummies(op.memory_write()), std::vector<int>{2});
  EXPECT_EQ(dummies(op.wide_memory_read_for_parameters()), std::vector<int>{0});
  EXPECT_EQ(dummies(op.wide_memory_read_for_sums()), std::vector<int>{0});
  EXPECT_EQ(op.wide_memory_read_for_sums().offset_loop_index(), 0);
  EXPECT_EQ(op.z_out_block_loop_index(), 3);
  EXPECT_EQ(op.sync_flags(0).loop_index(), 1u);
  EXPECT_EQ(op.sync_flags(1).loop_index(), 3u);

  isa::TensorOperationProto early = waiting();
  early.mutable_main_operation()->mutable_loops(1)->set_limit(1);
  ASSERT_TRUE(builder.Operands(early).ok());
  EXPECT_TRUE(dummies(early.main_operation()).empty());
  EXPECT_TRUE(dummies(early.read()).empty());
  EXPECT_EQ(early.z_out_block_loop_index(), 2);
}

isa::DmaInstructionProto WideToNarrow(uint32_t base, int32_t span) {
  isa::DmaInstructionProto dma;
  dma.set_dma_opcode(isa::DMA_OPCODE_5);
  isa::TtuLoopProto* loop = dma.mutable_read()->add_loops();
  dma.mutable_read()->set_base_address(base);
  loop->set_limit(span);
  loop->set_step(1);
  loop->set_computes_address(true);
  isa::TtuLoopProto* unflagged = dma.mutable_read()->add_loops();
  unflagged->set_limit(5000);
  unflagged->set_step(1);
  unflagged->set_computes_address(false);
  *dma.mutable_write() = Stream({1});
  return dma;
}

TEST(DmaCompletionTest, WideReachStopsAtTheLastWideRow) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::DmaInstructionProto dma = WideToNarrow(2000, 79);
  ASSERT_TRUE(builder.DmaTtus(dma).ok());
  EXPECT_EQ(dma.read().loops_size(), 4);
  EXPECT_EQ(dma.write().loops_size(), 6);
  EXPECT_EQ(dma.narrow_wide().wide_memory_load_store_loop_id(), 1);
  EXPECT_FALSE(dma.narrow_wide().narrow_inner_loop_index());
}

// A stream the emitter could not bring down to its unit's loops refuses the
// layer being generated, as too large for the unit; outside a layer's
// generation it stays a broken contract.
TEST(DmaCompletionTest, AStreamWithMoreLoopsThanItsUnitRefusesTheLayer) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::DmaInstructionProto mesh;
  mesh.set_dma_opcode(isa::DMA_OPCODE_0);
  *mesh.mutable_write() =
      Stream({1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048});
  absl::Status refused;
  {
    ScopedErrorLayer in_layer("conv");
    isa::DmaInstructionProto dma = mesh;
    refused = builder.DmaTtus(dma);
  }
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted) << refused;
  EXPECT_TRUE(IsLayerRefusal(refused)) << refused;
  EXPECT_EQ(ErrorLayerOf(refused), "conv");
  EXPECT_DEATH(
      {
        isa::DmaInstructionProto dma = mesh;
        (void)builder.DmaTtus(dma);
      },
      "more loops than its unit");
}

TEST(DmaCompletionTest, ReachCountsAddressingSpansBySign) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  EXPECT_EQ(builder.WideMemoryRowLimit(), 2079);
  EXPECT_TRUE(StreamWithinLimit(WideToNarrow(2000, 79).read(), 2079));
  EXPECT_FALSE(StreamWithinLimit(WideToNarrow(2000, 80).read(), 2079));
  EXPECT_FALSE(StreamWithinLimit(WideToNarrow(10, -11).read(), 2079));
  EXPECT_TRUE(StreamWithinLimit(WideToNarrow(10, -10).read(), 2079));
  EXPECT_TRUE(StreamWithinLimit(isa::TtuConfigProto(), 0));
}

TEST(DmaCompletionTest, NarrowToWideRecordsTheReadLoopsBeforePadding) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::DmaInstructionProto dma;
  dma.set_dma_opcode(isa::DMA_OPCODE_4);
  *dma.mutable_read() = Stream({1, 2, 4});
  *dma.mutable_write() = Stream({1});
  ASSERT_TRUE(builder.DmaTtus(dma).ok());
  EXPECT_EQ(dma.narrow_wide().wide_memory_load_store_loop_id(), 3);
  EXPECT_EQ(dma.read().loops_size(), 6);
  EXPECT_EQ(dma.dma_mode(), 0);
}

TEST(DmaCompletionTest, StreamFailuresNameTheSideAndTheOpcode) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_dma_byte_string_check(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  for (bool read : {true, false}) {
    isa::DmaInstructionProto dma;
    dma.set_dma_opcode(isa::DMA_OPCODE_0);
    isa::TtuConfigProto& side =
        read ? *dma.mutable_read() : *dma.mutable_write();
    side = Stream({1});
    side.mutable_block_range()->set_last_block_value(1);
    const absl::Status status = builder.DmaTtus(dma);
    EXPECT_THAT(
        status.message(),
        ::testing::EndsWith(read ? ": read TTU for 0" : ": write TTU for 0"));
  }
}

// The streams whose unit reads a block range get one; mesh streams and
// wide-to-narrow transfers keep none.
TEST(DmaCompletionTest, StreamsGetTheBlockRangeTheirChipReads) {
  struct Case {
    const char* name;
    void (*flag)(TileArrayConfig&);
    isa::DmaOpcode opcode;
    bool read;
    bool write;
  };
  const Case cases[] = {
      {"ring producer",
       [](TileArrayConfig& t) { t.set_dma_types_1_3_kind_7(true); },
       isa::DMA_OPCODE_1, true, false},
      {"ring consumer",
       [](TileArrayConfig& t) { t.set_dma_types_1_3_kind_7(true); },
       isa::DMA_OPCODE_2, false, true},
      {"narrow to wide",
       [](TileArrayConfig& t) { t.set_byte_narrow_addressing(true); },
       isa::DMA_OPCODE_4, true, true},
      {"wide to narrow",
       [](TileArrayConfig& t) { t.set_byte_narrow_addressing(true); },
       isa::DMA_OPCODE_5, false, false},
      {"narrow to narrow",
       [](TileArrayConfig& t) { t.set_dma_type_6_flag(true); },
       isa::DMA_OPCODE_6, true, true},
      {"mesh", [](TileArrayConfig& t) { t.set_dma_byte_string_check(true); },
       isa::DMA_OPCODE_0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipConfig chip = Chip();
    c.flag(*chip.mutable_tile_config());
    const TensorOperandBuilder builder = BuilderFor(chip);
    isa::DmaInstructionProto dma;
    dma.set_dma_opcode(c.opcode);
    if (c.opcode != isa::DMA_OPCODE_2) *dma.mutable_read() = Stream({1});
    if (c.opcode != isa::DMA_OPCODE_1) *dma.mutable_write() = Stream({1});
    ASSERT_TRUE(builder.DmaTtus(dma).ok());
    EXPECT_EQ(dma.read().has_block_range(), c.read);
    EXPECT_EQ(dma.write().has_block_range(), c.write);
  }
}

TEST(DmaCompletionTest, WideFormBlocksDefaultToTheCellsOfATile) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::DmaInstructionProto dma;
  dma.set_dma_opcode(isa::DMA_OPCODE_4);
  *dma.mutable_read() = Stream({1});
  *dma.mutable_write() = Stream({1});
  dma.mutable_narrow_to_wide_wide_form();
  ASSERT_TRUE(builder.DmaTtus(dma).ok());
  const isa::DmaInstructionField15Proto& wide = dma.narrow_to_wide_wide_form();
  EXPECT_TRUE(wide.has_block_loop_mask());
  EXPECT_EQ(wide.default_block_value(), 64);
  EXPECT_EQ(wide.last_block_value(), 64);
}

// A narrow-to-narrow transfer's sync flags keep their stream side unset,
// other transfers' get 0 on the read side and 1 on the write side; its
// fill defaults to none except in index mode 1, which has no fill.
TEST(DmaCompletionTest, NarrowToNarrowKeepsItsOwnDefaults) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_dma_option_156(true);
  const TensorOperandBuilder builder = BuilderFor(chip);
  for (const isa::DmaOpcode opcode : {isa::DMA_OPCODE_6, isa::DMA_OPCODE_5}) {
    SCOPED_TRACE(opcode);
    isa::DmaInstructionProto dma;
    dma.set_dma_opcode(opcode);
    *dma.mutable_read() = Stream({1});
    *dma.mutable_write() = Stream({1});
    dma.add_read_sync_flags()->mutable_flag()->set_tile_flag(
        isa::TILE_SYNC_FLAG_3);
    dma.add_write_sync_flags()->mutable_flag()->set_tile_flag(
        isa::TILE_SYNC_FLAG_3);
    ASSERT_TRUE(builder.DmaTtus(dma).ok());
    if (opcode == isa::DMA_OPCODE_6) {
      EXPECT_FALSE(dma.read_sync_flags(0).has_stream_side());
      EXPECT_FALSE(dma.write_sync_flags(0).has_stream_side());
      EXPECT_TRUE(dma.narrow_to_narrow().has_fill());
    } else {
      EXPECT_EQ(dma.read_sync_flags(0).stream_side(), 0u);
      EXPECT_TRUE(dma.read_sync_flags(0).has_stream_side());
      EXPECT_EQ(dma.write_sync_flags(0).stream_side(), 1u);
    }
  }
  isa::DmaInstructionProto indexed;
  indexed.set_dma_opcode(isa::DMA_OPCODE_6);
  indexed.mutable_narrow_to_narrow()->set_index_mode(isa::RANGE4_1);
  ASSERT_TRUE(builder.DmaTtus(indexed).ok());
  EXPECT_FALSE(indexed.narrow_to_narrow().has_fill());
}

TEST(DmaCompletionTest, RingConsumerCompletesOnlyItsWriteStream) {
  const TensorOperandBuilder builder = BuilderFor(Chip());
  isa::DmaInstructionProto dma;
  dma.set_dma_opcode(isa::DMA_OPCODE_3);
  *dma.mutable_read() = Stream({1});
  *dma.mutable_write() = Stream({1});
  dma.add_write_sync_flags()->mutable_flag()->set_tile_flag(
      isa::TILE_SYNC_FLAG_3);
  ASSERT_TRUE(builder.DmaTtus(dma).ok());
  EXPECT_EQ(dma.read().loops_size(), 1);
  EXPECT_EQ(dma.write().loops_size(), 4);
  EXPECT_TRUE(dma.has_from_ring());
  EXPECT_EQ(dma.write_sync_flags(0).stream_side(), 1u);
}

}  // namespace
}  // namespace korvex::emit
