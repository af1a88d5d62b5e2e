// Wire and presence behaviour of the chip-configuration messages: declared
// defaults, closed enums, unpacked lists and merging.
#include <string>

#include "config/chip_config.pb.h"
#include "config/testing/wire_bytes.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::korvex::testing::Bytes;
using ::korvex::testing::Hex;
using ::korvex::testing::ParseOrFail;

// Empty bytes are a valid message with no field present: getters answer with the defaults, and
// writing it gives empty bytes again.
TEST(ChipConfigTest, EmptyBytesReadTheDeclaredDefaults) {
  const ChipConfig config = ParseOrFail<ChipConfig>("");
  EXPECT_FALSE(config.has_clock_frequency_hz());
  EXPECT_EQ(config.clock_frequency_hz(), 500000000);
  EXPECT_EQ(config.param_260(), 800);
  // These bools default to true, so turning one off takes an explicitly stored false.
  EXPECT_TRUE(config.flag_34() && config.flag_41() && config.flag_42() &&
              config.flag_44() && config.flag_45() && config.flag_46() &&
              config.flag_65());
  EXPECT_FALSE(config.flag_32());
  EXPECT_EQ(config.mode_47(), CHIP_FIELD47_MODE_1);
  EXPECT_EQ(config.process_corner(), "tt0p7v0p75v85c");
  EXPECT_FALSE(config.register_layout_path().empty());
  EXPECT_EQ(config.SerializeAsString(), "");
}

TEST(ChipConfigTest, AbsentSubMessagesReadTheirDefaultsWithoutBecomingPresent) {
  // Being const, the message offers only read accessors. A mutable_ accessor would create the
  // sub-message and make it present.
  const ChipConfig config;
  EXPECT_EQ(config.tile_config().sync_wait_units(), 10);
  EXPECT_TRUE(config.tile_config().option_163());
  EXPECT_EQ(config.tile_config().option_146(), TILE_ARRAY_MODE_2);
  EXPECT_EQ(config.scalar_core().load_store_op_count(), 9);
  EXPECT_EQ(config.scalar_memory().bank_count(), 16);
  EXPECT_EQ(config.scalar_memory().named_values_size(), 0);
  EXPECT_EQ(config.host_interface().transfer_width_bits(), 64);
  EXPECT_TRUE(config.host_interface().sync_pairs_in_one_chunk());
  EXPECT_EQ(config.host_interface().mode_8(), DATA_PATH_MODE_A);
  EXPECT_EQ(config.interconnect().data_width_bits(), 2048);
  EXPECT_EQ(config.interconnect().row_address_bits(), 12);
  EXPECT_EQ(config.chip_field14().feed_index_count(), 64);
  EXPECT_EQ(config.chip_field15().mode_141(), FIELD15_MODE_3);
  EXPECT_EQ(config.chip_field15().value_45(), 268435456);
  EXPECT_EQ(config.chip_field18().value_22(), 26);
  // This default is 2^40 - 2^28, beyond 32 bits, so it also shows that the field keeps its full
  // width.
  EXPECT_EQ(config.chip_field23().wide_value_24(), 1099243192320);
  EXPECT_EQ(config.chip_field12().param_83(), 6);
  const ChipField19Config& field19 = config.chip_field19();
  EXPECT_EQ(field19.param_10(), 1);
  EXPECT_EQ(field19.mode_11(), CHIP_FIELD19_MODE_2);
  EXPECT_EQ(field19.param_21(), 128);
  EXPECT_EQ(field19.param_26(), 1);
  EXPECT_EQ(config.features().mode_17(), CHIP_FEATURE_MODE_0);
  // Checked after the reads above, so a getter that created its sub-message would show up here.
  EXPECT_FALSE(config.has_tile_config() || config.has_scalar_memory() ||
               config.has_chip_field19());
  EXPECT_EQ(config.ByteSizeLong(), 0u);
}

// Clear has to bring back the declared default, not zero, and must reach into sub-messages and
// lists as well.
TEST(ChipConfigTest, ClearRestoresNonZeroDefaults) {
  ChipConfig config;
  config.set_clock_frequency_hz(1);
  config.set_flag_34(false);
  config.set_process_corner("ff");
  config.mutable_tile_config()->set_tile_rows(8);
  config.mutable_chip_field23()->set_wide_value_24(5);
  config.add_values_204(3);
  config.Clear();
  EXPECT_EQ(config.clock_frequency_hz(), 500000000);
  EXPECT_TRUE(config.flag_34());
  EXPECT_EQ(config.process_corner(), "tt0p7v0p75v85c");
  EXPECT_FALSE(config.has_tile_config());
  // The read goes through an absent sub-message and must give the default 4, not the 8 set before
  // Clear.
  EXPECT_EQ(config.tile_config().tile_rows(), 4);
  EXPECT_EQ(config.chip_field23().wide_value_24(), 1099243192320);
  EXPECT_EQ(config.values_204_size(), 0);
  EXPECT_EQ(config.SerializeAsString(), "");
}

