#include "mlir/layer/options/compile_option_defaults.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace mlir::veltran_layer {
namespace {

TEST(MakeDefaultMlirCompileOptionsTest, HoldsTheDefaultsTable) {
  const MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  EXPECT_EQ(options.prefix(), "/tmp/");
  EXPECT_EQ(options.chip(), 0);
  EXPECT_EQ(options.max_num_dies(), 1);
  EXPECT_TRUE(options.skip_inter_die_ring());
  EXPECT_EQ(options.data_parallelism_inner(), 1);
  EXPECT_EQ(options.data_parallelism_outer(), 1);
  EXPECT_EQ(options.boundary_executable_value(), -1);
  EXPECT_EQ(options.compiler_option_43(), -1);
  EXPECT_TRUE(options.keep_single_die());
  EXPECT_TRUE(options.compiler_option_14_flag());
  EXPECT_EQ(options.compiler_option_14_a(), 30000);
  EXPECT_EQ(options.compiler_option_14_b(), 5000);
  EXPECT_EQ(options.compiler_option_14_c(), 60000);
  EXPECT_EQ(options.compiler_option_102(), 1);
  ASSERT_TRUE(options.has_compiler_option_104());
  EXPECT_EQ(options.compiler_option_104().bank_padding_mode(),
            korvex::BANK_PADDING_MODE_2);
  // Left at zero: a compile must choose its truncation type.
  EXPECT_EQ(options.float_truncation_type(), FLOAT_TRUNCATION_TYPE_UNSPECIFIED);
  EXPECT_FALSE(options.set_boundary_executable_option());
  EXPECT_EQ(MakeDefaultMlirCompileOptions(7).chip(), 7);
}

TEST(GetFloatTruncationTargetTest, FollowsChipSwitchAndType) {
  struct Case {
    std::optional<int32_t> chip;
    bool disable;
    int type;
    absl::StatusCode code;
    TruncationTarget target;
  };
  const Case cases[] = {
      {std::nullopt, false, 0, absl::StatusCode::kInvalidArgument, {}},
      {std::nullopt, false, 1, absl::StatusCode::kOk, TruncationTarget::kNone},
      {std::nullopt, false, 2, absl::StatusCode::kOk,
       TruncationTarget::kBfloat},
      {std::nullopt, false, 3, absl::StatusCode::kOk, TruncationTarget::kHalf},
      {std::nullopt, false, 7, absl::StatusCode::kUnimplemented, {}},
      {std::nullopt, false, -1, absl::StatusCode::kUnimplemented, {}},
      // Chip 5 and the switch win over whatever the type says.
      {5, false, 0, absl::StatusCode::kOk, TruncationTarget::kNone},
      {5, false, 3, absl::StatusCode::kOk, TruncationTarget::kNone},
      {std::nullopt, true, 0, absl::StatusCode::kOk, TruncationTarget::kNone},
      {std::nullopt, true, 7, absl::StatusCode::kOk, TruncationTarget::kNone},
      {4, false, 2, absl::StatusCode::kOk, TruncationTarget::kBfloat},
  };
  for (const Case& c : cases) {
    MlirCompileOptions options = MakeDefaultMlirCompileOptions(c.chip);
    options.set_disable_float_truncation(c.disable);
    options.set_float_truncation_type(static_cast<FloatTruncationType>(c.type));
    const absl::StatusOr<TruncationTarget> target =
        GetFloatTruncationTarget(options);
    SCOPED_TRACE(::testing::Message()
                 << "chip " << c.chip.value_or(0) << " disable " << c.disable
                 << " type " << c.type);
    ASSERT_EQ(target.status().code(), c.code) << target.status();
    if (target.ok()) EXPECT_EQ(*target, c.target);
  }
}

TEST(GetFloatTruncationTargetTest, FailuresSayWhatIsWrong) {
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  EXPECT_EQ(GetFloatTruncationTarget(options).status().message(),
            "'float_truncation_type' is unspecified.");
  options.set_float_truncation_type(static_cast<FloatTruncationType>(7));
  EXPECT_EQ(GetFloatTruncationTarget(options).status().message(),
            "The enum value of 'float_truncation_type' is not implemented.");
}

TEST(LoadSystemConfigTest, RefusesAnEmptyNameThenTextForm) {
  const MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  const absl::StatusOr<korvex::ChipConfig> empty =
      LoadSystemConfig("", options);
  EXPECT_EQ(empty.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(empty.status().message(), "system_config_filename can't be empty.");
  // Text form is out of reach of lite messages, present file or not.
  EXPECT_EQ(
      LoadSystemConfig("/nonexistent/system.pbtxt", options).status().code(),
      absl::StatusCode::kUnimplemented);
}

TEST(CheckSystemConfigDiesTest, DieCountBoundsMaxNumDies) {
  struct Case {
    bool system_section;
    int32_t dies;
    int32_t max_num_dies;
    bool ok;
  };
  const Case cases[] = {
      {false, 0, 0, true},
      {false, 0, 1, true},
      {false, 0, 2, false},
      {true, 4, 4, true},
      {true, 4, 5, false},
      {true, 1, 2, false},
      {true, 2, 1, true},
      // A section without its die count holds the count's default, 1.
      {true, -1, 2, false},
  };
  for (const Case& c : cases) {
    korvex::ChipConfig config;
    if (c.system_section) {
      korvex::FeedConfig* section = config.mutable_chip_field14();
      if (c.dies >= 0) section->set_value_2(c.dies);
    }
    MlirCompileOptions options = MakeDefaultMlirCompileOptions();
    options.set_max_num_dies(c.max_num_dies);
    const absl::Status status = CheckSystemConfigDies(config, options);
    EXPECT_EQ(status.ok(), c.ok)
        << c.system_section << " " << c.dies << " " << c.max_num_dies;
    if (!status.ok()) EXPECT_EQ(status.message(), "invalid --max_num_dies");
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
