#ifndef KORVEX_MLIR_DRIVER_VTL_PIPELINES_H_
#define KORVEX_MLIR_DRIVER_VTL_PIPELINES_H_

// The two pass pipelines of the MLIR road: the conversion of an imported tfl
// module into vtl, and the lowering of vtl functions into what the layer
// translator takes. Both are built from the passes' create functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/options/truncation_target.h"

namespace mlir::veltran_layer {

// What the pipeline builders read. Callers start from the defaults and set
// what they need.
struct VtlPipelineOptions {
  // The entry function; the conversion pipeline needs it.
  std::optional<std::string> entry_function_name;
  // The entry function's input shapes, for shape inference.
  std::optional<std::vector<std::vector<int64_t>>> input_shapes;
  TruncationTarget truncation_target = TruncationTarget::kNone;
  // Adds the module-level float truncation to the conversion pipeline.
  bool truncate_at_module_level = false;
  // Converts signed integer host edges with rescaling operations.
  bool convert_signed_int_with_rescaling_ops = false;
  // Borrowed; decides whether the fitter may use the reciprocal.
  const korvex::ChipConfig* chip_config = nullptr;

  // The 26 lowering steps, every one on each function (the filtered passes
  // lower only functions marked for code generation).
  void AddVtlXeloLoweringPasses(OpPassManager& pm) const;
};

// The conversion steps from tfl to vtl, then, when asked, the module-level
// float truncation. INVALID_ARGUMENT, with nothing added, without an entry
// function name.
absl::Status AddTflToVtlConversionPasses(const VtlPipelineOptions& options,
                                         OpPassManager& pm);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_VTL_PIPELINES_H_
