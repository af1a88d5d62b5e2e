#include "codegen/layer_pieces/top_k_program.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// A TOP_K over a row of `z` elements of `data_type`; the input's buffer
// follows a one-row buffer so that it does not start at row 0.
class TopKTest : public ::testing::Test {
 protected:
  const Layer& Build(int32_t z, int32_t data_type) {
    net_ = std::make_unique<LayerNet>();
    fixture_ = std::make_unique<testing::ScalarProgramFixture>();
    net_->Add(MakeInputLayer("row", 1, 1, z, data_type));
    net_->Add(MakeLayer("top", layer_kind::kTopK, {"row"}));
    net_->Link();
    net_->SetShape("row", 1, 1, 1, z);
    net_->SetShape("top", 1, 1, 1, 1);
    fixture_->Allocate("first", 1);
    input_row_ = fixture_->Allocate("row", z);
    output_row_ = fixture_->Allocate("top", 8);
    return (*net_)["top"];
  }

  // The result word of program `index` for the row's bytes.
  uint32_t Run(const std::vector<uint32_t>& bytes, int32_t result_row) {
    ScalarCoreInterpreter core;
    testing::WriteElements(core, 4 * input_row_, 1, bytes);
    EXPECT_TRUE(fixture_->Run(core).ok());
    return core.memory(result_row);
  }

  std::unique_ptr<LayerNet> net_;
  std::unique_ptr<testing::ScalarProgramFixture> fixture_;
  int32_t input_row_ = 0;
  int32_t output_row_ = 0;
};

TEST_F(TopKTest, FindsTheFirstLargestNonZeroByte) {
  struct Case {
    const char* what;
    std::vector<uint32_t> bytes;
    uint32_t expected;
  };
  std::vector<uint32_t> last(16, 0);
  last[15] = 9;
  std::vector<uint32_t> ties(16, 0);
  ties[3] = 200;
  ties[9] = 200;
  ties[5] = 17;
  // Non-zero words apart, zero words between and after them.
  std::vector<uint32_t> apart(16, 0);
  apart[1] = 40;
  apart[10] = 41;
  // Non-zero bytes in the last two words: the scan goes on past the first.
  std::vector<uint32_t> last_two(16, 0);
  last_two[9] = 5;
  last_two[13] = 50;
  for (const Case& c : std::vector<Case>{
           {"all zero", std::vector<uint32_t>(16, 0), 0xFFFF0000},
           {"only the last byte", last, (15u << 16) | 9},
           {"equal maxima", ties, (3u << 16) | 200},
           {"words apart", apart, (10u << 16) | 41},
           {"the last two words", last_two, (13u << 16) | 50},
       }) {
    const Layer& layer = Build(16, 0);
    ASSERT_TRUE(EmitTopKScalarProgram(fixture_->Context(layer), 0, 1,
                                      std::nullopt, fixture_->program)
                    .ok());
    EXPECT_TRUE(fixture_->Encode().ok()) << c.what;
    EXPECT_EQ(Run(c.bytes, output_row_), c.expected) << c.what;
  }
}

// Two-byte elements are still scanned byte by byte.
TEST_F(TopKTest, ReportsBytePositionsOfWiderElements) {
  const Layer& layer = Build(4, 1);
  ASSERT_TRUE(EmitTopKScalarProgram(fixture_->Context(layer), 0, 1,
                                    std::nullopt, fixture_->program)
                  .ok());
  EXPECT_TRUE(fixture_->Encode().ok());
  EXPECT_EQ(Run({0, 0, 0, 0, 0, 0x70, 0, 0x10}, output_row_),
            (5u << 16) | 0x70);
}

// Program 2 of stride 3, moved by an offset register's value.
TEST_F(TopKTest, ResultRowOfAProgram) {
  const Layer& layer = Build(4, 0);
  const ScalarProgramContext context = fixture_->Context(layer);
  const int32_t offset = fixture_->registers().AllocateScalar();
  ASSERT_TRUE(
      ScalarBundle(context, fixture_->program).MoveImmediate(offset, 1).ok());
  ASSERT_TRUE(
      EmitTopKScalarProgram(context, 2, 3, offset, fixture_->program).ok());
  EXPECT_TRUE(fixture_->Encode().ok());
  EXPECT_EQ(Run({1, 2, 3, 0}, output_row_ + 7), (2u << 16) | 3);
}

// The scan loop's body and the jump back into it, with the jump margins of
// the embedded chip (4) and of chips that lack the field (2).
TEST_F(TopKTest, ScanLoopAtBothMargins) {
  for (const auto& [margin, body, back] :
       std::vector<std::tuple<int32_t, int32_t, int32_t>>{{4, 5, -33},
                                                          {2, 3, -31}}) {
    const Layer& layer = Build(8, 0);
    ScalarProgramContext context = fixture_->Context(layer);
    context.loop_jump_margin = margin;
    ASSERT_TRUE(
        EmitTopKScalarProgram(context, 0, 1, std::nullopt, fixture_->program)
            .ok());
    int32_t loop_body = 0;
    int32_t back_jump = 0;
    for (const auto& instruction : fixture_->program) {
      if (instruction.has_loop()) loop_body = instruction.loop().body_length();
      if (instruction.has_jump() && instruction.jump().target() < 0) {
        back_jump = instruction.jump().target();
      }
    }
    EXPECT_TRUE(fixture_->Encode().ok()) << margin;
    EXPECT_EQ(loop_body, body) << margin;
    EXPECT_EQ(back_jump, back) << margin;
    EXPECT_EQ(Run({0, 0, 0, 0, 0, 6, 6, 0}, output_row_), (5u << 16) | 6)
        << margin;
  }
}

}  // namespace
}  // namespace korvex::codegen
