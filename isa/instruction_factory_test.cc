#include "isa/instruction_factory.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/enum_names.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::EditedFormat;
using ::korvex::isa::testing::FirstGenerationFormat;

// Every default must verify and encode under the configuration it was made
// for, since the decoder learns encoded lengths from them. Tensor operation
// types 4, 7, 9 and 10 need tile option 112, which the embedded
// configuration lacks: no field values can express them there.
TEST(InstructionFactoryTest, EveryDefaultEncodesUnderTheEmbeddedConfig) {
  const std::set<int32_t> inexpressible = {4, 7, 9, 10};
  InstructionFactory factory(FirstGenerationFormat());
  for (int32_t opcode = 0; opcode < 64; ++opcode) {
    if (!OpcodeIsValid(opcode)) continue;
    SCOPED_TRACE(opcode);
    std::unique_ptr<InstructionProto> instruction = factory.Create(opcode);
    InstructionEncoder encoder(FirstGenerationFormat());
    const absl::Status status = encoder.EncodeAndPad(*instruction);
    if (inexpressible.count(opcode)) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    } else {
      EXPECT_TRUE(status.ok()) << status;
      EXPECT_EQ(encoder.bit_length() % 128, 0);
    }
  }
}

// The decoder of any chip encodes every default it handles; so every
// default of these chips passes the verifier.
TEST(InstructionFactoryTest, EveryDefaultEncodesOnChipsWithOtherFeatures) {
  struct Chip {
    std::string name;
    std::function<void(ChipConfig&)> edit;
  };
  const std::vector<Chip> chips = {
      {"virtual channels",
       [](ChipConfig& chip) {
         chip.mutable_interconnect()->set_mesh_enabled(true);
       }},
      {"two banks",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_threads_per_tile(2);
       }},
  };
  const std::set<int32_t> inexpressible = {4, 7, 9, 10};
  for (const Chip& chip : chips) {
    const auto format = EditedFormat(chip.edit);
    InstructionFactory factory(format);
    for (int32_t opcode = 0; opcode < 64; ++opcode) {
      if (!OpcodeIsValid(opcode) || inexpressible.count(opcode)) continue;
      SCOPED_TRACE(absl::StrCat(chip.name, " ", opcode));
      InstructionEncoder encoder(format);
      EXPECT_TRUE(encoder.EncodeAndPad(*factory.Create(opcode)).ok())
          << encoder.verifier().Verify(*factory.Create(opcode));
    }
  }
}

TEST(InstructionFactoryTest, DefaultsFollowTheConfiguration) {
  InstructionFactory factory(FirstGenerationFormat());
  std::unique_ptr<InstructionProto> nop = factory.Create(0);
  EXPECT_TRUE(nop->has_nop());
  EXPECT_EQ(nop->predicate().register_(), 7);
  EXPECT_FALSE(nop->predicate().polarity());

  std::unique_ptr<InstructionProto> tensor = factory.Create(6);
  ASSERT_EQ(tensor->tile_enables_size(), 16);
  EXPECT_TRUE(tensor->tile_enables(0));
  EXPECT_FALSE(tensor->tile_enables(15));
  EXPECT_TRUE(tensor->tensor_operation().nlu().has_bias());
  EXPECT_FALSE(tensor->tensor_operation().has_neighbor_exchange());
  EXPECT_FALSE(factory.Create(5)->tensor_operation().nlu().has_bias());
  EXPECT_FALSE(factory.Create(2)->tensor_operation().has_read());

  const HaltProto halt = factory.Create(33)->halt();
  EXPECT_TRUE(halt.control_bit() && halt.interrupt() && halt.program_end());
  EXPECT_EQ(halt.interrupt_code(), 0);

  // The block range of 8 loops marks loops 0 and 7.
  InstructionFactory ranged(EditedFormat([](ChipConfig& chip) {
    chip.mutable_tile_config()->set_tensor_op_option_200(true);
  }));
  const TtuConfigPart14Proto range =
      ranged.Create(1)->tensor_operation().read().block_range();
  EXPECT_EQ(range.block_loop_mask(), 0x81u);
  EXPECT_EQ(range.last_block_value(), 100);
  EXPECT_EQ(range.default_block_value(), 128);

  std::unique_ptr<InstructionProto> token_instruction = factory.Create(36);
  const GlobalSyncTokenProto& token = token_instruction->global_sync_token();
  ASSERT_EQ(token.counter_conditions_size(), 2);
  EXPECT_EQ(token.counter_conditions(0).value(), 0xBEEF);
  EXPECT_EQ(token.counter_conditions(1).value(), 0xDEAD);

  // Banked lists stay empty with one bank and hold [true, false, false]
  // with three.
  EXPECT_EQ(factory.Create(26)->sync_flag_operation().flag_bank_mask_size(), 0);
  InstructionFactory banked(EditedFormat([](ChipConfig& chip) {
    chip.mutable_tile_config()->set_threads_per_tile(3);
  }));
  std::unique_ptr<InstructionProto> fence = banked.Create(26);
  EXPECT_THAT(fence->sync_flag_operation().flag_bank_mask(),
              ::testing::ElementsAre(true, false, false));
}

TEST(InstructionFactoryDeathTest, UnknownOpcodeEndsTheProcess) {
  InstructionFactory factory(FirstGenerationFormat());
  EXPECT_EXIT(factory.Create(13), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
