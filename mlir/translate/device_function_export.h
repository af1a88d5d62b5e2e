#ifndef KORVEX_MLIR_TRANSLATE_DEVICE_FUNCTION_EXPORT_H_
#define KORVEX_MLIR_TRANSLATE_DEVICE_FUNCTION_EXPORT_H_

// The compile of one die's accelerator launches, all together so that
// they share the parameter cache: each launch's executables become
// vtg.const_bytes operations at the top of the module and records in the
// executable info map, and the debug outputs the options ask for are
// written.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "debug/trace_config.pb.h"
#include "executable/compile_statistics.pb.h"
#include "executable/executable_records.h"
#include "isa/encoded_program.pb.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Support/LogicalResult.h"
#include "mlir/layer/options/compile_observer.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/executable_info.h"
#include "mlir/translate/launch_compile_options.h"
#include "mlir/translate/layer_name_mapper.h"
#include "model/shapes/region.h"

namespace mlir::veltran_graph {

// What every die's compile of one pass run shares; all borrowed.
struct DieCompileSettings {
  const veltran_layer::MlirCompileOptions* options = nullptr;
  const korvex::ChipConfig* chip = nullptr;
  veltran_layer::LayerNameMapper* mapper = nullptr;
  const korvex::debug::trace::TraceConfigProto* trace = nullptr;
  const veltran_layer::CompileObserverList* observers = nullptr;
  // Receives a copy of every executable's record.
  korvex::CompileStatisticsProto* statistics = nullptr;
  // One group per die, of the encoder's instruction records.
  korvex::isa::EncodedProgramGroupListProto* debug_info = nullptr;
};

// Compiles the accelerator launches found in `functions` (one die's, in
// module order). Every failure has been emitted as a diagnostic; the
// buffers and records of the launches handled before it stay.
LogicalResult ExportToLayerModel(ModuleOp module,
                                 llvm::ArrayRef<func::FuncOp> functions,
                                 const DieCompileSettings& settings,
                                 ExecutableInfoMap& executables,
                                 OffloadCounter& counter);

// The boxes an output whose layout is not dense is written in, one per
// slice of the back end's record, offsets counted in elements. INTERNAL
// "Inconsistent output layer info." without slices or with a byte offset
// missing, "Inconsistent tensor rank." for a slice not of four dimensions.
absl::StatusOr<std::vector<korvex::model::StridedBox>> OutputSlices(
    const korvex::executable::ExecutableLayerRecord& record);

// "<function>_<KIND>_<part>_<launch>_<executable>[_<chunk>]".
std::string MakeConstBytesSymbolName(absl::string_view function_name,
                                     ExecutableKind kind,
                                     absl::string_view part,
                                     int32_t launch_index,
                                     int32_t executable_index,
                                     std::optional<int32_t> chunk_index = {});

// A vtg.const_bytes named `name` holding `bytes` as i8 elements.
Operation* CreateConstBytes(OpBuilder& builder, absl::string_view bytes,
                            absl::string_view name, Location location);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_DEVICE_FUNCTION_EXPORT_H_
