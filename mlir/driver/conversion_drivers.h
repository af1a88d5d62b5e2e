#ifndef KORVEX_MLIR_DRIVER_CONVERSION_DRIVERS_H_
#define KORVEX_MLIR_DRIVER_CONVERSION_DRIVERS_H_

// From a TensorFlow Lite partition to a vtl module, and from a vtl function
// of one device to a layer graph.

#include <memory>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "llvm/ADT/ArrayRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/layer_name_mapper.h"
#include "model/graph/layer_graph.h"

namespace mlir::veltran_layer {

// Imports TensorFlow Lite model bytes into `context` and converts the
// module into vtl (entry function "main"). INVALID_ARGUMENT when the bytes
// do not import, UNKNOWN when the conversion fails (the failing pass has
// reported its diagnostics).
absl::StatusOr<OwningOpRef<ModuleOp>> ConvertTflModelToVtl(
    absl::string_view bytes, MLIRContext* context);

// Marks the single function of `module` for code generation, lowers it for
// the accelerator (`chip_config` may be null) and translates it into a
// layer graph named `options.model_name()`.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> RunVtlXeloLowering(
    const korvex::ChipConfig* chip_config, const MlirCompileOptions& options,
    ModuleOp module, LayerNameMapper& mapper);

// A new function "main" computing `ops` (in one block, in block order) on
// their own: values from other operations become arguments, but constants,
// which are cloned in front; results used elsewhere become results. The
// function is in no module yet: the caller inserts it (or erases it).
absl::StatusOr<func::FuncOp> MlirToVeltran(llvm::ArrayRef<Operation*> ops,
                                           LayerNameMapper& mapper);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_CONVERSION_DRIVERS_H_
