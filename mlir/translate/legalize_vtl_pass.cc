#include "mlir/translate/legalize_vtl_pass.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "llvm/ADT/SmallPtrSet.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/translate/legalize_vtl_conversion.h"

namespace mlir::veltran_graph {
namespace {

constexpr llvm::StringLiteral kArgument = "legalize-vtl";
constexpr llvm::StringLiteral kTestArgument = "vtl-test-legalize-vtl";
constexpr llvm::StringLiteral kDieId = "vtg.die_id";

bool IsDieLaunch(Operation* op) {
  if (op->getName().getStringRef() != "vtl.device_launch_func") return false;
  auto type = op->getAttrOfType<StringAttr>("device_type");
  return type && type.getValue() == "DIE";
}

// Gives each function a DIE launch reaches that launch's instance id; the
// launch visited last wins. A launch back into a function still on the
// walk is refused.
LogicalResult NumberDies(ModuleOp module, func::FuncOp function,
                         llvm::SmallPtrSetImpl<Operation*>& on_walk) {
  on_walk.insert(function);
  const WalkResult walked = function->walk([&](Operation* op) {
    if (!IsDieLaunch(op)) return WalkResult::advance();
    auto callee_name = op->getAttrOfType<FlatSymbolRefAttr>("func");
    Operation* callee_op =
        callee_name ? module.lookupSymbol(callee_name.getAttr()) : nullptr;
    auto callee = llvm::dyn_cast_or_null<func::FuncOp>(callee_op);
    if (!callee) {
      op->emitOpError() << "launches "
                        << (callee_name ? callee_name.getValue() : "nothing")
                        << ", which is not a function of the module";
      return WalkResult::interrupt();
    }
    if (on_walk.contains(callee)) {
      op->emitOpError() << "launches @" << callee.getSymName()
                        << " on a die while it is running: a launch cycle";
      return WalkResult::interrupt();
    }
    auto instance = op->getAttrOfType<IntegerAttr>("instance_id");
    Builder builder(op->getContext());
    callee->setAttr(
        kDieId, builder.getI32IntegerAttr(
                    instance ? static_cast<int32_t>(instance.getInt()) : 0));
    if (failed(NumberDies(module, callee, on_walk)))
      return WalkResult::interrupt();
    return WalkResult::advance();
  });
  on_walk.erase(function);
  return failure(walked.wasInterrupted());
}

class LegalizeVtlPass
    : public PassWrapper<LegalizeVtlPass, OperationPass<ModuleOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(LegalizeVtlPass)

  LegalizeVtlPass() = default;
  explicit LegalizeVtlPass(LegalizeVtlConfig config)
      : config_(std::move(config)) {}
  LegalizeVtlPass(llvm::StringRef argument, TestingChipLoader loader)
      : argument_(argument), loader_(std::move(loader)) {}
  // A clone keeps the configuration but starts with no records.
  LegalizeVtlPass(const LegalizeVtlPass& other)
      : PassWrapper(other),
        argument_(other.argument_),
        config_(other.config_),
        loader_(other.loader_) {}

  llvm::StringRef getArgument() const override { return argument_; }
  llvm::StringRef getDescription() const override {
    return "Legalize vtl dialect to vtg.";
  }
  void getDependentDialects(DialectRegistry& registry) const override {
    registry.insert<VtgDialect, veltran_graph_tensor::VtgTensorDialect>();
  }

  void runOnOperation() override {
    // Records of an earlier module must not attach to a reused address.
    executables_.clear();
    if (failed(Run(getOperation()))) signalPassFailure();
  }

 private:
  LogicalResult Run(ModuleOp module);
  LogicalResult SetUpForTesting(ModuleOp module);

  Option<bool> use_testing_setup_{
      *this, "use_testing_setup",
      llvm::cl::desc("flag whether we should use testing set up configs."),
      llvm::cl::init(false)};
  Option<bool> enable_parameter_caching_{
      *this, "enable_parameter_caching",
      llvm::cl::desc("flag whether to compile model in parameter-caching "
                     "mode."),
      llvm::cl::init(false)};

