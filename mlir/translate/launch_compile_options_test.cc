/*
 * Checks the launch naming and the mapping from compile options to compiler options against a real
 * chip configuration. One test sets the options to telling values and looks for them in the
 * result, one leaves them unset and compares with the chip's defaults, and one feeds values that
 * must be refused. Memory sizes are computed from the chip's row and limit, so the tests hold no
 * fixed byte counts.
 */
#include "mlir/translate/launch_compile_options.h"

#include "absl/status/status.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/options/compile_option_defaults.h"

namespace mlir::veltran_graph {
namespace {

using ::testing::HasSubstr;
using veltran_layer::MlirCompileOptions;

// The function-local static is loaded on the first call and then shared by the tests through a
// const reference.
const korvex::ChipConfig& Chip() {
  static const korvex::ChipConfig chip = korvex::LoadChipConfig(0);
  return chip;
}

// One counter serves all the calls, so the order of the expectations matters: each call moves its
// die's count on by one.
TEST(NextLaunchModelNameTest, CountsLaunchesPerDie) {
  MlirCompileOptions options;
  OffloadCounter counter;
  EXPECT_EQ(NextLaunchModelName(options, 0, counter), "");
  EXPECT_EQ(NextLaunchModelName(options, 0, counter), "_offload1");
  EXPECT_EQ(NextLaunchModelName(options, 0, counter), "_offload2");
  options.set_model_name("net");
  // Die 0 has been counted three times by now, yet die 2 starts without an offload suffix, which
  // shows the counts are separate.
  EXPECT_EQ(NextLaunchModelName(options, 2, counter), "net_die2");
  EXPECT_EQ(NextLaunchModelName(options, 2, counter), "net_die2_offload1");
  // A negative die gets no die suffix but has its own count, so its first name is the bare base.
  EXPECT_EQ(NextLaunchModelName(options, -3, counter), "net");
  EXPECT_EQ(NextLaunchModelName(options, -3, counter), "net_offload1");
}

// Every copied field gets a value of its own, so that a swapped pair shows.
TEST(LaunchCompilerOptionsTest, CopiesEachFieldToItsPlace) {
  // Starts from the path's own defaults and then overrides them, with level 0 to select
  // DefaultCompilerOptionsForChip.
  MlirCompileOptions options = veltran_layer::MakeDefaultMlirCompileOptions();
  options.set_opt_level(0);
  options.set_narrow_memory_rows_reserve_for_tracing(11);
  options.set_scalar_memory_rows_reserve_for_tracing(12);
  options.set_compiler_option_1(true);
  options.set_enable_parameter_caching(true);
  options.set_compiler_option_7(true);
  options.set_compiler_option_29(true);
  options.set_compiler_option_37(true);
  options.set_data_parallelism_outer(2);
  options.set_data_parallelism_inner(4);
  options.set_merge_option(3);
  options.set_compiler_option_38_flag(true);
  options.set_compiler_option_103(true);
  options.set_compiler_option_105(13);
  options.set_compiler_option_14_a(14);
  options.set_compiler_option_14_b(15);
  options.set_compiler_option_14_c(16);
  options.set_compiler_option_43(17);
  options.set_compiler_option_14_flag(true);
  options.set_compiler_option_101(true);
  options.set_compiler_option_102(18);
  options.set_min_runtime_version(19);
  options.mutable_compiler_option_104()->set_bank_padding_mode(
      korvex::BANK_PADDING_MODE_1);
  options.set_write_debug_outputs(true);
  options.set_compiler_option_106(true);
  const int32_t row = Chip().tile_config().narrow_memory_row_bytes();
  // Has to be a multiple of the row and within the tile's limit, or the call below would return an
  // error instead of options.
  options.set_parameter_capacity_factor(row * 5);

  // The die passed here, 3, is what chip_id must show; it is not among the options.
  absl::StatusOr<korvex::CompilerOptions> result =
      LaunchCompilerOptions(options, Chip(), 3);
  // ASSERT ends the test on an error, before the result is dereferenced below.
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_EQ(result->chip_id(), 3);
  EXPECT_EQ(result->tile_trace_rows(), 11);
  EXPECT_EQ(result->scalar_trace_words(), 12);
  EXPECT_TRUE(result->embed_compiled_model_info());
  EXPECT_TRUE(result->force_slice_flag());
  EXPECT_TRUE(result->parameter_caching().enabled());
  EXPECT_TRUE(result->skip_program_framing());
  // Fixed by LaunchCompilerOptions itself, with no option behind it.
  EXPECT_EQ(result->hib_mode(), korvex::HIB_MODE_1);
  EXPECT_TRUE(result->prepare_regions_only());
  EXPECT_TRUE(result->use_flexible_partitioner());
  EXPECT_EQ(result->parallelism().row_groups(), 2);
  EXPECT_EQ(result->parallelism().column_groups(), 4);
  EXPECT_EQ(result->fitter_strategies().merge_strategy(), 3);
  EXPECT_EQ(result->fitter_strategies().first_strategy(),
            korvex::FITTER_STRATEGY_2);
  EXPECT_TRUE(result->tile_context_buffer());
  EXPECT_EQ(result->preemption_points(), 13);
  EXPECT_EQ(result->model_transformer().fitter_setting(), 14);
  EXPECT_EQ(result->model_transformer().fitter_time_limit_ms(), 15);
  EXPECT_EQ(result->model_transformer().allocator_setting(), 16);
  EXPECT_EQ(result->instruction_chunk_bytes(), 17);
  EXPECT_TRUE(result->model_transformer().fit_classifier_layers());
  EXPECT_TRUE(result->fully_connected_rewrite());
  EXPECT_EQ(result->fully_connected_min_gain(), 18);
  EXPECT_EQ(result->min_runtime_version(), 19);
  EXPECT_EQ(result->bank_padding_mode(), korvex::BANK_PADDING_MODE_1);
  EXPECT_TRUE(result->extension().enabled());
  EXPECT_TRUE(result->flag_106());
  EXPECT_EQ(result->narrow_memory_bytes(), row * 5);
}

// Uses a plain message with only the level set, so the remaining options read as their unset
// values.
TEST(LaunchCompilerOptionsTest, ZeroesAreSetAndDefaultsKeptWhereAsked) {
  MlirCompileOptions options;
  options.set_opt_level(1);
  absl::StatusOr<korvex::CompilerOptions> result =
      LaunchCompilerOptions(options, Chip(), 0);
  ASSERT_TRUE(result.ok()) << result.status();
  // The same function that level 1 selects, which makes it the right baseline for the fields left
  // untouched.
  korvex::CompilerOptions defaults =
      korvex::DefaultCompilerOptionsForMlir(Chip());
  // Field 48 = 0 keeps the defaults' minimum runtime version; 104 stays
  // the defaults' without option 106.
  EXPECT_EQ(result->has_min_runtime_version(),
            defaults.has_min_runtime_version());
  EXPECT_EQ(result->min_runtime_version(), defaults.min_runtime_version());
  EXPECT_EQ(result->bank_padding_mode(), defaults.bank_padding_mode());
  // Reads as an implication: it fails only if the result has the flag on while the defaults have
  // it off. If the defaults already turn it on, the expectation holds either way.
  EXPECT_FALSE(result->use_flexible_partitioner() &&
               !defaults.use_flexible_partitioner());
  // LaunchCompilerOptions never writes false here, so this also relies on the defaults leaving the
  // extension off.
  EXPECT_FALSE(result->extension().enabled());
  // The option's false overrides the defaults' fitting of classifiers.
  ASSERT_TRUE(defaults.model_transformer().fit_classifier_layers());
  // The assertion above gives this its force: had the defaults been false, it would pass even if
  // the option were never copied.
  EXPECT_FALSE(result->model_transformer().fit_classifier_layers());
  // Assigned zeroes are present.
  EXPECT_TRUE(result->has_chip_id());
  EXPECT_TRUE(result->has_tile_trace_rows());
  EXPECT_TRUE(result->parameter_caching().has_enabled());
  // Size 0 leaves CheckNarrowMemorySize early with OK and is then stored like any other size.
  EXPECT_TRUE(result->has_narrow_memory_bytes());
  // Same implication as for the partitioner: a first strategy may be present only if the defaults
  // already have one.
  EXPECT_FALSE(result->fitter_strategies().has_first_strategy() &&
               !defaults.fitter_strategies().has_first_strategy());
}

// A table of single changes, each paired with a piece of the message that tells which check
// refused it.
TEST(LaunchCompilerOptionsTest, RefusesBadValues) {
  const int32_t row = Chip().tile_config().narrow_memory_row_bytes();
  const int32_t limit = Chip().tile_config().narrow_memory_bytes();
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so row and limit are handed
    // in as arguments.
    void (*change)(MlirCompileOptions&, int32_t row, int32_t limit);
    const char* message;
  } cases[] = {
      {"opt level 2 fails before the table",
       [](MlirCompileOptions& o, int32_t, int32_t) {
         // Both values are bad. Expecting the level's message proves that the level is checked
         // before the merge option.
         o.set_opt_level(2);
         o.set_merge_option(4);
       },
       "Invalid --opt_level"},
      {"merge option 4",
       [](MlirCompileOptions& o, int32_t, int32_t) { o.set_merge_option(4); },
       "Invalid merge option."},
      {"negative merge option",
       [](MlirCompileOptions& o, int32_t, int32_t) { o.set_merge_option(-1); },
       "Invalid merge option."},
      {"narrow size off the row",
       [](MlirCompileOptions& o, int32_t row, int32_t) {
         // One byte past a whole row: with a row of 16, 17 % 16 leaves 1.
         o.set_parameter_capacity_factor(row + 1);
       },
       "Compile option 111"},
      {"narrow size above the tile's",
       [](MlirCompileOptions& o, int32_t row, int32_t limit) {
         // If the limit is itself whole rows, so is this sum, and only the upper bound can refuse
         // it.
         o.set_parameter_capacity_factor(limit + row);
       },
       "Compile option 111"},
      {"negative narrow size",
       [](MlirCompileOptions& o, int32_t row, int32_t) {
         // Divides evenly and lies below the limit, so the sign test alone refuses it.
         o.set_parameter_capacity_factor(-row);
       },
       "Compile option 111"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since the cases share the same expectations.
    SCOPED_TRACE(c.name);
    // Fresh options keep one case's change out of the next. The merge and size cases reach their
    // checks only because the unset level is accepted.
    MlirCompileOptions options;
    c.change(options, row, limit);
    absl::StatusOr<korvex::CompilerOptions> result =
        LaunchCompilerOptions(options, Chip(), 0);
    // EXPECT rather than ASSERT, so a failing case does not stop the ones after it.
    EXPECT_EQ(result.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(result.status().message(), HasSubstr(c.message));
  }
  // The whole narrow memory is still a size the tile can take.
  MlirCompileOptions whole;
  // The bound is inclusive: the check refuses only sizes greater than the limit. Passing also
  // needs the chip's limit to be a whole number of rows.
  whole.set_parameter_capacity_factor(limit);
  absl::StatusOr<korvex::CompilerOptions> accepted =
      LaunchCompilerOptions(whole, Chip(), 0);
  ASSERT_TRUE(accepted.ok()) << accepted.status();
  EXPECT_EQ(accepted->narrow_memory_bytes(), limit);
}

}  // namespace
}  // namespace mlir::veltran_graph
