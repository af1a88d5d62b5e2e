// The device passes: they turn a module whose operations are given to dies
// and to the accelerator into the launch structure the graph pipeline
// compiles.

#ifndef KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_TD_
#define KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_TD_

include "mlir/Pass/PassBase.td"

def AddTraceOutputPass : Pass<"vtl-add-trace-output", "::mlir::ModuleOp"> {
  let summary = "Perform add trace output transformation.";
  let constructor = "::mlir::veltran_layer::CreateAddTraceOutputPass(0, 0)";
  let options = [
    Option<"scalar_rows_", "scalar-memory-rows-reserve-for-tracing",
           "int32_t", /*default=*/"0",
           "Number of scalar memory rows reserved for tracing.">,
    Option<"narrow_rows_", "narrow-memory-rows-reserve-for-tracing",
           "int32_t", /*default=*/"0",
           "Number of narrow memory rows reserved for tracing.">,
  ];
}

def DataParallelismPass : Pass<"vtl-data-parallelism", "::mlir::ModuleOp"> {
  let summary = "Perform data-parallelism transformation.";
  let constructor = "::mlir::veltran_layer::CreateDataParallelismPass(1)";
  let options = [
    Option<"num_data_parallelisms_", "num-data-parallelisms", "int32_t",
           /*default=*/"1", "Number of data parallelisms.">,
  ];
}

def FormXeloClusters : Pass<"vtl-form-xelo-clusters", "::mlir::func::FuncOp"> {
  let summary = "Cluster operations to launch onto XELO";
  let constructor =
      "::mlir::veltran_layer::CreateFormXeloClustersPass(2147483647)";
  let options = [
    Option<"runtime_budget_in_us_per_cluster_",
           "runtime-budget-in-us-per-cluster", "int32_t",
           /*default=*/"2147483647",
           "Runtime budget in microseconds for each xelo cluster.">,
  ];
}

def OptimizeDeviceLaunchRegionPass
    : Pass<"vtl-optimize-device-launch-region", "::mlir::func::FuncOp"> {
  let summary = "Optimize ops across the device launch region";
  let constructor =
      "::mlir::veltran_layer::CreateOptimizeDeviceLaunchRegionPass()";
}

def OutlineOpRegionsPass
    : Pass<"vtl-outline-regional-ops", "::mlir::ModuleOp"> {
  let summary = "Outline regions of vtl.device_launch operations.";
  let constructor = "::mlir::veltran_layer::CreateOutlineOpRegionsPass()";
}

def UseInterDieRingPass
    : Pass<"vtl-use-inter-die-ring", "::mlir::ModuleOp"> {
  let summary = "Perform use inter-die ring transformation.";
  let constructor = "::mlir::veltran_layer::CreateUseInterDieRingPass()";
}

#endif  // KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_TD_
