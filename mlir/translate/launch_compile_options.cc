/*
 * Derives a launch's model name and its compiler options. The name depends on a per-die counter
 * that the caller keeps across calls. The options start as a full set of chip defaults, over which
 * the compile options are written, so the defaults must be chosen first. Some fields are
 * overwritten even by zero or false, while others are touched only when their option is switched
 * on, and the defaults show through there.
 */
#include "mlir/translate/launch_compile_options.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "config/default_compiler_options.h"

namespace mlir::veltran_graph {

std::string NextLaunchModelName(
    const veltran_layer::MlirCompileOptions& options, int32_t die,
    OffloadCounter& counter) {
  std::string name = options.model_name();
  if (die > 0) absl::StrAppend(&name, "_die", die);
  // A die seen for the first time is inserted with count 0 and gets no offload suffix. With base
  // "net", die 2 yields "net_die2" and then "net_die2_offload1". Dies of 0 or below get no die
  // suffix but still count separately.
  int32_t& count = counter[die];
  if (count > 0) absl::StrAppend(&name, "_offload", count);
  ++count;
  return name;
}

namespace {

// Field 111 becomes the tile's narrow-memory size, which the back end
// requires to be whole rows within the tile; 0 keeps the chip's size.
absl::Status CheckNarrowMemorySize(int32_t bytes,
                                   const korvex::ChipConfig& chip) {
  if (bytes == 0) return absl::OkStatus();
  const int32_t row = chip.tile_config().narrow_memory_row_bytes();
  const int32_t limit = chip.tile_config().narrow_memory_bytes();
  // The test for row <= 0 must precede the remainder, which would otherwise divide by zero. With a
  // row of 16 and a limit of 4096, 40 is refused because 40 % 16 is 8, and 4096 itself passes.
  if (bytes < 0 || row <= 0 || bytes % row != 0 || bytes > limit) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Compile option 111 (%d) must be a positive multiple of the %d-byte "
        "narrow-memory row of at most %d bytes.",
        bytes, row, limit));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<korvex::CompilerOptions> LaunchCompilerOptions(
    const veltran_layer::MlirCompileOptions& options,
    const korvex::ChipConfig& chip, int32_t die) {
  korvex::CompilerOptions result;
  // Either case replaces the whole message, so anything set before the switch would be lost. An
  // unknown level returns here, ahead of the merge and memory checks, and so hides their errors.
  switch (options.opt_level()) {
    case 0:
      result = korvex::DefaultCompilerOptionsForChip(chip);
      break;
    case 1:
      result = korvex::DefaultCompilerOptionsForMlir(chip);
      break;
    default:
      return absl::InvalidArgumentError("Invalid --opt_level");
  }
  // Written unconditionally: a 0 or false from the options replaces the default and leaves the
  // field present.
  result.set_chip_id(die);
  result.set_tile_trace_rows(options.narrow_memory_rows_reserve_for_tracing());
  result.set_scalar_trace_words(
      options.scalar_memory_rows_reserve_for_tracing());
  result.set_embed_compiled_model_info(options.compiler_option_1());
  result.set_force_slice_flag(true);
  result.mutable_parameter_caching()->set_enabled(
      options.enable_parameter_caching());
  result.set_skip_program_framing(options.compiler_option_7());
  // The finalizer links inputs and outputs through scalar memory.
  result.set_hib_mode(korvex::HIB_MODE_1);
  result.set_prepare_regions_only(options.compiler_option_29());
  // When off, the partitioner choice of the defaults stays.
  if (options.compiler_option_37()) {
    result.set_force_slice_flag(true);
    result.set_use_flexible_partitioner(true);
  }
  result.mutable_parallelism()->set_row_groups(
      options.data_parallelism_outer());
  result.mutable_parallelism()->set_column_groups(
      options.data_parallelism_inner());
  // Checked before the cast, because static_cast would let a number outside the range through as
  // an enum value.
  if (options.merge_option() < 0 || options.merge_option() > 3) {
    return absl::InvalidArgumentError("Invalid merge option.");
  }
  result.mutable_fitter_strategies()->set_merge_strategy(
      static_cast<korvex::FitterMergeStrategy>(options.merge_option()));
  if (options.compiler_option_38_flag()) {
    result.mutable_fitter_strategies()->set_first_strategy(
        korvex::FITTER_STRATEGY_2);
  }
  result.set_tile_context_buffer(options.compiler_option_103());
  result.set_preemption_points(options.compiler_option_105());
  korvex::ModelTransformerOptions& transformer =
      *result.mutable_model_transformer();
  transformer.set_fitter_setting(options.compiler_option_14_a());
  transformer.set_fitter_time_limit_ms(options.compiler_option_14_b());
  transformer.set_allocator_setting(options.compiler_option_14_c());
  result.set_instruction_chunk_bytes(options.compiler_option_43());
  transformer.set_fit_classifier_layers(options.compiler_option_14_flag());
  result.set_fully_connected_rewrite(options.compiler_option_101());
  result.set_fully_connected_min_gain(options.compiler_option_102());
  // 0 or less means no demand, and the default's minimum is kept.
  if (options.min_runtime_version() > 0) {
    result.set_min_runtime_version(options.min_runtime_version());
  }
  // Presence decides, not value: a message that is set replaces the default mode with whatever
  // mode it holds.
  if (options.has_compiler_option_104()) {
    result.set_bank_padding_mode(
        options.compiler_option_104().bank_padding_mode());
  }
  // Can only switch the extension on; false leaves the default alone.
  if (options.write_debug_outputs())
    result.mutable_extension()->set_enabled(true);
  result.set_flag_106(options.compiler_option_106());
  // Validated before it is stored. A 0 passes and is still written below, so the field is present
  // in the result.
  if (absl::Status status =
          CheckNarrowMemorySize(options.parameter_capacity_factor(), chip);
      !status.ok()) {
    return status;
  }
  result.set_narrow_memory_bytes(options.parameter_capacity_factor());
  return result;
}

}  // namespace mlir::veltran_graph