TEST(ChipConfigTest, StringDefaultsOfListEntries) {
  ChipConfigField19Entry5 entry;
  EXPECT_EQ(entry.text_4(), "0");
  EXPECT_TRUE(entry.flag_2());
  EXPECT_EQ(entry.SerializeAsString(), "");
  // The first mutable access starts from the default text.
  entry.mutable_text_5()->append("1");
  // Appending to the default "0" gives "01"; had the text started out empty, it would be "1".
  EXPECT_EQ(entry.text_5(), "01");
  // An empty text differs from the default "0", and setting it makes the field present.
  entry.set_text_3("");
  EXPECT_TRUE(entry.has_text_3());
  // 1a is field 3 with length 0; 2a 02 30 31 is field 5 with the two characters "01". text_4 was
  // only read, so it is not written.
  EXPECT_EQ(Hex(entry.SerializeAsString()),
            "1a00"
            "2a023031");
  entry.Clear();
  EXPECT_EQ(entry.text_3(), "0");
  EXPECT_EQ(entry.text_5(), "0");
}

TEST(ChipConfigTest, PresenceNotValueDecidesWhatIsWritten) {
  // A field set to its default is present and written again.
  const TileArrayConfig tiles = ParseOrFail<TileArrayConfig>(Bytes({0x10, 10}));
  // The parsed 10 equals the default of sync_wait_units. Presence alone makes the serializer write
  // it back.
  EXPECT_TRUE(tiles.has_sync_wait_units());
  EXPECT_EQ(Hex(tiles.SerializeAsString()), "100a");

  ChipConfigField18 field18;
  field18.set_value_24(0);
  // Tag 24 << 3 = 192 takes two varint bytes, c0 01, and the explicit zero follows as 00.
  EXPECT_EQ(Hex(field18.SerializeAsString()), "c00100");

  // A negative int32 takes a ten-byte varint.
  TileArrayConfig negative;
  negative.set_sync_wait_units(-1);
  // The -1 is sign-extended to 64 bits, and 64 bits in groups of seven need ten bytes; the tag
  // adds one.
  EXPECT_EQ(negative.SerializeAsString().size(), 11u);
}

// A number outside a closed enum leaves the field as it was and comes back,
// unchanged, among the unknown fields.
template <typename Message>
std::string RoundTrip(const std::string& wire) {
  // Known fields are written before unknown ones, so the result equals the input only if the input
  // already has that order.
  return ParseOrFail<Message>(wire).SerializeAsString();
}