  llvm::StringRef argument_ = kArgument;
  std::optional<LegalizeVtlConfig> config_;
  TestingChipLoader loader_;
  ExecutableInfoMap executables_;
  // The testing set-up's own configuration, for one run.
  veltran_layer::MlirCompileOptions testing_options_;
  korvex::ChipConfig testing_chip_;
  std::unique_ptr<veltran_layer::LayerNameMapper> testing_mapper_;
};

LogicalResult LegalizeVtlPass::SetUpForTesting(ModuleOp module) {
  testing_options_ = veltran_layer::MakeDefaultMlirCompileOptions();
  testing_options_.set_compiler_option_1(true);
  testing_options_.set_enable_parameter_caching(enable_parameter_caching_);
  absl::StatusOr<korvex::ChipConfig> chip =
      loader_ ? loader_(testing_options_)
              : veltran_layer::LoadSystemConfig("", testing_options_);
  if (!chip.ok()) {
    module.emitOpError() << std::string(chip.status().message());
    return failure();
  }
  testing_chip_ = *std::move(chip);
  LegalizeVtlConfig config;
  config.entry_function = "main";
  config.settings.options = &testing_options_;
  config.settings.chip = &testing_chip_;
  testing_mapper_ = std::make_unique<veltran_layer::LayerNameMapper>();
  config.settings.mapper = testing_mapper_.get();
  config_ = std::move(config);
  return success();
}

LogicalResult LegalizeVtlPass::Run(ModuleOp module) {
  if (use_testing_setup_) {
    if (failed(SetUpForTesting(module))) return failure();
  } else if (!config_.has_value() || config_->settings.options == nullptr ||
             config_->settings.chip == nullptr ||
             config_->settings.mapper == nullptr) {
    return module.emitOpError()
           << "has no configuration to compile with: run it from the "
              "compile pipeline or with use_testing_setup";
  }
  const LegalizeVtlConfig& config = *config_;

  func::FuncOp entry;
  for (Operation& op : module.getBody()->getOperations()) {
    auto name = op.getAttrOfType<StringAttr>("sym_name");
    if (!name || name.getValue() != config.entry_function) continue;
    entry = llvm::dyn_cast<func::FuncOp>(op);
    if (!entry) {
      return op.emitOpError()
             << "is named as the entry function but is not a function";
    }
    break;
  }
  if (!entry) {
    return module.emitOpError()
           << "has no entry function @" << config.entry_function;
  }
  if (use_testing_setup_) {
    if (!veltran_layer::InitEntryFunctionNames(*config.settings.mapper, entry)
             .ok()) {
      return entry.emitOpError("Init name mapper failed.");
    }
  }

  entry->setAttr(kDieId, Builder(module.getContext()).getI32IntegerAttr(0));
  llvm::SmallPtrSet<Operation*, 8> on_walk;
  if (failed(NumberDies(module, entry, on_walk))) return failure();

  std::map<int32_t, std::vector<func::FuncOp>> dies;
  for (func::FuncOp function : module.getOps<func::FuncOp>()) {
    if (auto die = function->getAttrOfType<IntegerAttr>(kDieId))
      dies[static_cast<int32_t>(die.getInt())].push_back(function);
  }
  OffloadCounter counter;
  for (const auto& [die, functions] : dies) {
    if (failed(ExportToLayerModel(module, functions, config.settings,
                                  executables_, counter))) {
      return module.emitOpError(
          "legalize-vtl pass gets xelo executable info map and create const "
          "bytes op failed.");
    }
  }
  config.settings.mapper->ExportMappings();

  for (func::FuncOp function :
       llvm::make_early_inc_range(module.getOps<func::FuncOp>())) {
    auto codegen = function->getAttrOfType<StringAttr>("vtl.codegen");
    if (codegen && codegen.getValue() == "model_compiler") function.erase();
  }
  return ConvertHostToVtg(module, executables_);
}

}  // namespace

std::unique_ptr<Pass> CreateLegalizeVtlPass(LegalizeVtlConfig config) {
  return std::make_unique<LegalizeVtlPass>(std::move(config));
}

void RegisterLegalizeVtlPass() { PassRegistration<LegalizeVtlPass>(); }

void RegisterLegalizeVtlTestPass(TestingChipLoader loader) {
  PassRegistration<LegalizeVtlPass>([loader] {
    return std::make_unique<LegalizeVtlPass>(kTestArgument, loader);
  });
}

}  // namespace mlir::veltran_graph
