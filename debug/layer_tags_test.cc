#include "debug/layer_tags.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::debug {
namespace {

isa::InstructionProto Operation(const std::string& name, int32_t tag,
                                std::vector<bool> tiles) {
  isa::InstructionProto instruction;
  instruction.mutable_tensor_operation();
  instruction.set_name(name);
  instruction.set_sequence_number(tag);
  for (bool tile : tiles) instruction.add_tile_enables(tile);
  return instruction;
}

CopiedProgramView View(std::vector<isa::InstructionProto> instructions) {
  return CopiedProgramView(std::move(instructions),
                           {{"conv1", {}}, {"a", {}}, {"idle", {}}});
}

// "t" for a set tag t, "-" for an unset one.
std::string Tags(const LayerTagTable& table, const std::string& layer) {
  std::string text;
  for (const TileTag& tag : *table.Lookup(layer).value()) {
    text += tag.set ? std::to_string(tag.tag) : "-";
  }
  return text;
}

TEST(LayerTagsTest, TensorOperationsTagTheirTiles) {
  isa::InstructionProto dma = Operation("idle::op", 5, {true, true});
  dma.mutable_dma();
  // Of any other kind, a name without a layer does not matter either.
  isa::InstructionProto watcher;
  watcher.set_name("unprefixed");
  watcher.mutable_sync_watcher();
  LayerTagTable table(2, 2);
  table.tags()["conv1"] = {{9, true}};  // replaced when the view is read
  ASSERT_TRUE(
      LayerNameFromInstruction(
          table, View({Operation("conv1::op", 7, {true, false, true}),
                       Operation("a::b::c", 3, {false, true}),
                       Operation("a::late", 4, {false, false, false, true}),
                       dma, watcher, Operation("conv1::again", 8, {true})}))
          .ok());
  EXPECT_EQ(Tags(table, "conv1"), "8-7-");
  EXPECT_EQ(Tags(table, "a"), "-3-4");
  EXPECT_EQ(Tags(table, "idle"), "----");
  EXPECT_EQ(table.Lookup("ghost").status(),
            absl::InvalidArgumentError("Tag not found for layer name: ghost"));
}

TEST(LayerTagsTest, NamesMustNameALayer) {
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c :
       {Case{"conv1", "Instruction name not prefixed with layer name: conv1"},
        Case{"ghost::op",
             "Layer name 'ghost' determined from instruction 'ghost::op' not "
             "found."}}) {
    LayerTagTable table(2, 2);
    const absl::Status status = LayerNameFromInstruction(
        table, View({Operation("conv1::op", 7, {true}),
                     Operation(c.name, 1, {false, true}),
                     Operation("conv1::op", 2, {false, false, true})}));
    EXPECT_EQ(status, absl::InvalidArgumentError(c.error));
    // The walk stops at the offending instruction.
    EXPECT_EQ(Tags(table, "conv1"), "7---");
  }
}

TEST(LayerTagsDeathTest, TilesBeyondTheGridAreFatal) {
  LayerTagTable table(1, 2);
  EXPECT_EXIT(LayerNameFromInstruction(
                  table, View({Operation("a::op", 1, {false, false, true})}))
                  .IgnoreError(),
              ::testing::ExitedWithCode(1), "beyond the 2 tiles");
}

}  // namespace
}  // namespace korvex::debug
