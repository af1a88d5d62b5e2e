#include "codegen/model/jump_resolution.h"

#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Programs of the given sizes: instruction j of program p is a NOP-like
// ALU move named "p<p>.<j>", or a jump when named in `jumps` (by program
// and position).
struct Jump {
  int32_t program;
  int32_t position;
  std::string name;
};

void Fill(ContextFixture& f, const std::vector<int32_t>& sizes,
          const std::vector<Jump>& jumps) {
  const emit::InstructionEmitter& emitter = f->instruction_emitter();
  for (size_t p = 0; p < sizes.size(); ++p) {
    Program& program = f->programs().emplace_back();
    for (int32_t j = 0; j < sizes[p]; ++j) {
      isa::InstructionProto& instruction = program.emplace_back();
      std::string name = "p" + std::to_string(p) + "." + std::to_string(j);
      for (const Jump& jump : jumps) {
        if (jump.program == static_cast<int32_t>(p) && jump.position == j) {
          name = jump.name;
          ASSERT_TRUE(
              emitter.JumpInstruction(name, 0, 0, false, instruction).ok());
        }
      }
      if (!instruction.has_jump()) {
        ASSERT_TRUE(emitter.AluImmediate15(name, 1, 0, instruction).ok());
      }
    }
  }
}

int32_t TargetOf(ContextFixture& f, const std::string& name) {
  for (const Program& program : f.context().programs()) {
    for (const isa::InstructionProto& instruction : program) {
      if (instruction.name() == name) return instruction.jump().target();
    }
  }
  ADD_FAILURE() << name << " not found";
  return 0;
}

TEST(JumpResolutionTest, OffsetsCountInstructionsOverAllPrograms) {
  ContextFixture f;
  // Programs of 3, 0, 2 and 2 instructions; a back edge at 3.1 to program
  // 0, a forward jump at 0.1 to the empty program 1 (lands on program 2).
  Fill(f, {3, 0, 2, 2}, {{3, 1, "loop::back_edge"}, {0, 1, "br::jmp"}});
  f->labels()["loop::back_edge"] = 0;
  f->labels()["br::jmp"] = 1;
  ASSERT_TRUE(ResolveJumpTargets(f.context()).ok());
  // Global numbers: program 0 at 0, program 2 at 3, program 3 at 5; the
  // back edge is number 6, the forward jump number 1.
  EXPECT_EQ(TargetOf(f, "loop::back_edge"), -6);
  EXPECT_EQ(TargetOf(f, "br::jmp"), 2);
  EXPECT_TRUE(f->programs()[0][1].jump().has_target());
  // Label jumps add no merge range.
  EXPECT_THAT(f->loop_program_edges(), IsEmpty());
}

TEST(JumpResolutionTest, ALabelWithNoLaterInstructionIsAnInternalError) {
  ContextFixture f;
  Fill(f, {2, 0, 0}, {{0, 1, "x::jmp"}});
  f->labels()["x::jmp"] = 1;
  EXPECT_EQ(ResolveJumpTargets(f.context()), CompilerInternalError());
}

TEST(JumpResolutionTest, NoLabelsLeavesEveryJumpAsItIs) {
  ContextFixture f;
  Fill(f, {2}, {{0, 0, "x::jmp"}});
  ASSERT_TRUE(ResolveJumpTargets(f.context()).ok());
  EXPECT_EQ(TargetOf(f, "x::jmp"), 0);
}

TEST(JumpResolutionTest, MergingKeepsOrderAndClearsTheTables) {
  ContextFixture f;
  Fill(f, {1, 1, 1, 1, 1, 1}, {});
  // Ranges [1, 3] and [2, 4] overlap: programs 1 to 4 become one.
  f->loop_program_edges()[3].insert(1);
  f->loop_program_edges()[2].insert(4);
  f->labels()["a"] = 1;
  f->open_loop() = 2;
  MergeJumpRangePrograms(f.context());
  std::vector<std::vector<std::string>> names;
  for (const Program& program : f->programs()) {
    std::vector<std::string>& group = names.emplace_back();
    for (const auto& instruction : program) group.push_back(instruction.name());
  }
  EXPECT_THAT(names, ElementsAre(ElementsAre("p0.0"),
                                 ElementsAre("p1.0", "p2.0", "p3.0", "p4.0"),
                                 ElementsAre("p5.0")));
  EXPECT_THAT(f->labels(), IsEmpty());
  EXPECT_THAT(f->loop_program_edges(), IsEmpty());
  EXPECT_EQ(f->open_loop(), -1);
}

}  // namespace
}  // namespace korvex::codegen
