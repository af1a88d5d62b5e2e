#ifndef KORVEX_CONFIG_DEFAULT_COMPILER_OPTIONS_H_
#define KORVEX_CONFIG_DEFAULT_COMPILER_OPTIONS_H_

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"

namespace korvex {

// The options a command-line compile starts from: every field at its
// declared default, except that
//  - zero_padding's two switches are present and false when the chip has no
//    wide memory (tile_config().wide_memory_bytes() == 0),
//  - model_transformer.fit_classifier_layers is true,
//  - min_runtime_version is 13.
CompilerOptions DefaultCompilerOptionsForChip(const ChipConfig& chip);

// The options the MLIR path compiles a device function with: those of
// DefaultCompilerOptionsForChip, plus the three optional program passes,
// program optimization {when encoding, when generating = not
// host_interface().sync_pairs_in_one_chunk(), cached-layer pass} and
// model_transformer.prelu_fusion = not tile_config().tensor_op_option_165().
CompilerOptions DefaultCompilerOptionsForMlir(const ChipConfig& chip);

}  // namespace korvex

#endif  // KORVEX_CONFIG_DEFAULT_COMPILER_OPTIONS_H_
