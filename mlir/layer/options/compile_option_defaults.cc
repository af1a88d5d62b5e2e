#include "mlir/layer/options/compile_option_defaults.h"

#include "config/compiler_options.pb.h"
#include "config/text_format.h"

namespace mlir::veltran_layer {

namespace {

// Chip 5 has no float truncation at all.
constexpr int32_t kChipWithoutFloatTruncation = 5;

}  // namespace

MlirCompileOptions MakeDefaultMlirCompileOptions(std::optional<int32_t> chip) {
  MlirCompileOptions options;
  options.set_prefix("/tmp/");
  if (chip.has_value()) options.set_chip(*chip);
  options.set_max_num_dies(1);
  options.set_skip_inter_die_ring(true);
  options.set_data_parallelism_inner(1);
  options.set_data_parallelism_outer(1);
  options.set_boundary_executable_value(-1);
  options.set_compiler_option_43(-1);
  options.set_keep_single_die(true);
  options.set_compiler_option_14_flag(true);
  options.set_compiler_option_14_a(30000);
  options.set_compiler_option_14_b(5000);
  options.set_compiler_option_14_c(60000);
  options.set_compiler_option_102(1);
  options.mutable_compiler_option_104()->set_bank_padding_mode(
      korvex::BANK_PADDING_MODE_2);
  return options;
}

absl::StatusOr<korvex::ChipConfig> LoadSystemConfig(
    absl::string_view file_name, const MlirCompileOptions& options) {
  if (file_name.empty()) {
    return absl::InvalidArgumentError("system_config_filename can't be empty.");
  }
  korvex::ChipConfig config;
  if (absl::Status parsed = korvex::ParseTextFormat("", &config);
      !parsed.ok()) {
    return parsed;
  }
  if (absl::Status dies = CheckSystemConfigDies(config, options); !dies.ok()) {
    return dies;
  }
  return config;
}

absl::Status CheckSystemConfigDies(const korvex::ChipConfig& config,
                                   const MlirCompileOptions& options) {
  const int32_t dies =
      config.has_chip_field14() ? config.chip_field14().value_2() : 1;
  if (options.max_num_dies() > dies) {
    return absl::InvalidArgumentError("invalid --max_num_dies");
  }
  return absl::OkStatus();
}

absl::StatusOr<TruncationTarget> GetFloatTruncationTarget(
    const MlirCompileOptions& options) {
  if (options.chip() == kChipWithoutFloatTruncation ||
      options.disable_float_truncation()) {
    return TruncationTarget::kNone;
  }
  switch (options.float_truncation_type()) {
    case FLOAT_TRUNCATION_TYPE_UNSPECIFIED:
      return absl::InvalidArgumentError(
          "'float_truncation_type' is unspecified.");
    case FLOAT_TRUNCATION_TYPE_NONE:
      return TruncationTarget::kNone;
    case FLOAT_TRUNCATION_TYPE_BFLOAT16:
      return TruncationTarget::kBfloat;
    case FLOAT_TRUNCATION_TYPE_FLOAT16:
      return TruncationTarget::kHalf;
    default:
      return absl::UnimplementedError(
          "The enum value of 'float_truncation_type' is not implemented.");
  }
}

}  // namespace mlir::veltran_layer
