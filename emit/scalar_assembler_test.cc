/*
 * Checks ScalarAssembler by writing short programs through a shared ScalarCode fixture, then
 * looking at the returned status, the appended instructions, and the register values after an
 * interpreter has run the program. Fatal paths go through EXPECT_EXIT, which runs its statement in
 * a child process, so the parent's allocator and program stay unchanged. Call order matters inside
 * a test, because names, labels and loops stay recorded in the assembler from one call to the
 * next.
 */
#include "emit/scalar_assembler.h"

#include <functional>
#include <string>

#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using ::testing::ExitedWithCode;

// GoogleTest builds a new fixture for each test, so register counts and program positions start
// afresh. The member code_ outlives the assemblers local to a test body, whose destructors still
// use its allocator.
class ScalarAssemblerTest : public ::testing::Test {
 protected:
  testing::ScalarCode code_;
};

TEST_F(ScalarAssemblerTest, StatusTexts) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  a.AllocateNamedRegister("x");
  a.AllocateNamedRegister("y");
  a.AllocateNamedPredicate("p");
  ASSERT_TRUE(a.MoveImmediate("y", 3).ok());
  struct Case {
    std::function<absl::Status()> run;
    absl::StatusCode code;
    std::string message;
  };
  // The cases share one assembler and run in order. EndLoop finds no open loop because the
  // BeginLoop before it was refused, 4 not being below 4. The last case needs the label placed by
  // the case before it: jumping to a label already placed would go backward.
  const Case cases[] = {
      {[&] { return a.Move("x", "missing"); }, absl::StatusCode::kNotFound,
       "Register named missing is not allocated."},
      {[&] { return a.Add("y", "y", "x"); }, absl::StatusCode::kUnknown,
       "Register named x has undefined value."},
      {[&] { return a.JumpIf("y", 2); }, absl::StatusCode::kInvalidArgument,
       "Register named y is not a predicate."},
      {[&] { return a.BeginLoop("l", "x", 4, 4, 1); },
       absl::StatusCode::kInvalidArgument,
       "Loop startd 4 must be smaller than end 4, loop name: l"},
      {[&] { return a.EndLoop("l"); }, absl::StatusCode::kNotFound,
       "Loop name l not on top of loop_block_stack_."},
      {[&] {
         // Only the second placement is under test. Should the first one fail, the OK returned
         // instead makes the code comparison below fail.
         return a.PlaceLabel("done").ok() ? a.PlaceLabel("done")
                                          : absl::OkStatus();
       },
       absl::StatusCode::kInternal, "Compiler internal error."},
      {[&] { return a.JumpToLabel("done"); }, absl::StatusCode::kInternal,
       "Compiler internal error."},
  };
  for (const Case& c : cases) {
    // A refused call must leave the program length alone. The label case also shows that a
    // successful PlaceLabel appends nothing.
    const size_t before = code_.program.size();
    const absl::Status status = c.run();
    EXPECT_EQ(status.code(), c.code) << c.message;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(code_.program.size(), before) << c.message;
  }
  // Closing a loop does not release its name, so the second BeginLoop is refused although no loop
  // is open any more.
  ASSERT_TRUE(a.BeginLoop("once", "x", 0, 1, 1).ok());
  ASSERT_TRUE(a.EndLoop("once").ok());
  const absl::Status reused = a.BeginLoop("once", "x", 0, 1, 1);
  EXPECT_EQ(reused.code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(reused.message(), "Loop name once already exsited, please rename.");
  EXPECT_TRUE(code_.Encode().ok());
}

TEST_F(ScalarAssemblerTest, DefinitionsFollowWritesBindingsAndFrees) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  // Taken while the assembler's scope is open, so it has to go back to the allocator before the
  // assembler is destroyed; otherwise closing the scope is fatal.
  const int32_t held = code_.allocator.AllocateScalar();
  a.BindRegister("bound", held);
  a.AllocateNamedRegister("x");
  // The source was never written through the assembler; BindRegister alone makes it readable.
  EXPECT_TRUE(a.Move("x", "bound").ok());
  a.FreeNamedRegister("x");
  a.AllocateNamedRegister("x");
  // A write belongs to one binding of the name. Freeing x drops it, whichever register the second
  // allocation returns.
  EXPECT_EQ(a.CheckDefined("x").code(), absl::StatusCode::kUnknown);
  a.Unbind("bound");
  code_.allocator.FreeScalar(held);
}

TEST_F(ScalarAssemblerTest, LabelsPatchForwardJumps) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  a.AllocateNamedRegister("x");
  a.AllocateNamedPredicate("p");
  ASSERT_TRUE(a.MoveImmediate("x", 0).ok());
  ASSERT_TRUE(a.EqualImmediate("p", "x", 0).ok());
  ASSERT_TRUE(a.JumpIfToLabel("p", "end").ok());  // 2
  ASSERT_TRUE(a.MoveImmediate("x", 5).ok());
  ASSERT_TRUE(a.JumpToLabel("end").ok());  // 4, directly before the label
  ASSERT_TRUE(a.PlaceLabel("end").ok());
  // The label stands at position 5, so the jump at 2 gets 5 - 2 = 3 and the one at 4 gets 5 - 4 =
  // 1.
  EXPECT_EQ(code_.program[2].jump().target(), 3);
  EXPECT_EQ(code_.program[4].jump().target(), 1);
  EXPECT_TRUE(code_.Encode().ok());
  isa::testing::ScalarCoreInterpreter core;
  ASSERT_TRUE(core.Run(code_.program).ok());
  // x is 0, so p is set and the first jump skips the write of 5.
  EXPECT_EQ(core.scalar(a.Register("x")), 0u);
}

