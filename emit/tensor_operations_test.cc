/*
 * Checks how tensor operations are built, from single helper functions up to a verified and
 * encoded instruction. Most cases take a ready set of streams, change one or two inputs, run the
 * emitter and read back the resulting proto fields. Chip settings start from the first-generation
 * configuration, and a case that needs another feature switches it on in its own copy. Cases that
 * look at fields written early ignore the returned status, while the refusal cases compare the
 * exact error text. The last case covers sync flag banks rather than whole operations.
 */
#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "emit/testing/tensor_operation_streams.h"
#include "gtest/gtest.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/loop_nest.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;
using testing::TensorOperationStreams;
using testing::VerifyAndEncode;
using tiles::NestLoop;

// Takes the typed path from start to finish, so the arithmetic mode is derived from the nests'
// types instead of being passed in.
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
  // A leftover name shows that the emitter resets it.
  instruction.set_name("stale");
  ASSERT_TRUE(emitter->TypedTensorOperation(args, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(instruction.name(), "");
  EXPECT_EQ(op.operation().arithmetic_mode(), 0);
  EXPECT_EQ(op.z_out_block_loop_index(), 1);
  EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
  // Read after completion, so this is the loop count of the finished stream rather than of the
  // nest passed in.
  EXPECT_EQ(op.main_operation().loops_size(), 8);
  ASSERT_EQ(op.sync_flags_size(), 1);
  EXPECT_EQ(op.sync_flags(0).loop_index(), 1u);
  EXPECT_EQ(op.sync_flags(0).initial_value(), 5);
  // Holds because the default operation is of type 1 with mode 0 and its read and parameter
  // streams meet the conditions in Operands.
  EXPECT_TRUE(op.operation().aligned_read());
  EXPECT_TRUE(VerifyAndEncode(emitter.chip(), instruction).ok());
}

// Fields the operation takes from its streams: the z-out block counts and
// the attribute-14 loops of the main walk, the read's z alignment, the
// output's data type and the partial sums' output flag and mode.
TEST(TensorOperationTest, FieldsTakenFromTheStreams) {
  EmitterOver emitter;
  TensorOperationStreams streams;
  // The two numbers come back as the default and the last block count, in that order.
  streams.main.SetAttribute17(4, 3);
  // Loop 0 is bit 0 of the mask, hence the expected value 1.
  streams.main.MarkPosition(0, tiles::kTensorOperationMaskKind);
  streams.input.z_alignment = 1;
  streams.output.element_kind = 3;
  // False and 2 differ from the defaults in Operands, true and 1, so the expectations fail if the
  // stream's values are lost.
  streams.sums.output_flag = false;
  streams.sums.output_mode = 2;
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->TensorOperation(streams.Args(), 0, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(op.default_z_out_block_valid_count(), 4);
  EXPECT_EQ(op.last_z_out_block_valid_count(), 3);
  EXPECT_EQ(op.loop_mask_attribute14(), 1);
  EXPECT_EQ(op.operation().z_alignment_scaled(), 1);
  EXPECT_EQ(op.nlu().output_data_type(), 3);
  EXPECT_FALSE(op.operation().output_flag());
  EXPECT_EQ(op.operation().output_mode(), 2);
}

// Calls the static function directly, with no chip or streams. The table holds combinations that
// have a mode; the fatal ones are left out.
TEST(TensorOperationTest, ArithmeticModeByKindAndDataTypes) {
  struct Case {
    int32_t kind, activation;
    std::optional<int32_t> parameters;
    int32_t mode;
  };
  // The kind 8 rows walk the pair table, including 3 with 0 and 0 with 7, which both give 4. The
  // row 2, 5, 0 shows that kind 2 ignores the activation type: 5 alone would be fatal, but
  // parameter type 0 gives 12. The row 7, 1, 0 shows the reverse for kind 7, where the activation
  // decides.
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
  // Kind 7 runs without parameters: type 4 keeps format 3 on both sides, while type 1 drops to 0
  // for the parameters. Kind 2 stores type 3 as format 2 and type 1 as format 0.
  for (const Case& c : {Case{7, 4, false, 3, 3}, Case{7, 1, false, 1, 0},
                        Case{2, 3, true, 2, 0}, Case{2, 1, true, 0, 0}}) {
    const TensorOperationStreams streams(0, c.input_type);
    TensorOperationArgs args = streams.Args(c.kind);
    if (!c.with_parameters) args.parameters = nullptr;
    isa::InstructionProto instruction;
    // The data types are written before the streams are built, so a later refusal does not disturb
    // what is checked here.
    emitter->TypedTensorOperation(args, instruction).IgnoreError();
    const isa::TensorOperationField20Proto& od =
        instruction.tensor_operation().operation();
    EXPECT_EQ(od.activation_data_type(), c.activation_format) << c.kind;
    EXPECT_EQ(od.parameter_data_type(), c.parameter_format) << c.kind;
  }

  // Type 5 is one of the two types kind 11 accepts and is stored as 2. The other member of the
  // oneof must then be unset.
  const TensorOperationStreams wide(0, 5);
  isa::InstructionProto instruction;
  emitter->TensorOperation(wide.Args(11), 0, instruction).IgnoreError();
  const isa::TensorOperationField20Proto& od =
      instruction.tensor_operation().operation();
  EXPECT_EQ(od.type11_data_type(), 2);
  EXPECT_FALSE(od.has_activation_data_type());
}

// Each refusal gets a fresh instruction, because a failed call can leave fields behind.
TEST(TensorOperationTest, RefusalsOfTheEmbeddedChip) {
  EmitterOver emitter;
  const TensorOperationStreams streams;

  TensorOperationArgs no_input = streams.Args();
  // Both nests must be missing, as either one alone passes this check.
  no_input.activation = nullptr;
  no_input.parameters = nullptr;
  isa::InstructionProto untouched;
  EXPECT_EQ(emitter->TensorOperation(no_input, 0, untouched).message(),
            "At least one of activation_read_loops and parameter_read_loops "
            "must be nonnull");
  // No kind is selected, which shows that the check runs before the instruction is touched.
  EXPECT_EQ(untouched.kind_case(), isa::InstructionProto::KIND_NOT_SET);

  TensorOperationArgs no_output = streams.Args();
  // Without an output the non-linear unit would have to be disabled, which this chip cannot do.
  no_output.output = nullptr;
  isa::InstructionProto instruction;
  EXPECT_EQ(emitter->TensorOperation(no_output, 0, instruction).message(),
            "NLU disable not supported in HW");

  TensorOperationArgs preprocessing = streams.Args();
  preprocessing.nlu_preprocessing = 1;
  // The chip has none of the options that use a cell operator, so this value is dropped without an
  // error and the call goes on to the preprocessing check.
  preprocessing.cell_operator = 2;
  isa::InstructionProto refused;
  EXPECT_EQ(emitter->TensorOperation(preprocessing, 0, refused).message(),
            "HW does not support NLU preprocessing");
  EXPECT_EQ(refused.tensor_operation().operation().cell_operator_case(),
            isa::TensorOperationField20Proto::CELL_OPERATOR_NOT_SET);
}

// Runs the same arguments with preprocessing 2 and 1; 77 survives in the second run, so the zero
// comes from the mode and not from the chip setting.
TEST(TensorOperationTest, PreprocessingTwoZeroesTheSixteenBitValue) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Without this setting the emitter refuses any preprocessing before the instruction is complete.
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

// Calls the two fill functions on bare messages, so nothing here has been through Operands and
// unset fields stay visible as unset.
TEST(TensorOperationTest, NonLinearUnitAndWindowSettings) {
  isa::TensorOperationField21Proto nlu;
  NluParameters parameters;
  // One bias is stored as a value, while two scales switch on per-channel mode and leave the scale
  // field unset.
  parameters.bias = {7};
  parameters.scale = {0.5f, 0.25f};
  parameters.activation = 2;
  parameters.rounding = 2;
  FillNluParameters(parameters, nlu);
  // Activation 2 is stored as 3 because 0 is kept for none.
  EXPECT_EQ(nlu.activation(), 3);
  EXPECT_EQ(nlu.bias(), 7);
  EXPECT_FALSE(nlu.per_channel_bias());
  EXPECT_TRUE(nlu.per_channel_scale());
  EXPECT_FALSE(nlu.has_scale());
  EXPECT_TRUE(nlu.flag_12() && nlu.flag_13());

  isa::TensorOperationField20Proto operation;
  ParameterWindowLoops window;
  window.loops.base = 100;
  // The loop ends at 48 in steps of 16, so the window runs from 100 to 100 + 48 - 16 = 132.
  window.loops.AddLoop(NestLoop("w", 0, 48, 16, true));
  FillParameterWindow(window, operation);
  EXPECT_TRUE(operation.parameter_window());
  EXPECT_EQ(operation.parameter_window_start(), 100u);
  EXPECT_EQ(operation.parameter_window_size(), 16u);
  EXPECT_EQ(operation.parameter_window_end(), 132u);
  // An explicit size ends the window that far past its start.
  window.explicit_size = 40;
  // Fills the same message again with the loop still present: the explicit size wins, and the end
  // becomes 100 + 40 = 140.
  FillParameterWindow(window, operation);
  EXPECT_EQ(operation.parameter_window_size(), 40u);
  EXPECT_EQ(operation.parameter_window_end(), 140u);

  // A scale mode carries its one scale, applied per channel.
  NluParameters moded;
  moded.scale_mode = 1;
  moded.second_scale = {0.75f};
  isa::TensorOperationField21Proto scaled;
  FillNluParameters(moded, scaled);
  EXPECT_EQ(scaled.mode_16(), 1);
  EXPECT_TRUE(scaled.per_channel_scale());
  EXPECT_EQ(scaled.scale(), 0.75f);
  // The three roundings.
  struct Rounding {
    int32_t option;
    bool flag_12, flag_13;
  };
  // Option 0 does not write flag_13, so the expected false is the value an unset field reads as.
  for (const Rounding& r : {Rounding{0, false, false}, Rounding{1, true, false},
                            Rounding{2, true, true}}) {
    NluParameters rounded;
    rounded.rounding = r.option;
    isa::TensorOperationField21Proto part;
    FillNluParameters(rounded, part);
    EXPECT_EQ(part.flag_12(), r.flag_12) << r.option;
    EXPECT_EQ(part.flag_13(), r.flag_13) << r.option;
  }
}

// The operation and output-stage parts a layer gives: the input's zero
// point as the 16-bit value and the layer's own parameter type beside a
// 16-bit activation.
TEST(TensorOperationTest, PartsOfALayer) {
  EmitterOver emitter;
  model::LayerProto input = tiles::testing::InputLayer("in", 4, 4, 8, 1);
  // A zero point other than 0 can be told apart from an unset field.
  input.mutable_output_type()->mutable_quantization(0)->set_zero_point(9);
  const std::unique_ptr<LayerGraph> graph = tiles::testing::BuildGraph(
      {input, tiles::testing::ConvolutionLayer("conv", "in", 8)});
  Layer& layer = graph->LayerByName("conv");
  layer.EnsureEvaluator();
  // Confirms that the value set on the input layer reached the convolution, before the emitter is
  // asked to use it.
  ASSERT_EQ(layer.input_quantization()[0].zero_point, 9);
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->TensorOperationParts(layer, 1, 0, instruction).ok());
  const isa::TensorOperationProto& op = instruction.tensor_operation();
  EXPECT_EQ(op.operation().activation_data_type(), 1);
  // The activation type passed in is 1, so a 0 here comes from the layer's own parameters and not
  // from the fallback to the activation type.
  EXPECT_EQ(op.operation().parameter_data_type(), 0);
  EXPECT_EQ(op.operation().value_16bit(), 9u);
  EXPECT_EQ(op.nlu().output_data_type(), 0);
}

// The first call must leave the message empty, because the second one writes to the same message.
TEST(TensorOperationTest, BlockCountsOnlyWhenTheTransferIsWider) {
  isa::TensorOperationProto op;
  InstructionEmitter::SetAttribute15BlockCounts(
      isa::testing::FirstGenerationChip(), 12, 0, op);
  EXPECT_FALSE(op.has_default_attribute15_block_valid_count());

  ChipConfig wide = isa::testing::FirstGenerationChip();
  // With 4-byte rows a 16-byte transfer holds 4 rows. A length of 24 is 6 rows, which leaves 2 for
  // the last block, and loop 2 is mask 1 << 2 = 4.
  wide.mutable_tile_config()->set_narrow_transfer_bytes(16);
  wide.mutable_tile_config()->set_tensor_op_option_112(true);
  InstructionEmitter::SetAttribute15BlockCounts(wide, 24, 2, op);
  EXPECT_EQ(op.default_attribute15_block_valid_count(), 4u);
  EXPECT_EQ(op.last_attribute15_block_valid_count(), 2u);
  EXPECT_EQ(op.loop_mask_attribute15(), 4);
}

// Uses one access on bank 1 throughout and varies the chip, the bank index passed in and the
// counter.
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
  // With a single thread per tile neither bank field may be present, even though the access names
  // bank 1.
  EXPECT_FALSE(plain.has_banked());
  EXPECT_FALSE(plain.flag().has_bank());

  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  EmitterOver two(chip);
  isa::SyncFlagConfigProto own;
  // The bank index equals the access's bank here: the flag is marked as banked and its bank reads
  // 0.
  two->FillSyncFlagConfig(0, access, 1, own);
  EXPECT_TRUE(own.banked());
  EXPECT_EQ(own.flag().bank(), 0);
  isa::SyncFlagConfigProto other;
  // With bank index 0 the banks differ, so the banked field is false and the flag names bank 1.
  two->FillSyncFlagConfig(0, access, 0, other);
  EXPECT_FALSE(other.banked());
  EXPECT_EQ(other.flag().bank(), 1);
  SyncFlagAccess unbanked = access;
  // Counter 3 gets no banked field at all, unlike the explicit false above, yet its flag still
  // names bank 1.
  unbanked.counter = 3;
  isa::SyncFlagConfigProto single;
  two->FillSyncFlagConfig(0, unbanked, 0, single);
  EXPECT_FALSE(single.has_banked());
  EXPECT_EQ(single.flag().bank(), 1);
}

}  // namespace
}  // namespace korvex::emit
