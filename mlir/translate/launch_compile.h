#ifndef KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_H_
#define KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_H_

// One accelerator launch made ready for the back end: its device function
// translated into a layer model, converted and transformed, with the
// compiler options and the result shapes the compile needs.

#include <cstdint>
#include <memory>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Visitors.h"
#include "mlir/layer/options/compile_observer.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/launch_compile_options.h"
#include "mlir/translate/layer_name_mapper.h"
#include "model/graph/layer_graph.h"

namespace mlir::veltran_graph {

struct LaunchCompileEntry {
  Operation* launch = nullptr;
  korvex::CompilerOptions options;
  std::unique_ptr<korvex::LayerGraph> model;
  // Per value the device function returns, its dimensions.
  std::vector<std::vector<int32_t>> result_shapes;
};

// What the walk over one die's functions shares.
struct LaunchCompileContext {
  ModuleOp module;
  func::FuncOp walked;
  int32_t die = 0;
  const veltran_layer::MlirCompileOptions* options = nullptr;
  const korvex::ChipConfig* chip = nullptr;
  veltran_layer::LayerNameMapper* mapper = nullptr;
  const veltran_layer::CompileObserverList* observers = nullptr;
  OffloadCounter* counter = nullptr;
  std::vector<LaunchCompileEntry>* entries = nullptr;
};

// Appends the entry of `op` when it is an accelerator launch; any other
// operation is passed over. Interrupts with an error on the launched
// function (or on the launch, when it names no function) when a step
// fails.
WalkResult PrepareLaunchCompile(LaunchCompileContext& context, Operation* op);

// With option 54, option 55's value begins the die's first launch (field
// 41) and ends its last (field 42); one launch gets both.
void MarkBoundaryLaunches(const veltran_layer::MlirCompileOptions& options,
                          std::vector<LaunchCompileEntry>& entries);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_LAUNCH_COMPILE_H_
