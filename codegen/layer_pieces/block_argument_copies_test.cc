#include "codegen/layer_pieces/block_argument_copies.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::MakeScalarOpLayer;

constexpr uint32_t kUntouched = 0xA5A5A5A5;

// A value a scalar layer makes: `bytes` bytes of one data type.
model::LayerProto ScalarValue(const std::string& name, int32_t data_type) {
  model::LayerProto layer =
      MakeScalarOpLayer(name, {}, model::ScalarOpLayerParameters::IDENTITY, 1);
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  return layer;
}

class BlockArgumentCopiesTest : public ::testing::Test {
 protected:
  // Buffers of one row for the named layers.
  void AllocateRows(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      rows_[name] = fixture_.Allocate(name, 1);
  }

  // Runs the program with the buffers' first words set (every buffer the
  // fixture holds starts as kUntouched); returns every buffer's word.
  std::map<std::string, uint32_t> Run(
      const std::map<std::string, uint32_t>& words) {
    ScalarCoreInterpreter core;
    for (const auto& [name, row] : rows_) core.memory(row) = kUntouched;
    for (const auto& [name, word] : words) core.memory(rows_.at(name)) = word;
    EXPECT_TRUE(fixture_.Run(core).ok());
    std::map<std::string, uint32_t> result;
    for (const auto& [name, row] : rows_) result[name] = core.memory(row);
    return result;
  }

  void Track(const std::string& copy) {
    rows_[copy] = fixture_.scalar_memory().Find(copy).StartRow();
  }

  LayerNet net_;
  testing::ScalarProgramFixture fixture_;
  std::map<std::string, int32_t> rows_;
};

// A branch on a one-byte condition: the taken block gets a one-byte value
// and a tile value, the other block a 4-byte and a 2-byte value.
TEST_F(BlockArgumentCopiesTest, BranchCopiesTheSideItTakes) {
  net_.Add(ScalarValue("cond", 0));
  net_.Add(ScalarValue("a", 0));
  net_.Add(MakeInputLayer("b"));
  net_.Add(ScalarValue("c", 2));
  net_.Add(ScalarValue("d", 1));
  net_.Add(MakeBranchLayer("br", {"cond", "a", "b", "c", "d"}, "T", "F", 2));
  net_.Add(MakeEntranceLayer("T", {"br"}, {"x", "y"}));
  net_.Add(MakeLayer("copy_x", layer_kind::kArgumentCopy, {"x"}));
  net_.Add(MakeLayer("copy_y", layer_kind::kArgumentCopy, {"y"}));
  net_.Add(MakeEntranceLayer("F", {"br"}, {"p", "q"}));
  net_.Add(MakeLayer("copy_p", layer_kind::kArgumentCopy, {"p"}));
  net_.Add(MakeLayer("copy_q", layer_kind::kArgumentCopy, {"q"}));
  net_.Link();
  net_.SetShapeOfAll(1, 1, 1, 1);
  AllocateRows({"cond", "a", "c", "d"});

  const ScalarProgramContext context = fixture_.Context(net_["br"]);
  const int32_t free = fixture_.free_scalars();
  ASSERT_TRUE(
      EmitConditionalJumps(context, fixture_.program, net_["T"], net_["F"])
          .ok());
  EXPECT_EQ(fixture_.free_scalars(), free);
  EXPECT_EQ(fixture_.free_predicates(), 8);
  for (const std::string copy : {"copy_x", "copy_p", "copy_q"}) Track(copy);
  // The tile value gets no buffer and no copy.
  EXPECT_FALSE(fixture_.scalar_memory().Contains("copy_y"));
  EXPECT_TRUE(fixture_.Encode().ok());

  const std::map<std::string, uint32_t> values = {
      {"a", 0xABCD12}, {"c", 0xDEADBEEF}, {"d", 0x12345678}};
  // Only the condition's byte counts: 0x100 is zero.
  std::map<std::string, uint32_t> words = values;
  words["cond"] = 0x100;
  std::map<std::string, uint32_t> other = Run(words);
  EXPECT_EQ(other["copy_x"], kUntouched);
  EXPECT_EQ(other["copy_p"], 0xDEADBEEF);
  EXPECT_EQ(other["copy_q"], 0x5678u);
  words["cond"] = 0x1;
  std::map<std::string, uint32_t> taken = Run(words);
  EXPECT_EQ(taken["copy_x"], 0x12u);
  EXPECT_EQ(taken["copy_p"], kUntouched);
  EXPECT_EQ(taken["copy_q"], kUntouched);

  // The jumps carry their names for the resolution of the targets.
  int32_t named = 0;
  for (const auto& instruction : fixture_.program) {
    named += instruction.name() == "br::jmp_to_non_taken" ||
             instruction.name() == "br::jmp_to_merge";
  }
  EXPECT_EQ(named, 2);
}

