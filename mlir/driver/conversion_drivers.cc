/*
 * Takes a model from flatbuffer bytes to vtl and from vtl to a layer graph, and can copy a list of
 * operations into a function of its own. The two model conversions rewrite the module in place
 * with a pass manager created for the call, and turn a failed run into a status. The copying
 * leaves its source operations untouched and builds a detached function beside them.
 */
#include "mlir/driver/conversion_drivers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/IRMapping.h"
#include "mlir/IR/Verifier.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/translate/translator.h"
#include "support/logging.h"

namespace mlir::veltran_layer {
namespace {

std::string Printed(Operation* op) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  op->print(stream);
  return text;
}

}  // namespace

absl::StatusOr<OwningOpRef<ModuleOp>> ConvertTflModelToVtl(
    absl::string_view bytes, MLIRContext* context) {
  absl::StatusOr<OwningOpRef<ModuleOp>> module =
      korvex::mlir_tfl::ImportTfliteFlatbuffer(bytes, context);
  if (!module.ok()) {
    // The importer's own reason goes to the verbose log alone; the caller gets the fixed message
    // below.
    KORVEX_VLOG(1) << module.status();
    return absl::InvalidArgumentError(
        "Input model could not be imported to MLIR");
  }
  std::unique_ptr<PassManager> pm = CreatePassManager(context);
  VtlPipelineOptions options;
  options.entry_function_name = "main";
  if (absl::Status added = AddTflToVtlConversionPasses(options, *pm);
      !added.ok())
    return added;
  if (failed(pm->run(**module)))
    return absl::UnknownError("MLIR TFL -> VTL Conversion failed");
  // The passes worked on the imported module itself, so this handle now holds the vtl form.
  return module;
}

absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> RunVtlXeloLowering(
    const korvex::ChipConfig* chip_config, const MlirCompileOptions& options,
    ModuleOp module, LayerNameMapper& mapper) {
  if (failed(verify(module)))
    return absl::InvalidArgumentError("Input module is invalid.");
  auto functions = module.getOps<func::FuncOp>();
  // Counts functions directly in the module body; none is refused just as two are. This comes
  // before the marking, so a refused module stays unmarked.
  if (!llvm::hasSingleElement(functions))
    return absl::InvalidArgumentError("Only single FuncOp is expected.");
  func::FuncOp function = *functions.begin();
  MarkForCodegen(function);
  std::unique_ptr<PassManager> pm = CreatePassManager(module.getContext());
  absl::StatusOr<TruncationTarget> target = GetFloatTruncationTarget(options);
  // The function is already marked here, so a refused truncation type returns a changed module,
  // though no pass has run.
  if (!target.ok()) return target.status();
  VtlPipelineOptions pipeline;
  pipeline.truncation_target = *target;
  pipeline.convert_signed_int_with_rescaling_ops = true;
  pipeline.chip_config = chip_config;
  pipeline.AddVtlXeloLoweringPasses(*pm);
  if (failed(pm->run(module)))
    return absl::UnknownError("VTL XELO lowering passes failed");
  // This handle was taken before the passes ran, so they must rewrite the function in place and
  // not replace it.
  return TranslateVtlToLayerModel(function, options.model_name(), mapper);
}

absl::StatusOr<func::FuncOp> MlirToVeltran(llvm::ArrayRef<Operation*> ops,
                                           LayerNameMapper& mapper) {
  if (ops.empty())
    return absl::InvalidArgumentError("MlirToVeltran: no operations given");
  const llvm::SmallPtrSet<Operation*, 16> given(ops.begin(), ops.end());
  Block* block = ops.front()->getBlock();
  // Whether `user` is one of `ops` or nested in one.
  auto inside = [&](Operation* user) {
    // Climbing to the ancestor in the shared block makes a use inside a given operation's region
    // count as that operation's use. A user outside the block has no such ancestor and counts as
    // outside.
    Operation* ancestor = block ? block->findAncestorOpInBlock(*user) : user;
    return ancestor && given.contains(ancestor);
  };

  // Set vectors drop repeats but keep first-use order, which fixes the argument order: an
  // operation reading %a twice gets one argument.
  llvm::SetVector<Value> inputs;
  llvm::SetVector<Operation*> constants;
  for (Operation* op : ops) {
    for (Value operand : op->getOperands()) {
      Operation* producer = operand.getDefiningOp();
      // Tested before the constant case, so a constant that is itself in the list is cloned at its
      // own place and not a second time in front. A block argument has no producer and falls
      // through to the inputs.
      if (producer && given.contains(producer)) continue;
      if (producer && IsConstantLikeOp(producer)) {
        constants.insert(producer);
        continue;
      }
      inputs.insert(operand);
    }
  }
  std::vector<Value> outputs;
  for (Operation* op : ops) {
    for (Value result : op->getResults()) {
      // A result with no users is not returned, and one with several outside users is returned
      // once.
      if (llvm::any_of(result.getUsers(),
                       [&](Operation* user) { return !inside(user); }))
        outputs.push_back(result);
    }
  }

  MLIRContext* context = ops.front()->getContext();
  std::vector<Location> locations;
  for (Operation* op : ops) locations.push_back(op->getLoc());
  // Without an insertion point the new function lands in no block, so the failure exits below must
  // erase it themselves.
  OpBuilder builder(context);
  const FunctionType type =
      builder.getFunctionType(ValueRange(inputs.getArrayRef()).getTypes(),
                              ValueRange(outputs).getTypes());
  auto function = builder.create<func::FuncOp>(
      FusedLoc::get(context, locations), "main", type);
  Block* entry = function.addEntryBlock();
  IRMapping mapping;
  for (auto [input, argument] : llvm::zip(inputs, entry->getArguments()))
    mapping.map(input, argument);
  builder.setInsertionPointToStart(entry);
  // Cloning looks operands up in the mapping and records the new results there, so constants must
  // precede their users, as producers must in the loop below.
  for (Operation* constant : constants) builder.clone(*constant, mapping);
  for (Operation* op : ops) {
    // Only names already given: naming here would make later names depend
    // on the log level.
    if (::korvex::VerboseEnabled(3)) {
      std::optional<llvm::StringRef> name = mapper.FindName(op);
      KORVEX_VLOG(3) << (name ? name->str()
                              : GetNameFromLocation(op->getLoc()));
    }
    builder.clone(*op, mapping);
  }
  std::vector<Value> returned;
  for (Value output : outputs) {
    Value clone = mapping.lookupOrNull(output);
    if (!clone) {
      function.erase();
      return absl::InternalError("MlirToVeltran: ret missing");
    }
    returned.push_back(clone);
  }
  builder.create<func::ReturnOp>(function.getLoc(), returned);
  // Catches lists that make no valid body, such as one holding a terminator, which would end up
  // ahead of the return added above.
  if (failed(verify(function))) {
    function.erase();
    return absl::InternalError("CreateFuncOp: failed to create function");
  }
  if (::korvex::VerboseEnabled(10)) {
    for (Operation& op : *entry) KORVEX_VLOG(10) << Printed(&op);
  }
  return function;
}

}  // namespace mlir::veltran_layer
