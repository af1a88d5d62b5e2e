#ifndef KORVEX_MLIR_LAYER_OPTIONS_TRUNCATION_TARGET_H_
#define KORVEX_MLIR_LAYER_OPTIONS_TRUNCATION_TARGET_H_

namespace mlir::veltran_layer {

// What 32-bit float tensors are truncated to. The numbers are those of the
// float-truncation pass's "truncation-target" option; the pipeline options
// of the MLIR-road drivers use this same enum.
enum class TruncationTarget {
  kNone = 0,
  kBfloat = 1,
  kHalf = 2,
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_OPTIONS_TRUNCATION_TARGET_H_
