#include <cstdint>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "emit/testing/tensor_operation_streams.h"
#include "gtest/gtest.h"
#include "loops/nests/loop_nest.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;
using testing::TensorOperationStreams;
using testing::VerifyAndEncode;
using tiles::NestLoop;

TEST(TensorOperationTest, ACopyOperationVerifiesAndEncodes) {
  EmitterOver emitter;
  const TensorOperationStreams streams;
  TensorOperationArgs args = streams.Args();
  const SyncFlagAccess wait{
      .counter = 3,
      .kind = 1,
      .first_value = 5,
      .second_value = 1,
      .loop_attribute = tiles::kTensorOperationPositionKind};
  args.syncs = absl::MakeConstSpan(&wait, 1);
  isa::InstructionProto instruction;
  instruction.set_name("stale");
  ASSERT_TRUE(emitter->TypedTensorOperation(args, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(instruction.name(), "");
  EXPECT_EQ(op.operation().arithmetic_mode(), 0);
  EXPECT_EQ(op.z_out_block_loop_index(), 1);
  EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
  EXPECT_EQ(op.main_operation().loops_size(), 8);
  ASSERT_EQ(op.sync_flags_size(), 1);
  EXPECT_EQ(op.sync_flags(0).loop_index(), 1u);
  EXPECT_EQ(op.sync_flags(0).initial_value(), 5);
  EXPECT_TRUE(op.operation().aligned_read());
  EXPECT_TRUE(VerifyAndEncode(emitter.chip(), instruction).ok());
}

TEST(TensorOperationTest, ArithmeticModeByKindAndDataTypes) {
  struct Case {
    int32_t kind, activation;
    std::optional<int32_t> parameters;
    int32_t mode;
  };
  for (const Case& c :
       {Case{8, 0, 0, 14}, Case{8, 0, 1, 12}, Case{8, 1, 0, 12},
        Case{8, 1, 1, 0}, Case{8, 3, 0, 4}, Case{8, 0, 7, 4}, Case{2, 5, 0, 12},
        Case{2, 0, 1, 0}, Case{7, 4, std::nullopt, 4}, Case{7, 1, 0, 0},
        Case{1, 5, 5, 0}, Case{11, 2, std::nullopt, 0}}) {
    EXPECT_EQ(InstructionEmitter::ArithmeticModeFor(c.kind, c.activation,
                                                    c.parameters),
              c.mode)
        << c.kind << " " << c.activation;
  }
}

TEST(TensorOperationTest, DataTypesOfTheOperationPart) {
  EmitterOver emitter;
  struct Case {
    int32_t kind, input_type;
    bool with_parameters;
    int32_t activation_format, parameter_format;
  };
  for (const Case& c : {Case{7, 4, false, 3, 3}, Case{7, 1, false, 1, 0},
                        Case{2, 3, true, 2, 0}, Case{2, 1, true, 0, 0}}) {
    const TensorOperationStreams streams(0, c.input_type);
    TensorOperationArgs args = streams.Args(c.kind);
    if (!c.with_parameters) args.parameters = nullptr;
    isa::InstructionProto instruction;
    emitter->TypedTensorOperation(args, instruction).IgnoreError();
    const isa::TensorOperationField20Proto& od =
        instruction.tensor_operation().operation();
    EXPECT_EQ(od.activation_data_type(), c.activation_format) << c.kind;
    EXPECT_EQ(od.parameter_data_type(), c.parameter_format) << c.kind;
  }

  const TensorOperationStreams wide(0, 5);
  isa::InstructionProto instruction;
  emitter->TensorOperation(wide.Args(11), 0, instruction).IgnoreError();
  const isa::TensorOperationField20Proto& od =
      instruction.tensor_operation().operation();
  EXPECT_EQ(od.type11_data_type(), 2);
  EXPECT_FALSE(od.has_activation_data_type());
}

TEST(TensorOperationTest, RefusalsOfTheEmbeddedChip) {
  EmitterOver emitter;
  const TensorOperationStreams streams;

  TensorOperationArgs no_input = streams.Args();
  no_input.activation = nullptr;
  no_input.parameters = nullptr;
  isa::InstructionProto untouched;
  EXPECT_EQ(emitter->TensorOperation(no_input, 0, untouched).message(),
            "At least one of activation_read_loops and parameter_read_loops "
            "must be nonnull");
  EXPECT_EQ(untouched.kind_case(), isa::InstructionProto::KIND_NOT_SET);

  TensorOperationArgs no_output = streams.Args();
  no_output.output = nullptr;
  isa::InstructionProto instruction;
  EXPECT_EQ(emitter->TensorOperation(no_output, 0, instruction).message(),
            "NLU disable not supported in HW");

  TensorOperationArgs preprocessing = streams.Args();
  preprocessing.nlu_preprocessing = 1;
  preprocessing.cell_operator = 2;
  isa::InstructionProto refused;
  EXPECT_EQ(emitter->TensorOperation(preprocessing, 0, refused).message(),
            "HW does not support NLU preprocessing");
  EXPECT_EQ(refused.tensor_operation().operation().cell_operator_case(),
            isa::TensorOperationField20Proto::CELL_OPERATOR_NOT_SET);
}

TEST(TensorOperationTest, PreprocessingTwoZeroesTheSixteenBitValue) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_nlu_preprocessing_supported(true);
  EmitterOver emitter(chip);
  const TensorOperationStreams streams;
  for (int32_t preprocessing : {2, 1}) {
    TensorOperationArgs args = streams.Args();
    args.value16 = 77;
    args.nlu_preprocessing = preprocessing;
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter->TensorOperation(args, 0, instruction).ok());
    EXPECT_EQ(instruction.tensor_operation().operation().value_16bit(),
              preprocessing == 2 ? 0u : 77u);
  }
}

