#include "codegen/layer_pieces/scalar_program_context.h"

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;

// One instruction of a program sketch: a loop, a plain bundle, or a
// relative jump by `offset`.
struct Step {
  char kind;  // 'L', 'i' or 'j'
  int32_t offset = 0;
};

std::vector<Step> Plain(int n) { return std::vector<Step>(n, Step{'i'}); }

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts)
    steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

class CloseLoopTest : public ::testing::Test {
 protected:
  CloseLoopTest() {
    net_.Add(MakeInputLayer("in"));
    context_ = fixture_.Context(net_["in"]);
  }

  void Build(const std::vector<Step>& steps) {
    fixture_.program.clear();
    for (const Step& step : steps) {
      switch (step.kind) {
        case 'L':
          ASSERT_TRUE(AppendLoop(context_, fixture_.program, 3).ok());
          break;
        case 'i':
          ASSERT_TRUE(ScalarBundle(context_, fixture_.program)
                          .MoveImmediate(1, 7)
                          .ok());
          break;
        default:
          ASSERT_TRUE(AppendJump(context_, fixture_.program, step.offset).ok());
      }
    }
  }

  // The body size of the one loop and the indices of the empty bundles.
  int32_t BodySize() const {
    for (const auto& instruction : fixture_.program) {
      if (instruction.has_loop()) return instruction.loop().body_length();
    }
    return -1;
  }
  std::vector<int32_t> Fillers() const {
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < ProgramSize(fixture_.program); ++i) {
      const isa::InstructionProto& instruction = fixture_.program[i];
      if (instruction.has_scalar_bundle() &&
          !instruction.scalar_bundle().has_alu()) {
        indices.push_back(i);
      }
    }
    return indices;
  }

  LayerNet net_;
  testing::ScalarProgramFixture fixture_;
  ScalarProgramContext context_;
};

TEST_F(CloseLoopTest, PadsLoopsClearOfTheLastJump) {
  struct Case {
    const char* what;
    int32_t margin;
    std::vector<Step> steps;
    int32_t body;
    std::vector<int32_t> fillers;
  };
  const std::vector<Case> cases = {
      // Load, compare and a jump by 2 that leaves the loop: two fillers
      // right after the loop, and the jump still lands two past the end.
      {"worked example", 4, Join({{{'L'}}, Plain(2), {{'j', 2}}}), 5, {1, 2}},
      {"no jump", 4, Join({Plain(1), {{'L'}}, Plain(2)}), 2, {}},
      {"backward jump last",
       4,
       Join({{{'L'}}, Plain(1), {{'j', -1}}}),
       7,
       {3, 4, 5, 6, 7}},
      {"backward jump, margin + 1 after",
       4,
       Join({{{'L'}}, Plain(1), {{'j', -1}}, Plain(5)}),
       7,
       {}},
      {"backward jump, margin after",
       4,
       Join({{{'L'}}, Plain(1), {{'j', -1}}, Plain(4)}),
       7,
       {7}},
      // A jump onto the program's last instruction stays inside it.
      {"jump to the last instruction",
       4,
       Join({{{'L'}, {'j', 3}}, Plain(3)}),
       6,
       {5, 6}},
      {"forward jump, margin + 1 after",
       4,
       Join({{{'L'}, {'j', 7}}, Plain(5)}),
       6,
       {}},
      {"forward jump leaving a body of margin",
       4,
       Join({{{'L'}}, Plain(3), {{'j', 2}}}),
       5,
       {1}},
      {"jump before the loop",
       4,
       Join({{{'j', 9}, {'L'}}, Plain(2)}),
       5,
       {2, 3, 4}},
      {"margin 2: a body of 3 is long enough",
       2,
       Join({{{'L'}}, Plain(2), {{'j', 2}}}),
       3,
       {}},
  };
  for (const Case& c : cases) {
    Build(c.steps);
    context_.loop_jump_margin = c.margin;
    ASSERT_TRUE(CloseLoop(context_, fixture_.program).ok()) << c.what;
    EXPECT_EQ(BodySize(), c.body) << c.what;
    EXPECT_EQ(Fillers(), c.fillers) << c.what;
    EXPECT_TRUE(fixture_.Encode().ok()) << c.what;
  }
  // The worked example's jump keeps its offset.
  Build(cases[0].steps);
  context_.loop_jump_margin = 4;
  ASSERT_TRUE(CloseLoop(context_, fixture_.program).ok());
  EXPECT_EQ(fixture_.program[5].jump().target(), 2);
}

TEST_F(CloseLoopTest, RefusesWhatItCannotClose) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    absl::StatusCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no loop", Join({Plain(1), {{'j', -1}}}), absl::StatusCode::kInternal,
       "Loop instruction not found"},
      {"forward jump before margin + 2", Join({{{'L'}, {'j', 8}}, Plain(6)}),
       absl::StatusCode::kUnimplemented,
       "Forward jump outside of a large loop."},
  };
  for (const Case& c : cases) {
    Build(c.steps);
    context_.loop_jump_margin = 4;
    absl::Status status = CloseLoop(context_, fixture_.program);
    EXPECT_EQ(status.code(), c.code) << c.what;
    EXPECT_EQ(status.message(), c.message) << c.what;
  }

  Build(Join({{{'L'}}, Plain(1), {{'j', 3}}}));
  fixture_.program.back().mutable_jump()->set_relative(false);
  const size_t size = fixture_.program.size();
  EXPECT_EQ(CloseLoop(context_, fixture_.program).message(),
            "only relative jump is supported");
  EXPECT_EQ(fixture_.program.size(), size);  // no filler added first
}

TEST_F(CloseLoopTest, TheMarginIsTheChipsReservedInstructions) {
  EXPECT_EQ(context_.loop_jump_margin, 4);
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->clear_chunk_reserved_instructions();
  testing::ScalarProgramFixture absent(chip);
  EXPECT_EQ(absent.Context(net_["in"]).loop_jump_margin, 2);
}

TEST_F(CloseLoopTest, AnEmptyBodyIsClosedOnce) {
  Build(Join({Plain(1), {{'L'}}}));
  ASSERT_TRUE(CloseLoop(context_, fixture_.program).ok());
  ASSERT_TRUE(fixture_.program[1].loop().has_body_length());
  EXPECT_EQ(fixture_.program[1].loop().body_length(), 0);
  // Still 0, so closing again is no error.
  EXPECT_TRUE(CloseLoop(context_, fixture_.program).ok());

  Build(Join({{{'L'}}, Plain(2)}));
  ASSERT_TRUE(CloseLoop(context_, fixture_.program).ok());
  EXPECT_EQ(CloseLoop(context_, fixture_.program).message(),
            "Loop instruction already has non-zero size");
}

}  // namespace
}  // namespace korvex::codegen
