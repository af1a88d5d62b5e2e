/*
 * Checks the default options for the first-generation chip and for small hand-made chips that flip
 * one condition at a time or leave it absent. Comparing serialized bytes also catches fields that
 * became present by accident, which value checks would miss when the value equals the default.
 */
#include "config/default_compiler_options.h"

#include "config/chip_config_loader.h"
#include "config/testing/wire_bytes.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::korvex::testing::Hex;

TEST(DefaultCompilerOptionsForChipTest, FirstGenerationChip) {
  const CompilerOptions options =
      DefaultCompilerOptionsForChip(LoadChipConfig(kFirstGenerationChipKind));
  // Exactly two present fields: model_transformer {field 5: true} and
  // min_runtime_version 13.
  EXPECT_EQ(Hex(options.SerializeAsString()),
            "72022801"
            "90010d");
  // The loaded chip has wide memory, so the padding message is never created and both switches
  // keep their default of true.
  EXPECT_FALSE(options.has_zero_padding());
  EXPECT_TRUE(options.model_transformer().fit_classifier_layers());
  EXPECT_EQ(options.model_transformer().fitter_setting(), 30000);
  // The 30000 read above is only the declared default; nothing stored it.
  EXPECT_FALSE(options.model_transformer().has_fitter_setting());
  EXPECT_EQ(options.min_runtime_version(), 13);
}

TEST(DefaultCompilerOptionsForChipTest, ChipWithoutWideMemoryTurnsPaddingOff) {
  ChipConfig chip;
  // The zero has to be stored, since an unset size reads as a non-zero default.
  chip.mutable_tile_config()->set_wide_memory_bytes(0);
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  EXPECT_TRUE(options.zero_padding().has_pad_parameters());
  EXPECT_FALSE(options.zero_padding().pad_parameters());
  EXPECT_FALSE(options.zero_padding().pad_movement_layers());
  // 5a is field 11 with a length of 4: two switches, each written as a present zero.
  EXPECT_EQ(Hex(options.SerializeAsString()),
            "5a0408001000"
            "72022801"
            "90010d");

  // An absent tile configuration reads the default 524288 bytes.
  EXPECT_FALSE(DefaultCompilerOptionsForChip(ChipConfig()).has_zero_padding());
}

TEST(DefaultCompilerOptionsForMlirTest, FirstGenerationChip) {
  const CompilerOptions options =
      DefaultCompilerOptionsForMlir(LoadChipConfig(kFirstGenerationChipKind));
  EXPECT_TRUE(options.program_pass_1() && options.program_pass_2() &&
              options.program_pass_3());
  const ProgramOptimizationOptions& optimization =
      options.program_optimization();
  EXPECT_TRUE(optimization.optimize_when_encoding());
  // The switch is stored as false, because this chip has sync_pairs_in_one_chunk set; checking
  // presence tells that apart from a switch that was never written.
  EXPECT_TRUE(optimization.has_optimize_when_generating());
  EXPECT_FALSE(optimization.optimize_when_generating());
  EXPECT_TRUE(optimization.cached_layer_pass());
  EXPECT_TRUE(options.model_transformer().fit_classifier_layers());
  EXPECT_TRUE(options.model_transformer().prelu_fusion());
  EXPECT_EQ(options.min_runtime_version(), 13);
}

TEST(DefaultCompilerOptionsForMlirTest, FollowsTheChipSwitches) {
  ChipConfig chip;
  // Both chip switches are the reverse of what the first-generation test sees, so the two derived
  // options must flip as well: generating becomes true and prelu_fusion a stored false.
  chip.mutable_host_interface()->set_sync_pairs_in_one_chunk(false);
  chip.mutable_tile_config()->set_tensor_op_option_165(true);
  const CompilerOptions options = DefaultCompilerOptionsForMlir(chip);
  EXPECT_TRUE(options.program_optimization().optimize_when_generating());
  EXPECT_TRUE(options.model_transformer().has_prelu_fusion());
  EXPECT_FALSE(options.model_transformer().prelu_fusion());
}

}  // namespace
}  // namespace korvex