TEST(TensorOperationTest, NonLinearUnitAndWindowSettings) {
  isa::TensorOperationField21Proto nlu;
  NluParameters parameters;
  parameters.bias = {7};
  parameters.scale = {0.5f, 0.25f};
  parameters.activation = 2;
  parameters.rounding = 2;
  FillNluParameters(parameters, nlu);
  EXPECT_EQ(nlu.activation(), 3);
  EXPECT_EQ(nlu.bias(), 7);
  EXPECT_FALSE(nlu.per_channel_bias());
  EXPECT_TRUE(nlu.per_channel_scale());
  EXPECT_FALSE(nlu.has_scale());
  EXPECT_TRUE(nlu.flag_12() && nlu.flag_13());

  isa::TensorOperationField20Proto operation;
  ParameterWindowLoops window;
  window.loops.base = 100;
  window.loops.AddLoop(NestLoop("w", 0, 48, 16, true));
  FillParameterWindow(window, operation);
  EXPECT_TRUE(operation.parameter_window());
  EXPECT_EQ(operation.parameter_window_start(), 100u);
  EXPECT_EQ(operation.parameter_window_size(), 16u);
  EXPECT_EQ(operation.parameter_window_end(), 132u);
}

TEST(TensorOperationTest, BlockCountsOnlyWhenTheTransferIsWider) {
  isa::TensorOperationProto op;
  InstructionEmitter::SetAttribute15BlockCounts(
      isa::testing::FirstGenerationChip(), 12, 0, op);
  EXPECT_FALSE(op.has_default_attribute15_block_valid_count());

  ChipConfig wide = isa::testing::FirstGenerationChip();
  wide.mutable_tile_config()->set_narrow_transfer_bytes(16);
  wide.mutable_tile_config()->set_tensor_op_option_112(true);
  InstructionEmitter::SetAttribute15BlockCounts(wide, 24, 2, op);
  EXPECT_EQ(op.default_attribute15_block_valid_count(), 4u);
  EXPECT_EQ(op.last_attribute15_block_valid_count(), 2u);
  EXPECT_EQ(op.loop_mask_attribute15(), 4);
}

TEST(SyncFlagConfigTest, BanksOnlyOnChipsWithSeveral) {
  const SyncFlagAccess access{
      .counter = 1, .bank = 1, .kind = 1, .first_value = 3, .second_value = 2};
  EmitterOver one;
  isa::SyncFlagConfigProto plain;
  one->FillSyncFlagConfig(2, access, 0, plain);
  EXPECT_EQ(plain.flag().tile_flag(), 1);
  EXPECT_EQ(plain.loop_index(), 2u);
  EXPECT_EQ(plain.increment(), 2u);
  EXPECT_TRUE(plain.enabled());
  EXPECT_FALSE(plain.has_banked());
  EXPECT_FALSE(plain.flag().has_bank());

  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  EmitterOver two(chip);
  isa::SyncFlagConfigProto own;
  two->FillSyncFlagConfig(0, access, 1, own);
  EXPECT_TRUE(own.banked());
  EXPECT_EQ(own.flag().bank(), 0);
  isa::SyncFlagConfigProto other;
  two->FillSyncFlagConfig(0, access, 0, other);
  EXPECT_FALSE(other.banked());
  EXPECT_EQ(other.flag().bank(), 1);
  SyncFlagAccess unbanked = access;
  unbanked.counter = 3;
  isa::SyncFlagConfigProto single;
  two->FillSyncFlagConfig(0, unbanked, 0, single);
  EXPECT_FALSE(single.has_banked());
  EXPECT_EQ(single.flag().bank(), 1);
}

}  // namespace
}  // namespace korvex::emit