// For each enum, the tests check what the accessor reports and then that the bytes come back. The
// first check shows that the value was refused, the second that it was not lost.
TEST(OutOfRangeEnumTest, FieldsStayAbsentAndValuesRoundTrip) {
  // chip_variant 11.
  const std::string variant = Bytes({0xf0, 0x01, 11});
  EXPECT_FALSE(ParseOrFail<ChipConfig>(variant).has_chip_variant());
  EXPECT_EQ(ParseOrFail<ChipConfig>(variant).chip_variant(), CHIP_VARIANT_0);
  EXPECT_EQ(RoundTrip<ChipConfig>(variant), variant);

  // mode_47 -1, a ten-byte varint.
  const std::string mode47 = Bytes(
      {0xf8, 0x02, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  // Enum values travel as sign-extended varints, so a negative one must survive as unknown with
  // all ten bytes.
  EXPECT_FALSE(ParseOrFail<ChipConfig>(mode47).has_mode_47());
  EXPECT_EQ(RoundTrip<ChipConfig>(mode47), mode47);

  // A repeated enum element 10 is not added to capability_list.
  const std::string capability = Bytes({0xf0, 0x02, 10});
  EXPECT_EQ(ParseOrFail<TileArrayConfig>(capability).capability_list_size(), 0);
  EXPECT_EQ(RoundTrip<TileArrayConfig>(capability), capability);

  // option_146 4 keeps reading its default.
  const std::string mode146 = Bytes({0x90, 0x09, 4});
  // The default is not the enum's zero value, so a parser that reset the field to 0 would be
  // caught here.
  EXPECT_EQ(ParseOrFail<TileArrayConfig>(mode146).option_146(),
            TILE_ARRAY_MODE_2);
  EXPECT_EQ(RoundTrip<TileArrayConfig>(mode146), mode146);

  // mode_8 3 after a valid 2: the field keeps 2.
  const std::string mode8 = Bytes({0x40, 2, 0x40, 3});
  const DataPathConfig path = ParseOrFail<DataPathConfig>(mode8);
  // For a repeated singular field the last value wins, but the unknown 3 does not count as one, so
  // the earlier 2 stays. The bytes round-trip because the valid value also came first; with 3
  // before 2 the order would change.
  EXPECT_EQ(path.mode_8(), DATA_PATH_MODE_B);
  EXPECT_EQ(RoundTrip<DataPathConfig>(mode8), mode8);

  // mode_141 7 keeps its default 3.
  const std::string mode141 = Bytes({0xe8, 0x08, 7});
  EXPECT_EQ(ParseOrFail<ChipConfigField15>(mode141).mode_141(), FIELD15_MODE_3);
  EXPECT_EQ(RoundTrip<ChipConfigField15>(mode141), mode141);

  const std::string mode17 = Bytes({0x88, 0x01, 3});
  EXPECT_FALSE(ParseOrFail<ChipFeatureConfig>(mode17).has_mode_17());
  EXPECT_EQ(RoundTrip<ChipFeatureConfig>(mode17), mode17);

  const std::string mode11 = Bytes({0x58, 3});
  EXPECT_EQ(ParseOrFail<ChipField19Config>(mode11).mode_11(),
            CHIP_FIELD19_MODE_2);
  EXPECT_EQ(RoundTrip<ChipField19Config>(mode11), mode11);

  const std::string mode3 = Bytes({0x18, 3});
  EXPECT_FALSE(ParseOrFail<ChipField110Config>(mode3).has_mode_3());
  EXPECT_EQ(RoundTrip<ChipField110Config>(mode3), mode3);
}

// A packed list is sorted element by element: valid values join the list, and the others become
// single unknown varints with the same field number.
TEST(ChipConfigTest, PackedEnumListKeepsValidValuesAndUnknownOnes) {
  // capability_list packed as [1, 10, 2].
  const TileArrayConfig tiles =
      ParseOrFail<TileArrayConfig>(Bytes({0xf2, 0x02, 3, 1, 10, 2}));
  // 10 stood between 1 and 2 on the wire. The list closes the gap, and the position of 10 is lost
  // when the message is written.
  ASSERT_EQ(tiles.capability_list_size(), 2);
  EXPECT_EQ(tiles.capability_list(0), TILE_CAPABILITY_1);
  EXPECT_EQ(tiles.capability_list(1), TILE_CAPABILITY_2);
  // Written unpacked, the unknown value after the known fields.
  EXPECT_EQ(Hex(tiles.SerializeAsString()),
            "f00201"
            "f00202"
            "f0020a");
}

TEST(ChipConfigTest, RepeatedScalarsAcceptPackedInputAndAreWrittenUnpacked) {
  // values_204 packed as [1, 300].
  const ChipConfig config =
      ParseOrFail<ChipConfig>(Bytes({0xe2, 0x0c, 3, 0x01, 0xac, 0x02}));
  // The length 3 counts bytes, not elements: 01 is the first, and ac 02 = 44 + 2 * 128 = 300 the
  // second.
  ASSERT_EQ(config.values_204_size(), 2);
  EXPECT_EQ(config.values_204(1), 300u);
  EXPECT_EQ(Hex(config.SerializeAsString()),
            "e00c01"
            "e00cac02");

  // values_6: three packed elements, then one unpacked.
  const ChipConfigField18 field18 =
      ParseOrFail<ChipConfigField18>(Bytes({0x32, 3, 1, 2, 3, 0x30, 4}));
  // Packed and unpacked parts of one field are joined in wire order, so 4 lands behind 1, 2 and 3.
  ASSERT_EQ(field18.values_6_size(), 4);
  EXPECT_EQ(field18.values_6(3), 4);
  EXPECT_EQ(Hex(field18.SerializeAsString()), "3001300230033004");

  const ChipField110Config field110 =
      ParseOrFail<ChipField110Config>(Bytes({0x12, 2, 7, 8}));
  // The input tag 12 and the output tag 10 are both field 2; only the wire type differs,
  // length-delimited against varint.
  EXPECT_EQ(Hex(field110.SerializeAsString()), "10071008");
}

// Merging goes by presence: a singular field present in the source replaces the target's value, an
// absent one leaves it alone, sub-messages merge field by field, and lists grow.
TEST(ChipConfigTest, MergeCopiesPresentFieldsAndAppendsLists) {
  ChipConfig target;
  target.set_flag_34(true);
  target.set_clock_frequency_hz(7);
  target.mutable_chip_field19()->add_entries_5()->set_text_1("a");

  ChipConfig source;
  source.set_flag_34(false);
  source.mutable_tile_config()->set_tile_rows(2);
  source.mutable_chip_field19()->add_entries_5()->set_text_1("a");
  target.MergeFrom(source);

  EXPECT_TRUE(target.has_flag_34());
  // The source's false is present, so it overrides the target's true.
  EXPECT_FALSE(target.flag_34());
  // The clock is absent in the source, so the target keeps 7 instead of taking the default
  // 500000000.
  EXPECT_EQ(target.clock_frequency_hz(), 7);
  EXPECT_EQ(target.tile_config().tile_rows(), 2);
  // Identical entries are both kept, in order.
  EXPECT_EQ(target.chip_field19().entries_5_size(), 2);

  ChipConfig absent_flag;
  // flag_34 reads true in this message, but only as a default. Merging must not copy defaults, so
  // the false from the first merge stays.
  target.MergeFrom(absent_flag);
  EXPECT_FALSE(target.flag_34());
}

TEST(ChipConfigTest, UnknownFieldsAreWrittenBackAfterKnownOnes) {
  // Unassigned field 8 (varint 5) before field 1.
  const ChipConfig config = ParseOrFail<ChipConfig>(Bytes({0x40, 5, 0x08, 1}));
  EXPECT_EQ(config.clock_frequency_hz(), 1);
  // 40 is field 8 as a varint. It came first on the wire and is written last, behind the known
  // field 1.
  EXPECT_EQ(Hex(config.SerializeAsString()),
            "0801"
            "4005");
  // A known field number with the wrong wire type is kept as unknown too.
  const std::string fixed32_clock = Bytes({0x0d, 1, 0, 0, 0});
  // 0d is field 1 with wire type 5, a four-byte number, while the clock is stored as a varint. The
  // parse succeeds without setting the field.
  EXPECT_FALSE(ParseOrFail<ChipConfig>(fixed32_clock).has_clock_frequency_hz());
  EXPECT_EQ(RoundTrip<ChipConfig>(fixed32_clock), fixed32_clock);
}

TEST(ChipConfigTest, MalformedBytesFailToParse) {
  // Parsed directly instead of through ParseOrFail, because here failure is the expected result.
  ChipConfig config;
  EXPECT_FALSE(config.ParseFromString(Bytes({0x12, 5, 0x08})));  // Too short.
  // 0x80 announces a further byte and none follows.
  EXPECT_FALSE(config.ParseFromString(Bytes({0x08, 0x80})));     // Cut varint.
}

TEST(ChipConfigTest, TileArrayOneofMember) {
  TileArrayConfig tiles;
  EXPECT_EQ(tiles.option_choice_case(), TileArrayConfig::OPTION_CHOICE_NOT_SET);
  // Reading an unset member gives its default, 2, without selecting it.
  EXPECT_EQ(tiles.option_message().value(), 2);
  // The mutable access selects the member; clearing the oneof drops the message with its 5, so the
  // default is read again.
  tiles.mutable_option_message()->set_value(5);
  EXPECT_EQ(tiles.option_choice_case(), TileArrayConfig::kOptionMessage);
  tiles.clear_option_choice();
  EXPECT_FALSE(tiles.has_option_message());
  EXPECT_EQ(tiles.option_message().value(), 2);
}

// What die allocation reads: the die count, the parameter capacity factor
// and the two capacity bools, from the wire and as absent defaults.
TEST(ChipConfigTest, DieAllocationFields) {
  const ChipConfig absent;
  EXPECT_EQ(absent.chip_field14().value_2(), 1);
  EXPECT_EQ(absent.tile_config().option_88(), 0);
  // Adding the two bools gives 0 only if both are false.
  EXPECT_EQ(int{absent.tile_config().sparse_matmul_supported()} +
                int{absent.tile_config().narrow_to_narrow_variant()},
            0);
  // The first length, 9, covers three entries of three bytes each, a two-byte tag and a value: 7,
  // 1 and 0. For example c0 05 = 64 + 5 * 128 = 704 = 88 << 3 is option_88. The outer field 14
  // then holds value_2 = 2.
  const ChipConfig config = ParseOrFail<ChipConfig>(
      Bytes({0x1a, 9, 0xc0, 0x05, 7, 0x90, 0x07, 1, 0xa0, 0x07, 0,  //
             0x72, 2, 0x10, 2}));
  EXPECT_EQ(config.chip_field14().value_2(), 2);
  EXPECT_EQ(config.tile_config().option_88(), 7);
  EXPECT_EQ(int{config.tile_config().sparse_matmul_supported()}, 1);
  EXPECT_EQ(int{config.tile_config().narrow_to_narrow_variant()}, 0);
  // The wire carries an explicit 0, so the field is present although it reads like an absent one.
  EXPECT_TRUE(config.tile_config().has_narrow_to_narrow_variant());
}

}  // namespace
}  // namespace korvex
