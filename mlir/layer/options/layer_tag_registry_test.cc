/*
 * Runs the registry on small hand-made programs for a 4 x 4 grid and inspects the exported events.
 * Operation makes an instruction with a name, a tag and enabled tiles, and Tile makes the matching
 * output record; together they form the program view that collection reads. Further tests cover
 * bad instruction names, adding and removing events directly, layout lookup and the two contract
 * violations that end the process.
 */
#include "mlir/layer/options/layer_tag_registry.h"

#include <string>
#include <utility>
#include <vector>

#include "config/chip_config_loader.h"
#include "debug/metadata_checks.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/tile_info.h"
#include "mlir/layer/options/wire_fields_for_test.h"

namespace mlir::veltran_layer {
namespace {

using ::korvex::debug::CopiedProgramView;
using ::korvex::debug::metadata::DebugEvents;
using ::korvex::debug::metadata::TensorMetadata;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kFirstGeneration = 0;  // a 4 x 4 tile grid

korvex::isa::InstructionProto Operation(const std::string& name, int32_t tag,
                                        std::vector<int> tiles) {
  korvex::isa::InstructionProto instruction;
  // Called only for its side effect: it marks the instruction as a tensor operation without
  // filling in any details.
  instruction.mutable_tensor_operation();
  instruction.set_name(name);
  instruction.set_sequence_number(tag);
  // One flag per tile of the 4 x 4 grid; the indices in `tiles` must be below 16.
  std::vector<bool> enables(16, false);
  for (int tile : tiles) enables[tile] = true;
  for (bool enable : enables) instruction.add_tile_enables(enable);
  return instruction;
}

// A tile record whose allocation box is [z, z+9] x [0,1] x [0,2] x [0,0] x
// [0,0], its output box the first half of that in z.
korvex::TileInfo Tile(int32_t x, int32_t y, std::optional<int32_t> address,
                      int32_t z = 0) {
  korvex::TileInfo tile;
  tile.x = x;
  tile.y = y;
  tile.output_buffer.element_bytes = 2;
  // A missing address is passed through as it is, so tests can build records that are acceptable
  // only on untagged tiles.
  tile.output_buffer.byte_address = address;
  korvex::model::TensorBox& allocated =
      tile.output_buffer.mutable_allocated().box;
  allocated = {{z, z + 9}, {0, 1}, {0, 2}, {0, 0}, {0, 0}};
  korvex::model::TensorBox& slice = tile.output_buffer.mutable_slice().box;
  slice = allocated;
  // Only z differs between the boxes: z = 10 gives 10 to 19 allocated and 10 to 14 in the slice,
  // both ends included.
  slice.z = {z, z + 4};
  return tile;
}

// Plain pairs let the matchers compare a whole list of intervals, order included.
std::vector<std::pair<int, int>> Intervals(
    const google::protobuf::RepeatedPtrField<
        korvex::debug::metadata::DimensionInterval>& intervals) {
  std::vector<std::pair<int, int>> out;
  for (const auto& interval : intervals) {
    out.emplace_back(interval.first(), interval.last());
  }
  return out;
}

class LayerTagRegistryTest : public ::testing::Test {
 protected:
  // The registry is built from the config, so the config has to be declared first. Each test gets
  // a new pair.
  korvex::ChipConfig config_ = korvex::LoadChipConfig(kFirstGeneration);
  LayerTagRegistry registry_{config_};
};

TEST_F(LayerTagRegistryTest, CollectsTaggedTilesOfTaggedLayers) {
  // conv: tile 0 by two operations (the later tag wins) and tile 9 (x 1,
  // y 2); its record on tile 2 carries no tag. idle has records, no tag.
  const CopiedProgramView program(
      {Operation("conv::a", 7, {0}), Operation("conv::b::c", 9, {0, 9}),
       Operation("idle::x", 3, {})},
      {{"conv",
        {Tile(0, 0, 64), Tile(1, 2, 128, 10), Tile(2, 0, std::nullopt)}},
       {"idle", {Tile(0, 0, 32)}}});
  ASSERT_TRUE(registry_.CollectDebugEvents(program).ok());

  const DebugEvents events = registry_.Export();
  // Only conv is left: idle's instruction enables no tile, so its event is removed during
  // collection.
  ASSERT_EQ(events.events_size(), 1);
  const TensorMetadata& conv = events.events(0).tensor_metadata();
  EXPECT_EQ(conv.tensor_name(), "conv");
  EXPECT_FALSE(conv.has_value_1());
  EXPECT_FALSE(conv.has_reference_tensor_info());
  // The two nines are unrelated: index 9 is tile (1, 2) counted row by row, and value 9 is the tag
  // of "conv::b::c", which belongs to conv because the layer name ends at the first "::".
  std::vector<int> tags(16, -1);
  tags[0] = 9;
  tags[9] = 9;
  EXPECT_THAT(conv.instruction_tag(), ::testing::ElementsAreArray(tags));
  // Three records, two layouts: the one on tile 2 is skipped before its missing address is looked
  // at.
  ASSERT_EQ(conv.narrow_memory_tensor_layout_size(), 2);
  const auto& second = conv.narrow_memory_tensor_layout(1);
  EXPECT_EQ(second.tile_x(), 1);
  EXPECT_EQ(second.tile_y(), 2);
  EXPECT_EQ(second.bytes_per_tensor_element(), 2);
  EXPECT_EQ(second.tile_value(), 128);
  // z, x, y, batch, thread.
  EXPECT_THAT(Intervals(second.allocated_info()),
              ElementsAre(std::pair(10, 19), std::pair(0, 1), std::pair(0, 2),
                          std::pair(0, 0), std::pair(0, 0)));
  EXPECT_THAT(Intervals(second.slice_info()),
              ElementsAre(std::pair(10, 14), std::pair(0, 1), std::pair(0, 2),
                          std::pair(0, 0), std::pair(0, 0)));
  EXPECT_EQ(conv.narrow_memory_tensor_layout(0).tile_value(), 64);

  // Fourteen untagged tiles, each -1 as a ten-byte varint, unpacked.
  TensorMetadata tags_only;
  *tags_only.mutable_instruction_tag() = conv.instruction_tag();
  const std::optional<std::vector<wire_testing::WireField>> fields =
      wire_testing::SplitWireFields(tags_only.SerializeAsString());
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 16u);
  int ten_byte_entries = 0;
  for (const wire_testing::WireField& field : *fields) {
    // Wire type 0 on all sixteen records shows the list is unpacked; a packed list would be a
    // single record of wire type 2.
    EXPECT_EQ(field.number, 2);
    EXPECT_EQ(field.wire_type, 0);
    if (field.payload.size() == 10) ++ten_byte_entries;
  }
  EXPECT_EQ(ten_byte_entries, 14);

