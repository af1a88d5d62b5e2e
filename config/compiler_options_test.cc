// Presence, declared defaults and wire form of the compiler options.
#include <string>

#include "absl/status/status.h"
#include "config/compiler_options.pb.h"
#include "config/enum_names.h"
#include "config/testing/wire_bytes.h"
#include "config/text_format.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::korvex::testing::Bytes;
using ::korvex::testing::Hex;
using ::korvex::testing::ParseOrFail;

// Getters of unset fields return the default declared in the schema without storing it, so the
// message still serializes to nothing although many of the values read are not zero.
TEST(CompilerOptionsTest, FreshMessageReadsDefaultsAndWritesNothing) {
  const CompilerOptions options;
  EXPECT_EQ(options.SerializeAsString(), "");
  // This is the largest int32, so an unset minimum is not below any version number it is compared
  // with.
  EXPECT_EQ(options.min_runtime_version(), 2147483647);
  EXPECT_EQ(options.bank_padding_mode(), BANK_PADDING_MODE_2);
  EXPECT_EQ(options.depthwise_z_limit(), 256u);
  EXPECT_EQ(options.convolution_z_limit(), 4u);
  EXPECT_EQ(options.reshape_movement_setting(), 1536);
  EXPECT_EQ(options.instruction_chunk_bytes(), -1);
  EXPECT_EQ(options.fully_connected_min_gain(), 1);
  // The estimate is checked for presence, because a value of 0.0 alone would not tell an absent
  // estimate from a stored one.
  EXPECT_FALSE(options.has_run_time_estimate_ms());
}

// The getter of an absent sub-message returns a shared default instance, so nested defaults can be
// read without a null check.
TEST(CompilerOptionsTest, AbsentSubMessagesReadTheirDeclaredDefaults) {
  const CompilerOptions options;
  const MemoryAllocatorOptions& allocator = options.memory_allocator();
  EXPECT_EQ(allocator.num_search_workers(), 1);
  EXPECT_EQ(allocator.time_limit_ms(), 900000);
  EXPECT_EQ(allocator.second_time_limit_ms(), 5000);
  EXPECT_TRUE(allocator.second_allocator_first());
  EXPECT_TRUE(allocator.flag_24());
  EXPECT_EQ(allocator.SerializeAsString(), "");
  EXPECT_EQ(options.parallelism().row_groups(), 1);
  EXPECT_EQ(options.parallelism().column_groups(), 1);
  EXPECT_EQ(options.model_transformer().fitter_setting(), 30000);
  EXPECT_EQ(options.model_transformer().fitter_time_limit_ms(), 5000);
  EXPECT_EQ(options.model_transformer().allocator_setting(), 60000);
  EXPECT_TRUE(options.zero_padding().pad_parameters());
  EXPECT_TRUE(options.zero_padding().pad_movement_layers());
  EXPECT_EQ(options.fitter_policy().policy(), FITTER_POLICY_1);
  EXPECT_EQ(options.executable_flags().streamed_flag_threshold_bytes(), -1);
  EXPECT_EQ(options.z_in_tiling().tiling_kind(), Z_IN_TILING_KIND_0);
  // The field of the same name has a different default in each message: mode 0 here, mode 2 in
  // CompilerOptions. An unset mode therefore means something else depending on which message it is
  // read from.
  EXPECT_EQ(BankPaddingOptions().bank_padding_mode(), BANK_PADDING_MODE_0);
  // The reads above must not have created the sub-messages; calling a mutable_ accessor instead
  // would have made them present.
  EXPECT_FALSE(options.has_memory_allocator() || options.has_zero_padding());
}

