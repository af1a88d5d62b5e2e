/*
 * Carries one converted module through costing, die allocation, legalization and translation until
 * context.output holds the graph bytes. The steps share one MlirBackendContext: the first fills
 * operation_info_map or sets die_launches_present, and die allocation takes both as it lowers the
 * module. Legalization then works on the lowered module, so the steps cannot be reordered. The
 * text outputs written here come after the bytes, and a failure in one of them still leaves
 * context.output filled.
 */
#include "mlir/driver/mlir_backend.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/die_allocation.h"
#include "mlir/driver/operation_cost.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/options/debug_file_names.h"
#include "mlir/translate/legalize_vtl_pass.h"
#include "mlir/vts/graph_translator.h"
#include "mlir/vts/pipeline.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace mlir::veltran_layer {
namespace {

bool HasDieLaunch(ModuleOp module) {
  // The walk also reaches launches nested in regions and stops at the first match, so an
  // interrupted walk means one was found.
  return module
      ->walk([](DeviceLaunchOp launch) {
        return launch.GetDeviceType() == "DIE" ? WalkResult::interrupt()
                                               : WalkResult::advance();
      })
      .wasInterrupted();
}

// Several dies or a runtime budget need every accelerator operation's cost.
bool NeedsOperationCosts(const korvex::ChipConfig& config,
                         const MlirCompileOptions& options) {
  // With one die allowed and no chip_field14, a budget of -5 gives false and 500 gives true; a
  // value_2 of 2 gives true even when the options allow one die.
  return options.max_num_dies() > 1 ||
         options.runtime_budget_in_us_per_cluster() > 0 ||
         (config.has_chip_field14() && config.chip_field14().value_2() >= 2);
}

absl::Status BuildOperationInfoAndCosts(MlirBackendContext& context) {
  if (HasDieLaunch(context.module)) {
    // Returning here leaves operation_info_map as the context built it, empty but not null, so
    // AllocateDies can still dereference it.
    context.die_launches_present = true;
    return absl::OkStatus();
  }
  KORVEX_ASSIGN_OR_RETURN(context.operation_info_map,
                          CreateOperationInfoMap(context.module));
  if (NeedsOperationCosts(*context.config, *context.compiler_options)) {
    return ComputeOpCosts(context.module, *context.operation_info_map,
                          *context.config, *context.compiler_options,
                          context.name_mapper);
  }
  return absl::OkStatus();
}

absl::Status AllocateDies(MlirBackendContext& context) {
  // A module without functions is no error here; RunVtgPipeline reports the missing "main"
  // instead.
  if (ModuleFunctions(context.module).empty()) return absl::OkStatus();
  return LowerForDieAllocation(*context.config, *context.operation_info_map,
                               context.module, context.name_mapper,
                               *context.compiler_options, context.trace_config,
                               context.die_launches_present);
}

absl::Status WriteStatistics(MlirBackendContext& context) {
  const MlirCompileOptions& options = *context.compiler_options;
  if (options.prefix().empty()) {
    return absl::InvalidArgumentError("--prefix is missing");
  }
  context.statistics.set_name(options.model_name());
  return WriteTextProtoFile(context.statistics, StatisticsFileName(options));
}

}  // namespace

std::vector<func::FuncOp> ModuleFunctions(ModuleOp module) {
  std::vector<func::FuncOp> functions;
  // Takes only direct children of the module body; functions of nested modules are left out.
  for (func::FuncOp function : module.getOps<func::FuncOp>())
    functions.push_back(function);
  return functions;
}

absl::Status WriteChipDebugInfo(
    const korvex::isa::EncodedProgramGroupListProto& chip_debug_info,
    const MlirCompileOptions& options) {
  const DebugOutputFiles files = DebugOutputFileNames(DebugBaseName(options));
  return WriteTextProtoFile(chip_debug_info, files.chips_debug);
}

absl::Status RunVtgPipeline(MlirBackendContext& context) {
  const MlirCompileOptions& options = *context.compiler_options;
  // One null covers two cases: no symbol named "main", and a symbol of that name that is not a
  // function, such as a vtg.const_bytes.
  auto main = llvm::dyn_cast_or_null<func::FuncOp>(
      SymbolTable::lookupSymbolIn(context.module, "main"));
  if (!main) {
    return absl::InvalidArgumentError(
        "There is no \"main\" function in the input.");
  }
  LayerNameMapper mapper;
  KORVEX_RETURN_IF_ERROR(InitEntryFunctionNames(mapper, main));
  std::optional<korvex::isa::EncodedProgramGroupListProto> chip_debug_info;
  if (options.write_debug_outputs()) chip_debug_info.emplace();

  std::unique_ptr<PassManager> pm =
      CreatePassManager(context.module.getContext());
  veltran_graph::LegalizeVtlConfig legalize;
  legalize.entry_function = main.getSymName().str();
  // The settings hold plain pointers to the locals above and to the context, so these must stay
  // alive until pm->run returns.
  legalize.settings.options = &options;
  legalize.settings.chip = context.config;
  legalize.settings.mapper = &mapper;
  legalize.settings.trace = context.trace_config;
  legalize.settings.observers = context.observers;
  legalize.settings.statistics = &context.statistics;
  legalize.settings.debug_info =
      chip_debug_info.has_value() ? &*chip_debug_info : nullptr;
  veltran_graph::AddVtgPipelinePasses(*pm, std::move(legalize));
  // The pass manager gives back only success or failure, so the returned message is fixed and does
  // not carry the cause.
  if (failed(pm->run(context.module))) {
    return absl::UnknownError("Failed to run vtg pipeline.\n");
  }

  KORVEX_ASSIGN_OR_RETURN(
      context.output, veltran_graph::TranslateVtgToFlatbuffer(
                          context.module, context.config->chip_code_name()));

  // The outputs are tried in turn, so a failure here also keeps the name mappings and statistics
  // from being written.
  if (chip_debug_info.has_value()) {
    // The failure is the caller's to see, as the other text outputs' are.
    KORVEX_RETURN_IF_ERROR(WriteChipDebugInfo(*chip_debug_info, options));
  }
  if (options.write_layer_name_mappings()) {
    mapper.ExportMappings();
    KORVEX_RETURN_IF_ERROR(WriteTextProtoFile(
        mapper.mappings(), LayerNameMappingsFileName(options)));
  }
  if (options.write_statistics()) {
    KORVEX_RETURN_IF_ERROR(WriteStatistics(context));
  }
  return absl::OkStatus();
}

absl::Status RunMlirBackend(MlirBackendContext& context) {
  // Checked once here, since the steps dereference both pointers without a test.
  korvex::CheckNotNull(context.config, "config");
  korvex::CheckNotNull(context.compiler_options, "compiler_options");
  KORVEX_RETURN_IF_ERROR(BuildOperationInfoAndCosts(context));
  KORVEX_RETURN_IF_ERROR(AllocateDies(context));
  // Printing comes before RunVtgPipeline, so the module is shown even when "main" is missing or
  // legalization fails.
  if (context.compiler_options->print_ir_after_die_allocation()) {
    context.module->print(llvm::outs(), OpPrintingFlags());
    llvm::outs().flush();
  }
  return RunVtgPipeline(context);
}

}  // namespace mlir::veltran_layer
