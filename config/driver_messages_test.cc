// Wire behaviour of the driver's messages: zero values are not written,
// repeated integers are packed, strings must be valid UTF-8.
#include <string>

#include "config/chip_config_loader.h"
#include "config/compile_report.pb.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "config/default_compiler_options.h"
#include "config/testing/wire_bytes.h"
#include "config/validation_config.pb.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::korvex::testing::Bytes;
using ::korvex::testing::Hex;
using ::korvex::testing::ParseOrFail;

// These scalar fields have no presence of their own: storing zero or false is the same as leaving
// them unset, unlike in CompilerOptions, where a stored false is written.
TEST(DriverMessagesTest, ZeroValuesAreNotWritten) {
  ModelCompileSpec model_spec;
  model_spec.set_enable_multiple_subgraphs(false);
  model_spec.set_support_profile(0);
  EXPECT_EQ(model_spec.SerializeAsString(), "");

  CompileRequest request;
  request.set_chip_type(1);
  EXPECT_EQ(Hex(request.SerializeAsString()), "1801");

  CompileStatus status;
  EXPECT_EQ(status.SerializeAsString(), "");
  status.set_code(1);
  EXPECT_EQ(Hex(status.SerializeAsString()), "0801");

  ValidationEntry entry;
  // A negative value is not zero, so it is written, sign-extended to ten bytes after the tag for
  // field 3.
  entry.set_max_input_width(-1);
  EXPECT_EQ(Hex(entry.SerializeAsString()), "18ffffffffffffffffff01");
}

TEST(DriverMessagesTest, RepeatedIntegersArePackedAndReadEitherWay) {
  OperationLog log;
  log.add_node_codes(0);
  log.add_node_codes(3);
  log.add_node_codes(0);
  // 22 is field 4 as one length-delimited block of three bytes. Zeros inside a list are elements,
  // so they are written, and dropping them would shift the later codes.
  EXPECT_EQ(Hex(log.SerializeAsString()), "2203000300");

  // 20 is the same field 4 as separate varints, one tag per element; a reader has to accept this
  // form too.
  const OperationLog unpacked =
      ParseOrFail<OperationLog>(Bytes({0x20, 5, 0x20, 6}));
  ASSERT_EQ(unpacked.node_codes_size(), 2);
  EXPECT_EQ(unpacked.node_codes(1), 6);

  SubgraphNodeList nodes;
  nodes.add_node_indices(1);
  nodes.add_node_indices(2);
  EXPECT_EQ(Hex(nodes.SerializeAsString()), "0a020102");
}

TEST(DriverMessagesTest, MapsAreNestedRecordsAndMergeReplacesValues) {
  OperatorStatusCounts counts;
  (*counts.mutable_counts())[7] = 2;
  // Each map entry is a record of its own with the key as field 1 and the value as field 2: 08 07
  // is key 7, 10 02 is count 2.
  EXPECT_EQ(Hex(counts.SerializeAsString()), "0a0408071002");

  OperatorStatusCounts update;
  (*update.mutable_counts())[7] = 5;
  (*update.mutable_counts())[1] = 1;
  // For key 7 the merge replaces 2 with 5 rather than adding them up to 7, and key 1 is inserted,
  // which leaves two entries.
  counts.MergeFrom(update);
  EXPECT_EQ(counts.counts().at(7), 5);
  EXPECT_EQ(counts.counts().size(), 2u);

  // The outer map holds messages that contain a map themselves; indexing creates the missing entry
  // at each level.
  ModelCompileReport report;
  (*(*report.mutable_operator_counts())[3].mutable_counts())[1] = 4;
  const ModelCompileReport parsed =
      ParseOrFail<ModelCompileReport>(report.SerializeAsString());
  EXPECT_EQ(parsed.operator_counts().at(3).counts().at(1), 4);
}

// The source's two switches are false, which cannot be told from unset, so the target keeps its
// true values. A merge therefore cannot turn such a switch off.
TEST(DriverMessagesTest, MergeCopiesOnlyNonZeroScalars) {
  ModelCompileSpec target;
  target.set_enable_multiple_subgraphs(true);
  target.set_use_direct_converter(true);
  target.set_support_profile(1);
  ModelCompileSpec source;
  source.set_support_profile(3);
  source.add_intermediate_tensors("t");
  target.MergeFrom(source);
  EXPECT_TRUE(target.enable_multiple_subgraphs());
  EXPECT_TRUE(target.use_direct_converter());
  EXPECT_EQ(target.support_profile(), 3);
  EXPECT_EQ(target.intermediate_tensors_size(), 1);
}

