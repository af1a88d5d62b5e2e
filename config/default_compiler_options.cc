/*
 * Builds the options a compile starts from by storing a few overrides, some chosen by the chip, in
 * an empty message. The MLIR variant starts from the general one, so a change there reaches both.
 */
#include "config/default_compiler_options.h"

namespace korvex {
namespace {

// The first runtime version with the features this compiler relies on.
constexpr int kDefaultMinRuntimeVersion = 13;

}  // namespace

CompilerOptions DefaultCompilerOptionsForChip(const ChipConfig& chip) {
  CompilerOptions options;
  if (chip.tile_config().wide_memory_bytes() == 0) {
    // Both switches are true by default, so turning padding off needs a stored false. A chip
    // without a tile configuration reads 524288 bytes and does not get here.
    ZeroPaddingOptions& padding = *options.mutable_zero_padding();
    padding.set_pad_parameters(false);
    padding.set_pad_movement_layers(false);
  }
  options.mutable_model_transformer()->set_fit_classifier_layers(true);
  options.set_min_runtime_version(kDefaultMinRuntimeVersion);
  return options;
}

CompilerOptions DefaultCompilerOptionsForMlir(const ChipConfig& chip) {
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.set_program_pass_1(true);
  options.set_program_pass_2(true);
  options.set_program_pass_3(true);
  ProgramOptimizationOptions& optimization =
      *options.mutable_program_optimization();
  optimization.set_optimize_when_encoding(true);
  // Stored whether true or false, so the field is present for every chip.
  optimization.set_optimize_when_generating(
      !chip.host_interface().sync_pairs_in_one_chunk());
  optimization.set_cached_layer_pass(true);
  ModelTransformerOptions& transformer = *options.mutable_model_transformer();
  transformer.set_fit_classifier_layers(true);
  transformer.set_prelu_fusion(!chip.tile_config().tensor_op_option_165());
  return options;
}

}  // namespace korvex
