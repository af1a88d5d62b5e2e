/*
 * Checks how the list of layer names and their optional locations is written, parsed and merged.
 * Entries are nested records under field 1, each with the name as field 1 and the location as
 * field 2, and the expected bytes are built by hand from those numbers.
 */
#include <string>

#include "gtest/gtest.h"
#include "mlir/layer/options/layer_name_mappings.pb.h"
#include "mlir/layer/options/wire_fields_for_test.h"

namespace mlir::veltran_layer {
namespace {

using ::mlir::veltran_layer::wire_testing::Delimited;
using ::mlir::veltran_layer::wire_testing::Tag;

TEST(LayerNameMappingsWireTest, EmptyMappingsWriteNothing) {
  EXPECT_EQ(LayerNameMappings().ByteSizeLong(), 0u);
  LayerNameMappings mappings;
  // For a repeated message the element's existence is itself data, so it costs a tag and a zero
  // length.
  mappings.add_entries();
  // An empty entry still counts: it is written as an empty record.
  EXPECT_EQ(mappings.SerializeAsString(), Delimited(1, ""));
}

TEST(LayerNameMappingsWireTest, EntryWithoutLocationWritesItsNameOnly) {
  LayerNameMappings mappings;
  // No location is set, so its record is left out altogether instead of being written as an empty
  // string.
  mappings.add_entries()->set_layer_name("conv");
  LayerNameMappingEntry* located = mappings.add_entries();
  located->set_layer_name("add");
  located->set_location("loc(\"model.tflite\":3:1)");
  const std::string bytes = mappings.SerializeAsString();
  EXPECT_EQ(bytes,
            Delimited(1, Delimited(1, "conv")) +
                Delimited(1, Delimited(1, "add") +
                                 Delimited(2, "loc(\"model.tflite\":3:1)")));
  LayerNameMappings parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  ASSERT_EQ(parsed.entries_size(), 2);
  EXPECT_EQ(parsed.entries(1).location(), "loc(\"model.tflite\":3:1)");
}

TEST(LayerNameMappingsWireTest, InvalidUtf8IsRefusedInEitherString) {
  // 1 is the layer name and 2 the location. Each is tried alone and again inside a mapping, where
  // the nested failure must fail the outer parse.
  for (int number : {1, 2}) {
    LayerNameMappingEntry entry;
    EXPECT_FALSE(entry.ParseFromString(Delimited(number, "\xff\xfe")));
    LayerNameMappings mappings;
    EXPECT_FALSE(
        mappings.ParseFromString(Delimited(1, Delimited(number, "\xc3\x28"))));
  }
}

TEST(LayerNameMappingsWireTest, UnknownFieldsAreWrittenAfterTheKnownOnes) {
  const std::string unknown = Tag(7, 0) + "\x01";
  LayerNameMappingEntry entry;
  // The input order is unknown, location, name; the output must be back in field order with the
  // unknown field last.
  ASSERT_TRUE(
      entry.ParseFromString(unknown + Delimited(2, "l") + Delimited(1, "n")));
  EXPECT_EQ(entry.SerializeAsString(),
            Delimited(1, "n") + Delimited(2, "l") + unknown);
  LayerNameMappings mappings;
  ASSERT_TRUE(mappings.ParseFromString(unknown + Delimited(1, "")));
  EXPECT_EQ(mappings.SerializeAsString(), Delimited(1, "") + unknown);
}

TEST(LayerNameMappingsMergeTest, MergeAppendsEntriesAndCopiesSetStrings) {
  LayerNameMappingEntry into;
  into.set_layer_name("kept");
  into.set_location("old");
  LayerNameMappingEntry from;
  from.set_location("new");
  // Only the location is set in the source, so it replaces "old" while the name stays.
  into.MergeFrom(from);
  EXPECT_EQ(into.layer_name(), "kept");
  EXPECT_EQ(into.location(), "new");

  LayerNameMappings all;
  *all.add_entries() = into;
  LayerNameMappings more;
  more.add_entries()->set_layer_name("second");
  all.MergeFrom(more);
  // Clearing the source shows that the merged entry is a copy of its own.
  more.Clear();
  ASSERT_EQ(all.entries_size(), 2);
  EXPECT_EQ(all.entries(1).layer_name(), "second");
}

}  // namespace
}  // namespace mlir::veltran_layer
