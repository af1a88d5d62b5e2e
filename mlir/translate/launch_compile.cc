/*
 * Turns a launch operation into an entry for the back end, as the callback of an operation walk.
 * PrepareLaunchCompile names the model, finds the launched function, translates, converts and
 * transforms it, and appends the result to the shared entries. A failing step emits an error and
 * interrupts the walk, so entries made earlier stay in the list. MarkBoundaryLaunches depends on
 * the order of that list.
 */
#include "mlir/translate/launch_compile.h"

#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/translate/translator.h"
#include "transform/converter_pipeline.h"
#include "transform/model_transformer.h"

namespace mlir::veltran_graph {
namespace {

// An absent device_type, or one that is not a string attribute, counts as no match.
bool IsAcceleratorLaunch(Operation* op) {
  if (op->getName().getStringRef() != "vtl.device_launch_func") return false;
  auto type = op->getAttrOfType<StringAttr>("device_type");
  return type && type.getValue() == "XELO";
}

WalkResult Fail(Operation* at, const absl::Status& status) {
  at->emitError() << std::string(status.message());
  return WalkResult::interrupt();
}

// Reads the operands of the last operation in the function's first block. A function without a
// body gives an empty list.
std::vector<std::vector<int32_t>> ResultShapes(func::FuncOp function) {
  std::vector<std::vector<int32_t>> shapes;
  if (function.getBody().empty()) return shapes;
  Block& block = function.getBody().front();
  if (block.empty()) return shapes;
  for (Value value : block.back().getOperands()) {
    // The slot is added before the type is examined, so a value without a ranked shape keeps its
    // index with an empty entry: a 1x8 tensor followed by a non-shaped value gives {{1, 8}, {}}.
    std::vector<int32_t>& shape = shapes.emplace_back();
    if (auto type = llvm::dyn_cast<ShapedType>(value.getType());
        type && type.hasRank()) {
      for (int64_t dim : type.getShape())
        shape.push_back(static_cast<int32_t>(dim));
    }
  }
  return shapes;
}

}  // namespace

WalkResult PrepareLaunchCompile(LaunchCompileContext& context, Operation* op) {
  if (!IsAcceleratorLaunch(op)) return WalkResult::advance();
  // Without the attribute, context.die keeps the value it had.
  if (auto die = context.walked->getAttrOfType<IntegerAttr>("vtg.die_id"))
    context.die = static_cast<int32_t>(die.getInt());
  // The call advances the die's counter, so it must run just once per launch.
  const std::string name =
      NextLaunchModelName(*context.options, context.die, *context.counter);

  // A missing attribute and an unknown symbol both end as a null function and share the error
  // below.
  auto callee = op->getAttrOfType<FlatSymbolRefAttr>("func");
  auto function =
      callee ? context.module.lookupSymbol<func::FuncOp>(callee.getAttr())
             : func::FuncOp();
  if (!function) {
    op->emitError() << "launches " << (callee ? callee.getValue() : "nothing")
                    << ", which is not a function of the module";
    return WalkResult::interrupt();
  }

  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> translated =
      veltran_layer::TranslateVtlToLayerModel(function, name, *context.mapper);
  if (!translated.ok()) return Fail(function, translated.status());
  std::unique_ptr<korvex::LayerGraph> converted =
      korvex::RunConverterTransformations(**translated, /*fold_batch=*/false);

  absl::StatusOr<korvex::CompilerOptions> options =
      LaunchCompilerOptions(*context.options, *context.chip, context.die);
  if (!options.ok()) return Fail(function, options.status());

  // Observers get the converted model before the transformer runs and the transformed one after
  // it; the order of these calls is what separates the two views.
  veltran_layer::NotifyModel(context.observers, *converted);
  korvex::ModelTransformer transformer(context.chip, *options);
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> transformed =
      transformer.Transform(*converted, converted->model().name());
  if (!transformed.ok()) return Fail(function, transformed.status());
  veltran_layer::NotifyTransformed(context.observers, **transformed);

  // Options and model are moved out here, after their last use.
  context.entries->push_back({op, *std::move(options), *std::move(transformed),
                              ResultShapes(function)});
  return WalkResult::advance();
}

// Call it once the list is complete, since first and last are taken by position. With value 7 and
// three entries, the first begins with 7, the third halts with 7 and the second is untouched.
void MarkBoundaryLaunches(const veltran_layer::MlirCompileOptions& options,
                          std::vector<LaunchCompileEntry>& entries) {
  // The emptiness test also guards front() and back(), which are undefined on an empty vector.
  if (!options.set_boundary_executable_option() || entries.empty()) return;
  const int32_t value = options.boundary_executable_value();
  entries.front().options.set_begin_program_value(value);
  entries.back().options.set_halt_interrupt_value(value);
}

}  // namespace mlir::veltran_graph
