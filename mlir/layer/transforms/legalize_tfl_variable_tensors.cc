// vtl-legalize-tfl-variable-tensors: the layer model has no variable
// tensors, so a state input of the entry function becomes a plain input
// whose next value the function returns as an extra result.

#include <optional>
#include <string>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/entry_function_names.h"
#include "mlir/tfl/tfl_ops.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LEGALIZETFLVARIABLETENSORSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kVariableOutputSuffix = "_variable_output";
// tfl.lstm's input activation state; its next value is the LSTM's output.
constexpr unsigned kLstmActivationStateOperand = 18;

// The use of `argument` as a stateful operand whose owner comes last in the
// argument's block (an owner in a nested region counts at its ancestor
// there); among uses by one operation, the lowest operand. None when the
// argument is no variable input.
OpOperand* DecidingStatefulUse(BlockArgument argument) {
  Block* block = argument.getOwner();
  OpOperand* deciding = nullptr;
  Operation* deciding_anchor = nullptr;
  for (OpOperand& use : argument.getUses()) {
    auto stateful = dyn_cast<tfl::StatefulOpInterface>(use.getOwner());
    if (!stateful) continue;
    if (!llvm::is_contained(stateful.GetStatefulOperands(),
                            static_cast<int>(use.getOperandNumber()))) {
      continue;
    }
    Operation* anchor = block->findAncestorOpInBlock(*use.getOwner());
    if (!anchor) continue;
    bool later = !deciding || (anchor != deciding_anchor
                                   ? deciding_anchor->isBeforeInBlock(anchor)
                                   : use.getOwner() == deciding->getOwner() &&
                                         use.getOperandNumber() <
                                             deciding->getOperandNumber());
    if (later) {
      deciding = &use;
      deciding_anchor = anchor;
    }
  }
  return deciding;
}

bool HasVariableInput(func::FuncOp function) {
  return llvm::any_of(function.getArguments(), [](BlockArgument argument) {
    return DecidingStatefulUse(argument) != nullptr;
  });
}

// The input names of the "tf.entry_function" dictionary when it can take
// output names too; none otherwise, and the results are added unnamed.
std::optional<llvm::SmallVector<llvm::StringRef>> EntryInputNames(
    func::FuncOp function) {
  auto entry = function->getAttrOfType<DictionaryAttr>(kEntryFunctionAttr);
  if (!entry) return std::nullopt;
  auto inputs = entry.getAs<StringAttr>(kEntryFunctionInputs);
  if (!inputs || !entry.getAs<StringAttr>(kEntryFunctionOutputs)) {
    return std::nullopt;
  }
  return SplitEntryFunctionNames(inputs.getValue());
}

// Hands out each name once per run: a repeated request gets the next
// counter appended directly ("x", "x1", "x2").
class UniqueNames {
 public:
  std::string Get(llvm::StringRef name) {
    std::string unique = name.str();
    if (used_.contains(unique)) {
      int& counter = counters_[name];
      do {
        unique = name.str() + std::to_string(++counter);
      } while (used_.contains(unique));
    }
    used_.insert(unique);
    return unique;
  }

 private:
  llvm::StringSet<> used_;
  llvm::StringMap<int> counters_;
};

class LegalizeTflVariableTensorsPass
    : public impl::LegalizeTflVariableTensorsPassBase<
          LegalizeTflVariableTensorsPass> {
 public:
  using LegalizeTflVariableTensorsPassBase::LegalizeTflVariableTensorsPassBase;

  void runOnOperation() override {
    ModuleOp module = getOperation();
    auto entry = dyn_cast_or_null<func::FuncOp>(
        SymbolTable::lookupSymbolIn(module, entry_function_));
    if (!entry) return;
    for (auto function : module.getOps<func::FuncOp>()) {
      if (function == entry || function.isExternal()) continue;
      if (HasVariableInput(function)) {
        module.emitError(
            "cannot handle variable inputs in none-entry function\n");
        return signalPassFailure();
      }
    }
    if (entry.isExternal()) return;
    bool changed = false;
    if (failed(ConvertEntryFunction(entry, changed))) signalPassFailure();
    // Without variable tensors the module needs no verifying again.
    if (!changed) markAllAnalysesPreserved();
  }

 private:
  // Sets `changed` when the entry function returns new states.
  LogicalResult ConvertEntryFunction(func::FuncOp entry, bool& changed) {
    Block& block = entry.front();
    auto terminator = dyn_cast<func::ReturnOp>(block.getTerminator());
    if (!terminator) {
      // The next state could not be returned: fail rather than drop it.
      if (!HasVariableInput(entry)) return success();
      return entry.emitError(
          "cannot handle variable inputs when the entry block does not end "
          "in a return");
    }
    llvm::SmallVector<Type> result_types(entry.getResultTypes());
    llvm::SmallVector<Value> results(terminator.getOperands());
    std::optional<llvm::SmallVector<llvm::StringRef>> input_names =
        EntryInputNames(entry);
    UniqueNames unique_names;
    llvm::SmallVector<std::string> output_names;
    for (BlockArgument argument : block.getArguments()) {
      OpOperand* use = DecidingStatefulUse(argument);
      if (!use) continue;
      Value next_state = argument;
      if (auto lstm = dyn_cast<tfl::LstmOp>(use->getOwner());
          lstm && use->getOperandNumber() == kLstmActivationStateOperand) {
        next_state = lstm.getOutput();
      }
      result_types.push_back(next_state.getType());
      results.push_back(next_state);
      unsigned index = argument.getArgNumber();
      if (input_names && index < input_names->size()) {
        output_names.push_back(unique_names.Get(
            ((*input_names)[index] + kVariableOutputSuffix).str()));
      }
    }
    if (results.size() == terminator.getNumOperands()) return success();
    changed = true;
    if (!output_names.empty()) {
      AppendEntryFunctionNames(entry, /*input_names=*/{}, output_names);
    }
    OpBuilder builder(terminator);
    builder.create<func::ReturnOp>(terminator.getLoc(), results);
    terminator.erase();
    size_t old_result_count = entry.getNumResults();
    entry.setFunctionType(
        builder.getFunctionType(entry.getArgumentTypes(), result_types));
    // Result attributes must cover every result.
    if (ArrayAttr result_attrs = entry.getAllResultAttrs();
        result_attrs && result_attrs.size() == old_result_count) {
      llvm::SmallVector<Attribute> extended(result_attrs.begin(),
                                            result_attrs.end());
      extended.resize(result_types.size(), builder.getDictionaryAttr({}));
      entry.setAllResultAttrs(extended);
    }
    return success();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateLegalizeTflVariableTensorsPass(
    llvm::StringRef entry_function) {
  LegalizeTflVariableTensorsPassOptions options;
  options.entry_function_ = entry_function.str();
  return std::make_unique<LegalizeTflVariableTensorsPass>(options);
}

}  // namespace mlir::veltran_layer
