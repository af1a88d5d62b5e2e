#ifndef KORVEX_MLIR_DRIVER_MLIR_BACKEND_H_
#define KORVEX_MLIR_DRIVER_MLIR_BACKEND_H_

// The back half of the MLIR compile road: one converted vtl module in, the
// "VTS0" graph flatbuffer of its partition out. Operations are given a
// device and a die, the device functions are compiled through the layer
// back end, and the module is legalized to vtg and translated.

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "debug/trace_config.pb.h"
#include "executable/compile_statistics.pb.h"
#include "isa/encoded_program.pb.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/options/compile_observer.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/layer_name_mapper.h"

namespace mlir::veltran_layer {

// What one partition's compile needs and leaves; built by the caller for a
// single RunMlirBackend call.
struct MlirBackendContext {
  // Required.
  const korvex::ChipConfig* config = nullptr;
  // Required.
  const MlirCompileOptions* compiler_options = nullptr;
  // Optional: asks for trace outputs.
  const korvex::debug::trace::TraceConfigProto* trace_config = nullptr;
  // Optional: told about every device function's layer model.
  const CompileObserverList* observers = nullptr;
  ModuleOp module;
  // Filled by the first step: the device and die of every operation.
  std::unique_ptr<OperationInfoMap> operation_info_map =
      std::make_unique<OperationInfoMap>();
  // Names the operations of die partitions.
  LayerNameMapper name_mapper;
  // The graph flatbuffer, once the compile succeeds.
  std::string output;
  // The module held a "DIE" device launch before the compile.
  bool die_launches_present = false;
  korvex::CompileStatisticsProto statistics;
};

// Runs every step in order and returns the first failure unchanged; on
// success `context.output` holds the graph flatbuffer.
absl::Status RunMlirBackend(MlirBackendContext& context);

// From the lookup of "main" to the debug files: the graph pipeline, the
// translation and the optional text outputs.
absl::Status RunVtgPipeline(MlirBackendContext& context);

// Writes the run's chip debug info in text form to the "-chips-debug.txt"
// path of the options' debug base name. Text form is not available for our
// messages, so this returns UNIMPLEMENTED and writes nothing.
absl::Status WriteChipDebugInfo(
    const korvex::isa::EncodedProgramGroupListProto& chip_debug_info,
    const MlirCompileOptions& options);

// The builtin functions of the module's body, in block order.
std::vector<func::FuncOp> ModuleFunctions(ModuleOp module);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_MLIR_BACKEND_H_
