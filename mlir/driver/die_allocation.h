#ifndef KORVEX_MLIR_DRIVER_DIE_ALLOCATION_H_
#define KORVEX_MLIR_DRIVER_DIE_ALLOCATION_H_

// The die-allocation step of the MLIR compile: which die runs which
// operation, then the passes that turn that into the program's launch
// structure and lower it.

#include <cstdint>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "debug/trace_config.pb.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/layer/options/truncation_target.h"
#include "mlir/translate/layer_name_mapper.h"

namespace mlir::veltran_layer {

// What the narrow trace rows are multiplied by: the chip ids of the trace
// configuration's entries, counted up to the first entry that leaves the
// count above 0.
int32_t TracedChipCount(const korvex::debug::trace::TraceConfigProto& trace);

// Adds, in order: XELO clusters within the runtime budget, launch-region
// clean-up, outlining, data parallelism, the inter-die ring unless skipped,
// the lowering pipeline and, with a trace configuration and narrow rows
// reserved, the trace outputs. `trace_config` may be null.
void AddDieAllocationPasses(
    const korvex::ChipConfig& config, const MlirCompileOptions& options,
    const korvex::debug::trace::TraceConfigProto* trace_config,
    TruncationTarget truncation_target, OpPassManager& pm);

// Assigns dies (by the options' user partition, or by cost balance) unless
// `die_launches_present`, then runs the passes above on `module`. A
// computed partition of two or more dies under a non-empty prefix would go
// to a text debug file, which is not available: UNIMPLEMENTED before any
// pass runs. A failing pass gives UNKNOWN and leaves the module as that
// pass left it.
absl::Status LowerForDieAllocation(
    const korvex::ChipConfig& config, OperationInfoMap& operation_info_map,
    ModuleOp module, LayerNameMapper& layer_name_mapper,
    const MlirCompileOptions& options,
    const korvex::debug::trace::TraceConfigProto* trace_config,
    bool die_launches_present);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_DIE_ALLOCATION_H_
