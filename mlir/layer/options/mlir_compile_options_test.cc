/*
 * Fixes the wire format of the compile options: which fields the defaults write, the numbers and
 * integer types of chosen fields, and what parsing accepts, refuses or carries along as unknown.
 * Output is either split into records and compared by number and payload, or compared with bytes
 * built by hand. A final test merges one set of options into another that starts from the
 * defaults.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/options/wire_fields_for_test.h"

namespace mlir::veltran_layer {
namespace {

using ::mlir::veltran_layer::wire_testing::Delimited;
using ::mlir::veltran_layer::wire_testing::FieldNumbers;
using ::mlir::veltran_layer::wire_testing::SplitWireFields;
using ::mlir::veltran_layer::wire_testing::Tag;
using ::mlir::veltran_layer::wire_testing::WireField;
using ::testing::ElementsAre;

// 0xc3 opens a two-byte sequence, but 0x28, an ordinary "(", cannot continue it.
const char kInvalidUtf8[] = "\xc3\x28";

TEST(MlirCompileOptionsWireTest, DefaultsWriteExactlyTheirFields) {
  const std::string bytes = MakeDefaultMlirCompileOptions().SerializeAsString();
  std::optional<std::vector<WireField>> fields = SplitWireFields(bytes);
  ASSERT_TRUE(fields.has_value());
  // The list must match exactly, so a default that is added, dropped or renumbered fails here.
  EXPECT_THAT(FieldNumbers(*fields), ElementsAre(2, 40, 44, 46, 47, 55, 56, 58,
                                                 59, 61, 62, 63, 104, 106));
  for (const WireField& field : *fields) {
    if (field.number == 55 || field.number == 56) {
      // A negative int32 is sign-extended to 64 bits on the wire.
      EXPECT_EQ(field.payload.size(), 10u) << "field " << field.number;
    }
    if (field.number == 106) EXPECT_EQ(field.payload, "\x08\x02");
  }
}

// The fields that decide dies, launches and trace rows keep their numbers,
// and their 32-bit integers are signed on the wire.
TEST(MlirCompileOptionsWireTest, DieAndLaunchFieldsKeepTheirNumbers) {
  MlirCompileOptions options;
  options.set_model_name("m");
  options.set_prefix("p");
  // -1 tells the integer types apart: as an int32 it takes ten bytes, as a uint32 it would take
  // five and as a zigzag sint32 just one.
  options.set_max_num_dies(-1);
  options.mutable_user_die_partition()->add_segments();
  // The flags are set to true because a false one would not be written and its number could not be
  // seen.
  options.set_enable_parameter_caching(true);
  options.set_skip_inter_die_ring(true);
  options.set_data_parallelism_inner(-1);
  options.set_data_parallelism_outer(-1);
  options.set_runtime_budget_in_us_per_cluster(-1);
  options.set_print_ir_after_die_allocation(true);
  options.set_write_debug_outputs(true);
  options.set_narrow_memory_rows_reserve_for_tracing(-1);
  options.set_scalar_memory_rows_reserve_for_tracing(-1);
  std::optional<std::vector<WireField>> fields =
      SplitWireFields(options.SerializeAsString());
  ASSERT_TRUE(fields.has_value());
  EXPECT_THAT(FieldNumbers(*fields),
              ElementsAre(1, 2, 40, 41, 43, 44, 46, 47, 57, 81, 86, 105, 109));
  for (const WireField& field : *fields) {
    // Among the fields set here, the last condition covers 105 and 109, the two row reserves.
    const bool signed_int = field.number == 40 || field.number == 46 ||
                            field.number == 47 || field.number == 57 ||
                            field.number >= 105;
    if (signed_int) EXPECT_EQ(field.payload.size(), 10u) << field.number;
  }
}

TEST(MlirCompileOptionsWireTest, FreshAndClearedMessagesWriteNothing) {
  EXPECT_EQ(MlirCompileOptions().ByteSizeLong(), 0u);
  // Clear does not bring the defaults back: only the maker sets them.
  MlirCompileOptions options = MakeDefaultMlirCompileOptions(3);
  // A list element and a sub-message are added so that Clear has more than scalars to drop.
  options.add_option_65("x");
  options.mutable_user_die_partition()->set_model_name("m");
  options.Clear();
  EXPECT_EQ(options.SerializeAsString(), "");
  EXPECT_FALSE(options.has_compiler_option_104());
}

TEST(MlirCompileOptionsWireTest, StringFieldsRefuseInvalidUtf8ButBytesDoNot) {
  // A new message per number, so each refusal is caused by that one field.
  for (int number : {1, 2, 4, 20, 21, 22, 65, 83, 201, 203, 205}) {
    MlirCompileOptions options;
    EXPECT_FALSE(options.ParseFromString(Delimited(number, kInvalidUtf8)))
        << "field " << number;
  }
  MlirCompileOptions options;
  // Field 206 is declared as bytes, which may hold anything, so the same two bytes are accepted
  // and returned unchanged.
  ASSERT_TRUE(options.ParseFromString(Delimited(206, kInvalidUtf8)));
  EXPECT_EQ(options.option_206(), kInvalidUtf8);
  // A bad string inside the die partition fails the whole parse.
  EXPECT_FALSE(
      options.ParseFromString(Delimited(41, Delimited(1, kInvalidUtf8))));
}

TEST(MlirCompileOptionsWireTest, UnknownFieldsComeBackAfterTheKnownOnes) {
  // Field 5 is unused; field 40 sent length-delimited has the wrong wire
  // type and is kept as unknown as well.
  const std::string unknown_5 = Tag(5, 0) + "\x07";
  const std::string wrong_type_40 = Delimited(40, "zz");
  const std::string known_1 = Delimited(1, "net");
  MlirCompileOptions options;
  ASSERT_TRUE(options.ParseFromString(unknown_5 + wrong_type_40 + known_1));
  EXPECT_EQ(options.model_name(), "net");
  EXPECT_EQ(options.max_num_dies(), 0);
  // The known field moves to the front, while the unknown ones keep the order in which they
  // arrived.
  EXPECT_EQ(options.SerializeAsString(), known_1 + unknown_5 + wrong_type_40);
}

TEST(MlirCompileOptionsWireTest, RepeatedStringKeepsEmptyElements) {
  MlirCompileOptions options;
  // Leaving out empty values applies to single strings only. In a list each element is written,
  // since dropping one would shift the others.
  options.add_option_65("");
  options.add_option_65("b");
  options.add_option_65("");
  const std::string bytes = options.SerializeAsString();
  EXPECT_EQ(bytes, Delimited(65, "") + Delimited(65, "b") + Delimited(65, ""));
  MlirCompileOptions parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_THAT(parsed.option_65(), ElementsAre("", "b", ""));
}

TEST(MlirCompileOptionsWireTest, AnyValueKeepsTheLibraryAnyShape) {
  // The explicit length 2 is needed because the value starts with a zero byte, where a C string
  // would end.
  const std::string any =
      Delimited(1, "type.example/x") + Delimited(2, std::string("\x00\x01", 2));
  const std::string bytes = Delimited(204, any);
  MlirCompileOptions options;
  ASSERT_TRUE(options.ParseFromString(bytes));
  EXPECT_EQ(options.option_204().type_url(), "type.example/x");
  EXPECT_EQ(options.option_204().value(), std::string("\x00\x01", 2));
  EXPECT_EQ(options.SerializeAsString(), bytes);
}

TEST(MlirCompileOptionsWireTest, OutOfRangeEnumAndWideIntegersRoundTrip) {
  MlirCompileOptions options;
  // The enum is open, so the undeclared 7 is stored in the field itself and not moved to the
  // unknown fields.
  options.set_float_truncation_type(static_cast<FloatTruncationType>(7));
  // The shift is done in 64 bits, since 1 << 40 would overflow an int. The value checks that the
  // upper half survives.
  options.set_option_202(int64_t{1} << 40);
  options.set_runtime_budget_in_us_per_cluster(-5);
  MlirCompileOptions parsed;
  ASSERT_TRUE(parsed.ParseFromString(options.SerializeAsString()));
  EXPECT_EQ(parsed.float_truncation_type(), 7);
  EXPECT_EQ(parsed.option_202(), int64_t{1} << 40);
  EXPECT_EQ(parsed.runtime_budget_in_us_per_cluster(), -5);
}

TEST(MlirCompileOptionsWireTest, MalformedBytesFailToParse) {
  // "\x05" and "ab" are kept as separate literals because "\x05ab" would be read as one long hex
  // escape. The last case announces two bytes for field 41, but only the one-byte tag of field 2
  // follows.
  const std::vector<std::string> cases = {
      Tag(40, 0) + "\x80",                   // truncated varint
      Tag(40, 0) + std::string(11, '\xff'),  // varint over ten bytes
      Tag(1, 2) + "\x05" + "ab",             // length past the end
      Tag(1, 7),                             // no such wire type
      Tag(0, 0) + "\x01",                    // field number 0
      Tag(41, 2) + "\x02" + Tag(2, 2),       // sub-message cut short
  };
  for (const std::string& bytes : cases) {
    MlirCompileOptions options;
    EXPECT_FALSE(options.ParseFromString(bytes));
  }
}

TEST(MlirCompileOptionsMergeTest, MergeCopiesOnlyValuesThatAreSet) {
  // The defaults matter to the checks below: they supply the true ring flag and the "/tmp/" prefix
  // that the merge must leave alone.
  MlirCompileOptions into = MakeDefaultMlirCompileOptions();
  into.set_model_name("kept");
  into.add_option_65("first");
  into.mutable_user_die_partition()->set_model_name("partition");
  MlirCompileOptions from;
  from.set_skip_inter_die_ring(false);  // proto3: false is not a value
  from.set_max_num_dies(4);
  from.add_option_65("second");
  from.mutable_user_die_partition()->add_segments()->set_die_id(1);
  // Parsing its own bytes plus one extra record gives the source an unknown field. The argument is
  // complete before the parse clears the message.
  ASSERT_TRUE(
      from.ParseFromString(from.SerializeAsString() + Tag(5, 0) + "\x01"));

  into.MergeFrom(from);
  EXPECT_TRUE(into.skip_inter_die_ring());
  EXPECT_EQ(into.model_name(), "kept");
  EXPECT_EQ(into.prefix(), "/tmp/");
  EXPECT_EQ(into.max_num_dies(), 4);
  EXPECT_THAT(into.option_65(), ElementsAre("first", "second"));
  // Sub-messages are merged, not replaced: the target's name stays and the source's segment is
  // appended.
  EXPECT_EQ(into.user_die_partition().model_name(), "partition");
  ASSERT_EQ(into.user_die_partition().segments_size(), 1);
  // The source's unknown field travels along, written last.
  const std::string bytes = into.SerializeAsString();
  // The tag of field 5 fits in one byte, so the unknown record is exactly the last two.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), Tag(5, 0) + "\x01");
}

}  // namespace
}  // namespace mlir::veltran_layer
