#include "emit/load_store_code_generator.h"

#include <vector>

#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

class LoadStoreTest : public ::testing::Test {
 protected:
  LoadStoreTest()
      : generator_(
            MakeLoadStoreCodeGenerator(isa::testing::FirstGenerationChip(),
                                       &code_.emitter, &code_.allocator)) {}

  using Emitter = const InstructionEmitter&;
  InstructionProto MoveImmediate(int32_t reg, int32_t value) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.AluImmediate15("", reg, value, i);
    });
  }
  InstructionProto AddImmediate(int32_t reg, int32_t value) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.AluOperation(1, "", reg, reg, value, i);
    });
  }
  InstructionProto StoreAt(int32_t reg, uint32_t address) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.StoreScalarDirect("", address, reg, i);
    });
  }
  InstructionProto Jump(int32_t offset) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.JumpTo("", offset, i);
    });
  }
  InstructionProto Loop(int32_t count, int32_t body) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.LoopInstruction("", count, body, i);
    });
  }

  // Legalizes, assigns the virtual registers, encodes and runs the program
  // on a scalar core with room above the immediate range.
  isa::testing::ScalarCoreInterpreter LegalizeAndRun() {
    EXPECT_TRUE(generator_->LegalizeAddresses(code_.program).ok());
    tiles::InstructionLiveness liveness(code_.program, {}, {}, {});
    code_.allocator.AssignRegisters(liveness, code_.program);
    isa::testing::ScalarCoreInterpreter core(32, 8, 16384);
    const absl::Status ran = core.Run(code_.program);
    EXPECT_TRUE(ran.ok()) << ran;
    return core;
  }

  testing::ScalarCode code_;
  std::unique_ptr<LoadStoreCodeGenerator> generator_;
};

TEST_F(LoadStoreTest, WideAddressesGoThroughATemporaryRegister) {
  EXPECT_EQ(generator_->immediate_width(), 13);
  ASSERT_TRUE(generator_->Load(3, 8191, code_.program).ok());
  ASSERT_EQ(code_.program.size(), 1u);
  EXPECT_EQ(code_.program[0].scalar_bundle().load().absolute_address(), 8191u);
  ASSERT_TRUE(generator_->Load(3, 8192, code_.program).ok());
  ASSERT_TRUE(generator_->Store(3, 4000, code_.program).ok());
  ASSERT_TRUE(generator_->Store(3, 9000, code_.program).ok());
  ASSERT_EQ(code_.program.size(), 6u);
  const isa::AluSlotProto& move = code_.program[1].scalar_bundle().alu();
  EXPECT_EQ(move.y_immediate(), 8192);
  EXPECT_EQ(code_.program[2].scalar_bundle().load().address().base_register(),
            move.destination());
  EXPECT_EQ(code_.program[3].scalar_bundle().store().absolute_address(), 4000u);
  EXPECT_EQ(code_.program[5].scalar_bundle().store().address().base_register(),
            code_.program[4].scalar_bundle().alu().destination());
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 32);
  // 8191 is beyond the embedded scalar memory: only the others encode.
  code_.program.erase(code_.program.begin());
  EXPECT_TRUE(code_.Encode().ok());
}

TEST_F(LoadStoreTest, LegalizingInsertsAMoveIntoAVirtualRegister) {
  code_.program = {MoveImmediate(1, 4), MoveImmediate(2, 5), StoreAt(1, 9000),
                   MoveImmediate(3, 6)};
  const std::vector<InstructionProto> fitting = {code_.program[0]};
  ASSERT_TRUE(generator_->LegalizeAddresses(code_.program).ok());
  ASSERT_EQ(code_.program.size(), 5u);
  EXPECT_EQ(code_.program[2].scalar_bundle().alu().y_immediate(), 9000);
  EXPECT_EQ(code_.program[2].scalar_bundle().alu().destination(), 32);
  EXPECT_EQ(code_.program[3].scalar_bundle().store().address().base_register(),
            32);
  EXPECT_EQ(code_.program[4].scalar_bundle().alu().destination(), 3);

  // Both slots: the load's move first.
  InstructionProto both = StoreAt(1, 12000);
  ASSERT_TRUE(code_.emitter.ScalarOperation1("", 2, 10000, both).ok());
  both.mutable_patch()->set_value(7);
  code_.program = {both};
  ASSERT_TRUE(generator_->LegalizeAddresses(code_.program).ok());
  ASSERT_EQ(code_.program.size(), 3u);
  EXPECT_EQ(code_.program[0].scalar_bundle().alu().y_immediate(), 10000);
  EXPECT_EQ(code_.program[0].scalar_bundle().alu().destination(), 33);
  EXPECT_EQ(code_.program[1].scalar_bundle().alu().y_immediate(), 12000);
  EXPECT_EQ(code_.program[1].scalar_bundle().alu().destination(), 34);
  EXPECT_EQ(code_.program[0].patch().value(), 7);
  EXPECT_EQ(code_.program[2].scalar_bundle().load().address().base_register(),
            33);
  EXPECT_EQ(code_.program[2].scalar_bundle().store().address().base_register(),
            34);

  // Register addresses and fitting immediates are never touched.
  code_.program = fitting;
  InstructionProto indirect;
  ASSERT_TRUE(code_.emitter.StoreScalar("", 1, 2, indirect).ok());
  code_.program.push_back(indirect);
  const std::vector<InstructionProto> before = code_.program;
  ASSERT_TRUE(generator_->LegalizeAddresses(code_.program).ok());
  ASSERT_EQ(code_.program.size(), before.size());
  EXPECT_EQ(code_.program[1].SerializeAsString(),
            before[1].SerializeAsString());
}

TEST_F(LoadStoreTest, SpansAroundTheBundleKeepTheirTargets) {
  code_.program = {
      MoveImmediate(1, 7),  // 0
      MoveImmediate(2, 0),  // 1
      Jump(2),              // 2: over 3
      MoveImmediate(1, 99),
      Loop(3, 2),          // 4: body 5, 6
      AddImmediate(2, 1),  // 5
      StoreAt(2, 9000),    // 6: wide, inside the loop
      Jump(2),             // 7: over 8
      MoveImmediate(1, 55),
      StoreAt(1, 4000),  // 9
  };
  isa::testing::ScalarCoreInterpreter core = LegalizeAndRun();
  EXPECT_EQ(code_.program[4].loop().body_length(), 3);
  EXPECT_EQ(core.memory(9000), 3u);
  EXPECT_EQ(core.memory(4000), 7u);
  EXPECT_TRUE(code_.Encode().ok());

  // A jump to the bundle lands on its move.
  code_.program = {MoveImmediate(1, 1), Jump(2), MoveImmediate(1, 2),
                   StoreAt(1, 9000)};
  isa::testing::ScalarCoreInterpreter direct = LegalizeAndRun();
  EXPECT_EQ(code_.program[1].jump().target(), 2);
  EXPECT_EQ(direct.memory(9000), 1u);
  EXPECT_TRUE(code_.Encode().ok());
}

}  // namespace
}  // namespace korvex::emit