  // The export is also run through the metadata checker, which must find the compiler's category
  // complete and without errors.
  const korvex::debug::MetadataReport report =
      korvex::debug::CheckExecutableMetadata({config_}, events);
  EXPECT_TRUE(korvex::debug::MetadataCategoryComplete(
      report, korvex::debug::kCompilerMetadata));
  EXPECT_TRUE(korvex::debug::FilterMetadataErrors(
                  report, korvex::debug::kCompilerMetadata)
                  .errors.empty());
}

TEST_F(LayerTagRegistryTest, BadInstructionNamesFailTheCollection) {
  // "lonely" has no "::" and so names no layer; the valid instruction before it does not save the
  // collection.
  const absl::Status unprefixed =
      registry_.CollectDebugEvents(CopiedProgramView(
          {Operation("conv::a", 1, {0}), Operation("lonely", 2, {1})},
          {{"conv", {Tile(0, 0, 0)}}}));
  EXPECT_EQ(unprefixed.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(unprefixed.message(), HasSubstr("lonely"));

  // This name is well formed, but no layer record is called "ghost". A second registry keeps the
  // first program's table out of the result.
  LayerTagRegistry other(config_);
  const absl::Status unknown = other.CollectDebugEvents(
      CopiedProgramView({Operation("ghost::a", 1, {0})}, {{"conv", {}}}));
  EXPECT_EQ(unknown.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(unknown.message(), HasSubstr("ghost"));
}

TEST_F(LayerTagRegistryTest, AddFindsAndRemoveDropsTheNameEvenWhenNotFound) {
  TensorMetadata* first = registry_.AddDebugEvent("x");
  // Adding a known name returns the same metadata and starts no second event.
  EXPECT_EQ(registry_.AddDebugEvent("x"), first);
  EXPECT_EQ(first->tensor_name(), "x");

  // Same name, different object: the name entry is erased, but no event lives at this address.
  TensorMetadata stranger;
  stranger.set_tensor_name("x");
  EXPECT_EQ(registry_.RemoveDebugEvent(&stranger),
            absl::InvalidArgumentError("debug event not found."));
  // The name is gone, the event is not: "x" now starts a second event.
  TensorMetadata* again = registry_.AddDebugEvent("x");
  EXPECT_NE(again, first);
  EXPECT_EQ(registry_.Export().events_size(), 2);

  // Removal goes by address, so the first event can still be dropped after its name was lost. The
  // second one stays where it is, and `again` remains valid.
  ASSERT_TRUE(registry_.RemoveDebugEvent(first).ok());
  const DebugEvents left = registry_.Export();
  ASSERT_EQ(left.events_size(), 1);
  // The export is a copy: later changes to the registry do not reach it.
  again->set_value_1(3);
  EXPECT_FALSE(left.events(0).tensor_metadata().has_value_1());
}

TEST_F(LayerTagRegistryTest, EmptyExportWritesNothing) {
  EXPECT_EQ(registry_.Export().ByteSizeLong(), 0u);
}

TEST(LayoutForTileTest, FindsTheTileOrAppendsIt) {
  TensorMetadata metadata;
  // The mirrored coordinates (1, 2) and (2, 1) show that both have to match.
  auto* a = LayerTagRegistry::LayoutForTile(metadata, 1, 2);
  a->set_tile_value(5);
  auto* b = LayerTagRegistry::LayoutForTile(metadata, 2, 1);
  EXPECT_EQ(LayerTagRegistry::LayoutForTile(metadata, 1, 2)->tile_value(), 5);
  EXPECT_EQ(metadata.narrow_memory_tensor_layout_size(), 2);
  EXPECT_EQ(b->tile_x(), 2);
  // An appended layout has its coordinates set and nothing else.
  EXPECT_FALSE(b->has_tile_value());
}

TEST_F(LayerTagRegistryTest, BrokenProgramContractsAreFatal) {
  // The tag on tile 0 matters: without it the record would be skipped and the missing address
  // never checked.
  const CopiedProgramView no_address({Operation("conv::a", 1, {0})},
                                     {{"conv", {Tile(0, 0, std::nullopt)}}});
  // The death test runs the statement in a child process, so registry_ is still empty here for the
  // next program. The pattern is searched for in the error output of the failed check.
  EXPECT_EXIT(registry_.CollectDebugEvents(no_address).IgnoreError(),
              ::testing::ExitedWithCode(1), "byte_address");
  // The second record finds the layout the first one filled, and the check for empty intervals
  // fails.
  const CopiedProgramView twice({Operation("conv::a", 1, {0})},
                                {{"conv", {Tile(0, 0, 8), Tile(0, 0, 8)}}});
  EXPECT_EXIT(registry_.CollectDebugEvents(twice).IgnoreError(),
              ::testing::ExitedWithCode(1), "allocated_info");
}

}  // namespace
}  // namespace mlir::veltran_layer