TEST(DriverMessagesTest, StringsMustBeValidUtf8BytesNeedNot) {
  const std::string invalid = "\xff\xfe";
  for (const int field_tag :
       {0x0a, 0x3a}) {  // intermediate_tensors and input_tensors.
    // The bytes are put together by hand: a tag, the length 2 and the invalid text, then wrapped
    // as field 4 (tag 22) of a request. A bad string in the nested message must make the whole
    // parse fail.
    std::string model_spec = Bytes({static_cast<unsigned char>(field_tag), 2});
    model_spec += invalid;
    std::string request =
        Bytes({0x22, static_cast<unsigned char>(model_spec.size())});
    request += model_spec;
    CompileRequest parsed;
    EXPECT_FALSE(parsed.ParseFromString(request)) << Hex(request);
  }
  // Writing an invalid string reports an error but writes it all the same.
  ModelCompileSpec invalid_spec;
  invalid_spec.add_input_tensors(invalid);
  EXPECT_EQ(Hex(invalid_spec.SerializeAsString()), "3a02fffe");

  std::string model = Bytes({0x0a, 2});
  model += invalid;
  // model_contents is a bytes field, so the same two bytes that were refused above are accepted
  // and returned unchanged.
  const CompileRequest request = ParseOrFail<CompileRequest>(model);
  EXPECT_EQ(request.model_contents(0), invalid);
}

TEST(DriverMessagesTest, UnknownFieldsAreKept) {
  // OperationLog has no field 1.
  const std::string field1 = Bytes({0x08, 5});
  EXPECT_EQ(ParseOrFail<OperationLog>(field1).SerializeAsString(), field1);
}

TEST(DriverMessagesTest, ModelCompileSpecCopiesItsChipConfiguration) {
  ModelCompileSpec model_spec;
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  // The copy is deep: changing the clock of the original afterwards must not show in it.
  ModelCompileSpec copy(model_spec);
  model_spec.mutable_chip_config()->set_clock_frequency_hz(1);
  EXPECT_EQ(copy.chip_config().clock_frequency_hz(), 500000000);
  // This pins the encoded size of the whole chip configuration, so adding a field there, even one
  // holding zero, changes the number.
  EXPECT_EQ(copy.chip_config().ByteSizeLong(), 546u);
}

// The request a command-line compile builds for one model file "abc" with
// minimum runtime version 12, the allocator switch off and multiple
// subgraphs on.
TEST(DriverMessagesTest, CommandLineRequestBytes) {
  CompileRequest request;
  *request.mutable_compiler_options() =
      DefaultCompilerOptionsForChip(LoadChipConfig(kFirstGenerationChipKind));
  CompilerOptions& options = *request.mutable_compiler_options();
  // From here on the command line's choices go on top of the chip defaults, so the version 13
  // stored by DefaultCompilerOptionsForChip becomes 12.
  options.mutable_parameter_caching()->set_enabled(true);
  options.mutable_memory_allocator()->set_time_limit_ms(300000);
  options.mutable_memory_allocator()->set_second_allocator_first(false);
  options.mutable_memory_allocator()->set_second_time_limit_ms(200);
  options.set_min_runtime_version(12);
  // False equals what an unset switch would mean, yet storing it adds the bytes 08 00.
  options.set_embed_compiled_model_info(false);
  options.mutable_extension()->set_enabled(true);
  request.set_chip_type(1);
  request.add_model_contents("abc");
  request.add_model_specs()->set_enable_multiple_subgraphs(true);

  // Fields come out by number, not in the order they were set, so the model comes first. Lengths
  // cover nested content: 1e is the 30 bytes of options and 0a the 10 bytes of allocator settings,
  // where e0 a7 12 is 300000 and c8 01 is 200.
  EXPECT_EQ(Hex(request.SerializeAsString()),
            "0a03616263"  // model_contents
            "121e"        // compiler_options
            "0800"        //   1: false, present
            "32020801"    //   6: {enabled}
            "620a"
            "10e0a712"
            "18c801"
            "b80100"      //   12: {300000, 200, false}
            "72022801"    //   14: {5: true}
            "90010c"      //   18: 12
            "c20c020801"  //   200: {enabled}
            "1801"        // chip_type
            "22021001");  // model_specs
}

}  // namespace
}  // namespace korvex
