#include "emit/register_allocator.h"

#include <vector>

#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ExitedWithCode;

const isa::AluSlotProto& AluOf(const InstructionProto& instruction) {
  return instruction.scalar_bundle().alu();
}

class RegisterAllocatorTest : public ::testing::Test {
 protected:
  using Emitter = const InstructionEmitter&;
  InstructionProto Add(int32_t dest, int32_t x, int32_t y) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.AluRegisterOperation(1, "", dest, x, y, i);
    });
  }
  InstructionProto Move(int32_t dest, int32_t value) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.AluImmediate15("", dest, value, i);
    });
  }
  // Predicate `dest` := x < y (an ALU comparison writes a predicate).
  InstructionProto Less(int32_t dest, int32_t x, int32_t y) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      return e.AluRegisterOperation(9, "", dest, x, y, i);
    });
  }
  // A move that runs when predicate `predicate` is set.
  InstructionProto MoveIf(int32_t predicate, int32_t dest, int32_t value) {
    return code_.Built([&](Emitter e, InstructionProto& i) {
      absl::Status status = e.AluImmediate15("", dest, value, i);
      if (!status.ok()) return status;
      return e.SetPredicate(predicate, false, i);
    });
  }
  void Assign(std::vector<InstructionProto>& program) {
    tiles::InstructionLiveness liveness(program, {}, {}, {});
    code_.allocator.AssignRegisters(liveness, program);
  }

  testing::ScalarCode code_;
  RegisterAllocator& allocator_ = code_.allocator;
};

TEST_F(RegisterAllocatorTest, HandsOutLowestFreeRegisters) {
  RegisterAllocator& allocator = allocator_;
  EXPECT_EQ(allocator.next_virtual_scalar(), 32);
  for (int32_t expected = 0; expected < 6; ++expected) {
    EXPECT_EQ(allocator.AllocateScalar(), expected);
  }
  EXPECT_EQ(allocator.AllocatePredicate(), 0);
  EXPECT_EQ(allocator.AllocatePredicate(), 1);
  allocator.FreeScalar(5);
  allocator.FreeScalar(2);
  EXPECT_EQ(allocator.AllocateScalar(), 2);
  EXPECT_EQ(allocator.FreeScalarCount(), 27);
  EXPECT_EQ(allocator.FreePredicateCount(), 6);
  EXPECT_EXIT(allocator.FreeScalar(5), ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 28; ++i) allocator.AllocateScalar();
      },
      ExitedWithCode(1), "");
}

TEST_F(RegisterAllocatorTest, PhysicalOnlyListIsLeftAlone) {
  RegisterAllocator& allocator = allocator_;
  std::vector<InstructionProto> program = {Add(3, 4, 5), Add(6, 3, 3)};
  const std::vector<InstructionProto> before = program;
  Assign(program);
  for (size_t i = 0; i < program.size(); ++i) {
    EXPECT_EQ(program[i].SerializeAsString(), before[i].SerializeAsString());
  }
  EXPECT_EQ(allocator.FreeScalarCount(), 32);
}

TEST_F(RegisterAllocatorTest, VirtualValuesShareRegistersOnceDead) {
  RegisterAllocator& allocator = allocator_;
  // Register 0 is free but named directly: it stays away from virtual
  // numbers. Register 1 is held by a caller.
  ASSERT_EQ(allocator.AllocateScalar(), 0);
  const int32_t held = allocator.AllocateScalar();
  allocator.FreeScalar(0);
  std::vector<InstructionProto> program = {
      Add(32, 0, 0),    // v32 = r0 + r0
      Add(4, 4, 4),     //
      Add(5, 32, 32),   // v32 still live
      Add(33, 32, 32),  // last read of v32; v33 may take its register
      Add(6, 33, 33),
  };
  Assign(program);
  EXPECT_EQ(AluOf(program[0]).destination(), 2);
  EXPECT_EQ(AluOf(program[2]).x_register(), 2);
  EXPECT_EQ(AluOf(program[3]).x_register(), 2);
  EXPECT_EQ(AluOf(program[3]).destination(), 2);
  EXPECT_EQ(AluOf(program[4]).y_register(), 2);
  EXPECT_EQ(AluOf(program[0]).x_register(), 0);
  // Everything the pass took is back, register 0 included; the caller's
  // register stays held.
  EXPECT_EQ(allocator.FreeScalarCount(), 31);
  EXPECT_EQ(allocator.AllocateScalar(), 0);
  allocator.FreeScalar(0);
  allocator.FreeScalar(held);
}

// A physical register written directly, while free, is kept from virtual
// numbers for the whole list.
TEST_F(RegisterAllocatorTest, PhysicalDestinationsAreKeptFromVirtuals) {
  std::vector<InstructionProto> program = {Move(32, 1), Move(0, 9),
                                           Add(5, 32, 32)};
  Assign(program);
  EXPECT_EQ(AluOf(program[0]).destination(), 1);
  EXPECT_EQ(AluOf(program[2]).x_register(), 1);
  EXPECT_EQ(AluOf(program[1]).destination(), 0);
  EXPECT_EQ(allocator_.FreeScalarCount(), 32);
}

// Predicates: a physical predicate read directly is kept from virtual
// ones, and a virtual predicate keeps its register while it is read again
// later, by its own liveness.
TEST_F(RegisterAllocatorTest, PredicatesFollowTheirOwnLiveness) {
  std::vector<InstructionProto> program = {
      Less(8, 4, 5),    // v8
      MoveIf(0, 6, 1),  // reads predicate 0 directly
      MoveIf(8, 7, 2),  // v8 read, still live
      Less(9, 4, 5),    // v9 must not take v8's register
      MoveIf(8, 7, 3),  // last read of v8
      MoveIf(9, 7, 4),  // last read of v9
  };
  Assign(program);
  const int32_t v8 = AluOf(program[0]).destination();
  EXPECT_EQ(v8, 1);
  EXPECT_EQ(program[2].predicate().register_(), v8);
  EXPECT_EQ(program[4].predicate().register_(), v8);
  EXPECT_EQ(program[1].predicate().register_(), 0);
  const int32_t v9 = AluOf(program[3]).destination();
  EXPECT_EQ(v9, 2);
  EXPECT_EQ(program[5].predicate().register_(), v9);
  EXPECT_EQ(allocator_.FreePredicateCount(), 8);
}

TEST_F(RegisterAllocatorTest, RewrittenVirtualReleasesItsEarlierRegister) {
  RegisterAllocator& allocator = allocator_;
  std::vector<InstructionProto> program = {Move(32, 5), Move(32, 6),
                                           Move(33, 7), Add(7, 32, 33)};
  Assign(program);
  EXPECT_EQ(AluOf(program[0]).destination(), 0);
  EXPECT_EQ(AluOf(program[1]).destination(), 1);
  EXPECT_EQ(AluOf(program[2]).destination(), 0);
  EXPECT_EQ(AluOf(program[3]).x_register(), 1);
  EXPECT_EQ(AluOf(program[3]).y_register(), 0);
  EXPECT_EQ(allocator.FreeScalarCount(), 32);
}

TEST_F(RegisterAllocatorTest, ReadOfUnwrittenVirtualIsFatal) {
  std::vector<InstructionProto> program = {Add(3, 40, 40)};
  EXPECT_EXIT(Assign(program), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