// Without copies, the jump on a zero condition lands right after the jump
// to the merge, which lands on the next instruction.
TEST_F(BlockArgumentCopiesTest, BranchWithoutCopies) {
  net_.Add(ScalarValue("cond", 2));
  net_.Add(MakeInputLayer("b"));
  net_.Add(MakeBranchLayer("br", {"cond", "b"}, "T", "F", 0));
  net_.Add(MakeEntranceLayer("T", {"br"}, {}));
  net_.Add(MakeEntranceLayer("F", {"br"}, {"p"}));
  net_.Add(MakeLayer("copy_p", layer_kind::kArgumentCopy, {"p"}));
  net_.Link();
  net_.SetShapeOfAll(1, 1, 1, 1);
  AllocateRows({"cond"});
  ASSERT_TRUE(EmitConditionalJumps(fixture_.Context(net_["br"]),
                                   fixture_.program, net_["T"], net_["F"])
                  .ok());
  ASSERT_EQ(fixture_.program.size(), 5u);
  // Load, mask (all 32 bits of the 4-byte condition), compare, two jumps.
  EXPECT_EQ(fixture_.program[1].scalar_bundle().alu().y_immediate(), -1);
  EXPECT_EQ(fixture_.program[3].jump().target(), 2);
  EXPECT_TRUE(fixture_.program[3].jump().has_condition());
  EXPECT_EQ(fixture_.program[4].jump().target(), 1);
}

// A loop block: its jump back passes a new value and the argument it read,
// which already sits in the buffer the block reads.
TEST_F(BlockArgumentCopiesTest, JumpCopiesOnlyWhatMoves) {
  net_.Add(ScalarValue("v0", 2));
  net_.Add(ScalarValue("i0", 0));
  net_.Add(MakeJumpLayer("enter", {"v0", "i0"}, "B"));
  net_.Add(MakeEntranceLayer("B", {"enter", "back"}, {"v", "i"}));
  net_.Add(MakeLayer("copy_v", layer_kind::kArgumentCopy, {"v"}));
  net_.Add(MakeLayer("copy_i", layer_kind::kArgumentCopy, {"i"}));
  net_.Add(ScalarValue("s", 2));
  net_.Add(MakeJumpLayer("back", {"s", "copy_i"}, "B"));
  net_.Add(MakeJumpLayer("nothing", {}, "B"));
  net_.Link();
  net_.SetShapeOfAll(1, 1, 1, 1);
  AllocateRows({"s", "copy_i"});

  ASSERT_TRUE(EmitJumpArgumentCopies(fixture_.Context(net_["back"]),
                                     fixture_.program, net_["B"])
                  .ok());
  Track("copy_v");
  ASSERT_EQ(fixture_.program.size(), 3u);  // load, mask, store
  std::map<std::string, uint32_t> result =
      Run({{"s", 0xCAFEF00D}, {"copy_i", 7}});
  EXPECT_EQ(result["copy_v"], 0xCAFEF00D);
  EXPECT_EQ(result["copy_i"], 7u);
  EXPECT_TRUE(fixture_.Encode().ok());

  fixture_.program.clear();
  ASSERT_TRUE(EmitJumpArgumentCopies(fixture_.Context(net_["nothing"]),
                                     fixture_.program, net_["B"])
                  .ok());
  EXPECT_TRUE(fixture_.program.empty());
}

TEST_F(BlockArgumentCopiesTest, ValuesWiderThanARowAreRefused) {
  net_.Add(ScalarValue("cond", 0));
  net_.Add(ScalarValue("wide", 2));
  net_.Add(ScalarValue("wide_cond", 2));
  net_.Add(MakeBranchLayer("br", {"cond", "wide"}, "T", "F", 1));
  net_.Add(MakeBranchLayer("br2", {"wide_cond"}, "T", "F", 0));
  net_.Add(MakeEntranceLayer("T", {"br"}, {"x"}));
  net_.Add(MakeLayer("copy_x", layer_kind::kArgumentCopy, {"x"}));
  net_.Add(MakeEntranceLayer("F", {"br"}, {}));
  net_.Link();
  net_.SetShapeOfAll(1, 1, 1, 1);
  net_.SetShape("wide", 1, 1, 1, 2);       // 8 bytes
  net_.SetShape("wide_cond", 1, 1, 1, 2);  // 8 bytes
  AllocateRows({"cond", "wide", "wide_cond"});

  absl::Status operand = EmitConditionalJumps(
      fixture_.Context(net_["br"]), fixture_.program, net_["T"], net_["F"]);
  EXPECT_EQ(operand.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(operand.message(), "Not implemented yet");

  fixture_.program.clear();
  absl::Status condition = EmitConditionalJumps(
      fixture_.Context(net_["br2"]), fixture_.program, net_["T"], net_["F"]);
  EXPECT_EQ(condition.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(condition.message(),
            "br2: a branch condition of 8 bytes is not implemented");
  EXPECT_TRUE(fixture_.program.empty());
}

}  // namespace
}  // namespace korvex::codegen