// The values checked after Clear are first set to something other than their defaults, so a field
// that kept its old value would show up as a wrong reading or as leftover bytes.
TEST(CompilerOptionsTest, ClearAfterSettingEverythingEqualsAFreshMessage) {
  CompilerOptions options;
  options.set_embed_compiled_model_info(true);
  options.mutable_parallelism()->set_row_groups(2);
  options.mutable_parameter_caching()->set_enabled(true);
  options.set_depthwise_z_limit(1);
  options.mutable_zero_padding()->set_pad_parameters(false);
  options.mutable_memory_allocator()->set_time_limit_ms(3);
  options.mutable_executable_flags()->add_flagged_layer_names("conv");
  options.mutable_executable_flags()->set_streamed_flag_threshold_bytes(8);
  options.mutable_model_transformer()->set_fitter_setting(9);
  options.set_min_runtime_version(12);
  options.set_run_time_estimate_ms(1.5f);
  options.mutable_fitter_policy()->set_policy(FITTER_POLICY_2);
  options.set_label("label");
  options.mutable_program_optimization()->set_cached_layer_pass(true);
  options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
  options.set_reshape_movement_setting(2);
  options.set_hib_mode(HIB_MODE_1);
  options.mutable_z_in_tiling()->set_tiling_kind(Z_IN_TILING_KIND_3);
  options.mutable_fitter_strategies()->set_merge_strategy(
      FITTER_MERGE_STRATEGY_3);
  options.set_begin_program_value(4);
  options.set_instruction_chunk_bytes(4096);
  options.set_fully_connected_min_gain(5);
  options.set_bank_padding_mode(BANK_PADDING_MODE_4);
  options.set_narrow_memory_bytes(4);
  options.mutable_extension()->set_enabled(true);

  options.Clear();
  // Empty output shows that presence was reset as well: a field still marked present would be
  // written even if it held its default.
  EXPECT_EQ(options.SerializeAsString(), "");
  EXPECT_EQ(options.min_runtime_version(), 2147483647);
  EXPECT_EQ(options.depthwise_z_limit(), 256u);
  EXPECT_EQ(options.reshape_movement_setting(), 1536);
  EXPECT_EQ(options.instruction_chunk_bytes(), -1);
  EXPECT_EQ(options.fully_connected_min_gain(), 1);
  EXPECT_EQ(options.bank_padding_mode(), BANK_PADDING_MODE_2);
  EXPECT_FALSE(options.has_memory_allocator());
  // Clear has to reach into nested messages. The limit was set to 3 and must read 900000 again,
  // even if the library keeps the cleared sub-message allocated for reuse.
  EXPECT_EQ(options.memory_allocator().time_limit_ms(), 900000);
  EXPECT_TRUE(options.zero_padding().pad_parameters());
  EXPECT_EQ(options.executable_flags().flagged_layer_names_size(), 0);
  EXPECT_EQ(options.executable_flags().streamed_flag_threshold_bytes(), -1);
  EXPECT_EQ(options.fitter_policy().policy(), FITTER_POLICY_1);
}

TEST(CompilerOptionsTest, WireForm) {
  CompilerOptions negative_version;
  // The field number is 18 and the wire type varint: 18 << 3 is 144, written low seven bits first
  // as 90 01. A negative int32 is sign-extended to 64 bits, so -1 takes ten bytes rather than
  // five.
  negative_version.set_min_runtime_version(-1);
  EXPECT_EQ(Hex(negative_version.SerializeAsString()),
            "9001"
            "ffffffffffffffffff01");

  // Present at 0.0, unlike an absent estimate: a four-byte float is written.
  CompilerOptions zero_estimate;
  // The tag b5 01 is 181, or 22 << 3 | 5: field 22 with four fixed bytes.
  zero_estimate.set_run_time_estimate_ms(0.0f);
  EXPECT_TRUE(zero_estimate.has_run_time_estimate_ms());
  EXPECT_EQ(Hex(zero_estimate.SerializeAsString()), "b50100000000");

  // Two-byte tags of the high field numbers.
  MemoryAllocatorOptions allocator;
  // b8 01 is 184, field 23, and c0 01 is 192, field 24. The second value equals its declared
  // default and is still written, because presence decides what is serialized, not the value.
  allocator.set_second_allocator_first(false);
  allocator.set_flag_24(true);
  EXPECT_EQ(Hex(allocator.SerializeAsString()),
            "b80100"
            "c00101");
  ParameterCachingOptions caching;
  // The setters run in the opposite order to the output, which follows field numbers: 2 first,
  // then 101 (a8 06 is 808, or 101 << 3). Being unsigned, 4000000000 fits in five varint bytes; a
  // negative int32 would need ten.
  caching.set_plan_by_loop(true);
  caching.set_reserved_setting(4000000000u);
  EXPECT_EQ(Hex(caching.SerializeAsString()),
            "1080d0acf30e"
            "a80601");

  // Names are written once per element between fields 1 and 3.
  ExecutableFlagOptions flags;
  flags.set_flag_all_layers(true);
  flags.add_flagged_layer_names("a");
  flags.add_flagged_layer_names("b");
  flags.set_streamed_flag(true);
  // Storing -1 explicitly costs eleven bytes although an unset threshold reads the same.
  flags.set_streamed_flag_threshold_bytes(-1);
  EXPECT_EQ(Hex(flags.SerializeAsString()),
            "0801"
            "120161"
            "120162"
            "1801"
            "20ffffffffffffffffff01");
}

TEST(CompilerOptionsTest, UnknownFieldsFollowTheKnownOnes) {
  // Unused field 300 (varint 5), then field 1.
  const CompilerOptions options =
      ParseOrFail<CompilerOptions>(Bytes({0xe0, 0x12, 5, 0x08, 1}));
  // The tag e0 12 is 2400, or 300 << 3. The input has the unknown field first, but writing puts
  // the known field ahead of it, so a round trip keeps the data and not the byte order.
  EXPECT_TRUE(options.embed_compiled_model_info());
  EXPECT_EQ(Hex(options.SerializeAsString()),
            "0801"
            "e01205");
}