TEST_F(ScalarAssemblerTest, LoopsJumpBackToTheirBody) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  a.AllocateNamedRegister("i");
  a.AllocateNamedRegister("sum");
  ASSERT_TRUE(a.MoveImmediate("sum", 0).ok());
  // The counter reaches the end exactly: the end itself is not run.
  ASSERT_TRUE(a.BeginLoop("outer", "i", 3, 11, 2).ok());  // counter at 1
  ASSERT_TRUE(a.Add("sum", "sum", "i").ok());             // body at 2
  // Fails without closing anything: the loop on top is still "outer", and the size check below
  // shows nothing was appended.
  EXPECT_EQ(a.EndLoop("inner").code(), absl::StatusCode::kNotFound);
  ASSERT_TRUE(a.EndLoop("outer").ok());
  // The closing jump, at body + 3, goes back 3.
  ASSERT_EQ(code_.program.size(), 6u);
  // EndLoop appends the step at 3, the comparison at 4 and the jump at 5; the body starts at 2,
  // and 2 - 5 = -3.
  EXPECT_EQ(code_.program[5].jump().target(), -3);
  EXPECT_TRUE(code_.Encode().ok());
  isa::testing::ScalarCoreInterpreter core;
  ASSERT_TRUE(core.Run(code_.program).ok());
  EXPECT_EQ(core.scalar(a.Register("sum")), 3u + 5 + 7 + 9);
}

TEST_F(ScalarAssemblerTest, PredicatedInstructionsActOnTheirPolarity) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  a.AllocateNamedRegister("x");
  a.AllocateNamedPredicate("p");
  ASSERT_TRUE(a.MoveImmediate("x", 1).ok());
  ASSERT_TRUE(a.LessThanImmediate("p", "x", 0).ok());  // clear
  ASSERT_TRUE(a.AddImmediate("x", "x", 10).ok());
  // p is clear because 1 is not below 0, so this addition is skipped and x stays 1.
  a.PredicateLastInstruction("p", true);
  ASSERT_TRUE(a.AddImmediate("x", "x", 100).ok());
  // Polarity false acts on a clear predicate, which gives 1 + 100 = 101.
  a.PredicateLastInstruction("p", false);
  EXPECT_EXIT(a.PredicateLastInstruction("p", true), ExitedWithCode(1), "");
  isa::testing::ScalarCoreInterpreter core;
  ASSERT_TRUE(core.Run(code_.program).ok());
  EXPECT_EQ(core.scalar(a.Register("x")), 101u);
  EXPECT_TRUE(code_.Encode().ok());
}

TEST_F(ScalarAssemblerTest, ClosingAScopeOfNamedRegisters) {
  ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
  for (const char* name : {"input1", "row_address", "mask"}) {
    a.AllocateNamedRegister(name);
  }
  a.AllocateNamedPredicate("p");
  // A name bound only as a predicate is found.
  EXPECT_TRUE(a.Find("p"));
  EXPECT_FALSE(a.Find("q"));
  // Three of the 32 scalar registers are bound; the predicate comes from a separate pool of 8.
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 29);
  a.CheckNamedRegistersFreed();
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 32);
  EXPECT_EQ(code_.allocator.FreePredicateCount(), 8);
  EXPECT_FALSE(a.Find("input1"));
  // A second explicit close is fatal, while the destructor skips a scope that is closed already.
  EXPECT_EXIT(a.CheckNamedRegistersFreed(), ExitedWithCode(1), "");
}

TEST_F(ScalarAssemblerTest, EndOfLifeChecks) {
  // Names still bound are released.
  {
    ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
    a.AllocateNamedRegister("x");
    a.AllocateNamedPredicate("p");
  }
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 32);
  EXPECT_EQ(code_.allocator.FreePredicateCount(), 8);
  // The register is taken directly from the allocator, so no name covers it and the destructor
  // cannot release it.
  auto leak = [&] {
    ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
    code_.allocator.AllocateScalar();
  };
  EXPECT_EXIT(leak(), ExitedWithCode(1), "");
  auto open_loop = [&] {
    ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
    a.AllocateNamedRegister("i");
    (void)a.BeginLoop("l", "i", 0, 2, 1);
  };
  EXPECT_EXIT(open_loop(), ExitedWithCode(1), "");
  auto waiting_jump = [&] {
    ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
    (void)a.JumpToLabel("never");
  };
  EXPECT_EXIT(waiting_jump(), ExitedWithCode(1), "");
  // Scalars and predicates share one set of names, so the second binding is fatal even though its
  // kind differs.
  auto bound_twice = [&] {
    ScalarAssembler a(&code_.emitter, &code_.allocator, &code_.program);
    a.AllocateNamedRegister("x");
    a.AllocateNamedPredicate("x");
  };
  EXPECT_EXIT(bound_twice(), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
