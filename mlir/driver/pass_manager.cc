#include "mlir/driver/pass_manager.h"

#include <algorithm>
#include <mutex>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/AsmState.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/Pass/Pass.h"

ABSL_FLAG(std::vector<std::string>, print_ir_before, {},
          "Pass arguments before which the IR is printed; \"all\" prints "
          "before every pass.");
ABSL_FLAG(std::vector<std::string>, print_ir_after, {},
          "Pass arguments after which the IR is printed; \"all\" prints "
          "after every pass.");
ABSL_FLAG(bool, print_ir_module_scope, false,
          "Print the whole module instead of the operation the pass runs on.");
ABSL_FLAG(bool, print_ir_after_change, false,
          "After a pass, print the IR only when the pass changed it.");
ABSL_FLAG(bool, disable_mlir_threading, false,
          "Run the MLIR passes without threads.");
ABSL_FLAG(bool, print_debug_info, false, "Print locations along with the IR.");
ABSL_FLAG(int32_t, elide_elements_attrs_if_larger, -1,
          "Elide element attributes with more elements than this; -1 keeps "
          "them all.");

namespace mlir::veltran_layer {
namespace {

// Whether `names` selects `pass`: "all" (lower case only) or its argument.
bool Selects(const std::vector<std::string>& names, const Pass* pass) {
  const llvm::StringRef argument = pass->getArgument();
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name == "all" || llvm::StringRef(name) == argument;
  });
}

}  // namespace

std::vector<std::string> ForwardedMlirFlagArguments() {
  std::vector<std::string> arguments = {""};
  if (absl::GetFlag(FLAGS_print_debug_info))
    arguments.push_back("-mlir-print-debuginfo");
  const int32_t elide = absl::GetFlag(FLAGS_elide_elements_attrs_if_larger);
  if (elide >= 0)
    arguments.push_back(
        absl::StrCat("-mlir-elide-elementsattrs-if-larger=", elide));
  return arguments;
}

void ForwardMlirFlags() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<std::string> arguments = ForwardedMlirFlagArguments();
    registerAsmPrinterCLOptions();
    // The program name alone would set no option: the parse would only
    // build LLVM's own options, code run nowhere else.
    if (arguments.size() == 1) return;
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(argument.c_str());
    // With an error stream the parser reports a bad value instead of ending
    // the process; our own arguments never are one.
    llvm::cl::ParseCommandLineOptions(static_cast<int>(argv.size()),
                                      argv.data(), "", &llvm::errs());
  });
}

std::unique_ptr<PassManager> CreatePassManager(MLIRContext* context) {
  ForwardMlirFlags();
  auto pm = std::make_unique<PassManager>(context);
  pm->enableVerifier(true);
  const bool module_scope = absl::GetFlag(FLAGS_print_ir_module_scope);
  // MLIR refuses module-scope printing on a threaded context, so threads go
  // before printing is set up.
  if (absl::GetFlag(FLAGS_disable_mlir_threading) || module_scope)
    context->disableMultithreading();
  std::vector<std::string> before = absl::GetFlag(FLAGS_print_ir_before);
  std::vector<std::string> after = absl::GetFlag(FLAGS_print_ir_after);
  // A printer that selects no pass would only be asked around every pass.
  if (before.empty() && after.empty()) return pm;
  pm->enableIRPrinting(
      [before = std::move(before)](Pass* pass, Operation*) {
        return Selects(before, pass);
      },
      [after = std::move(after)](Pass* pass, Operation*) {
        return Selects(after, pass);
      },
      module_scope, absl::GetFlag(FLAGS_print_ir_after_change),
      /*printAfterOnlyOnFailure=*/false, llvm::outs(), OpPrintingFlags());
  return pm;
}

}  // namespace mlir::veltran_layer