// A number that the enum does not declare is kept with the unknown fields: the has_ accessor stays
// false, the getter returns the declared default, and the original bytes come back when the
// message is written.
TEST(CompilerOptionsTest, OutOfRangeEnumValuesStayUnknown) {
  // c0 06 is 832, or 104 << 3, so field 104 carries the undeclared value 7.
  const std::string padding = Bytes({0xc0, 0x06, 7});
  const CompilerOptions options = ParseOrFail<CompilerOptions>(padding);
  EXPECT_FALSE(options.has_bank_padding_mode());
  EXPECT_EQ(options.bank_padding_mode(), BANK_PADDING_MODE_2);
  EXPECT_EQ(options.SerializeAsString(), padding);

  // 98 02 is 280, or 35 << 3: field 35 with the undeclared value 2.
  const std::string hib = Bytes({0x98, 0x02, 2});
  EXPECT_FALSE(ParseOrFail<CompilerOptions>(hib).has_hib_mode());

  // The values 4 and 3 lie on either side of the enum's upper end: the first stays unknown, the
  // second is stored.
  const FitterStrategyOptions merge4 =
      ParseOrFail<FitterStrategyOptions>(Bytes({0x18, 4}));
  EXPECT_FALSE(merge4.has_merge_strategy());
  EXPECT_EQ(Hex(merge4.SerializeAsString()), "1804");
  const FitterStrategyOptions merge3 =
      ParseOrFail<FitterStrategyOptions>(Bytes({0x18, 3}));
  EXPECT_EQ(merge3.merge_strategy(), FITTER_MERGE_STRATEGY_3);

  // The limit belongs to each enum. The same two bytes that gave a valid merge strategy above are
  // out of range here.
  const ParameterCachingOptions placement =
      ParseOrFail<ParameterCachingOptions>(Bytes({0x18, 3}));
  EXPECT_FALSE(placement.has_placement_strategy());
  EXPECT_EQ(placement.placement_strategy(), CACHING_PLACEMENT_STRATEGY_0);
}

// Merging overwrites scalars that are present in the source, recurses into sub-messages and
// appends repeated fields; whatever the source leaves unset survives in the target.
TEST(CompilerOptionsTest, MergeCopiesPresentFieldsAndAppendsNames) {
  CompilerOptions target;
  target.set_min_runtime_version(12);
  target.mutable_memory_allocator()->set_time_limit_ms(7);
  target.mutable_executable_flags()->add_flagged_layer_names("t1");
  target.mutable_executable_flags()->add_flagged_layer_names("t2");

  CompilerOptions source;
  source.mutable_memory_allocator()->set_second_time_limit_ms(200);
  for (const char* name : {"s1", "s2", "s3"}) {
    source.mutable_executable_flags()->add_flagged_layer_names(name);
  }
  // A stored false counts as present, so the merge carries it over and the target gains the field.
  source.set_embed_compiled_model_info(false);
  target.MergeFrom(source);

  EXPECT_EQ(target.min_runtime_version(), 12);
  EXPECT_EQ(target.memory_allocator().time_limit_ms(), 7);
  EXPECT_EQ(target.memory_allocator().second_time_limit_ms(), 200);
  EXPECT_TRUE(target.has_embed_compiled_model_info());
  // The target's own names stay in front, giving t1, t2, s1, s2, s3.
  const auto& names = target.executable_flags().flagged_layer_names();
  ASSERT_EQ(names.size(), 5);
  EXPECT_EQ(names[0], "t1");
  EXPECT_EQ(names[2], "s1");
  EXPECT_EQ(names[4], "s3");

  const std::string before = target.SerializeAsString();
  // Copying a message onto itself has to change nothing. A copy is a clear followed by a merge, so
  // without a check for the same object it would erase its own source.
  target.CopyFrom(target);
  EXPECT_EQ(target.SerializeAsString(), before);
}

TEST(EnumNamesTest, ValuesPrintAsDecimalNumbers) {
  EXPECT_EQ(ZInTilingKindName(0), "0");
  EXPECT_EQ(ZInTilingKindName(Z_IN_TILING_KIND_4), "4");
  // 5 and -1 are the nearest values outside the table. They give an empty text, whereas
  // EnumValueName has no range and prints whatever number it gets.
  EXPECT_EQ(ZInTilingKindName(5), "");
  EXPECT_EQ(ZInTilingKindName(-1), "");
  EXPECT_EQ(EnumValueName(BANK_PADDING_MODE_3), "3");
}

TEST(TextFormatTest, ReadingTextIsUnimplemented) {
  CompilerOptions options;
  // Setting a field beforehand shows that the failing call neither clears the message nor applies
  // part of the text.
  options.set_chip_id(3);
  const absl::Status status =
      ParseTextFormat("min_runtime_version: 12", &options);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(options.chip_id(), 3);
  EXPECT_FALSE(options.has_min_runtime_version());
}

}  // namespace
}  // namespace korvex
