#ifndef KORVEX_MLIR_LAYER_UTILS_ENTRY_FUNCTION_NAMES_H_
#define KORVEX_MLIR_LAYER_UTILS_ENTRY_FUNCTION_NAMES_H_

// The "tf.entry_function" dictionary of a function: the model's input and
// output tensor names, each list joined by ",".

#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"

namespace mlir::veltran_layer {

inline constexpr llvm::StringLiteral kEntryFunctionAttr = "tf.entry_function";
inline constexpr llvm::StringLiteral kEntryFunctionInputs = "inputs";
inline constexpr llvm::StringLiteral kEntryFunctionOutputs = "outputs";

// `names` split at every ","; empty pieces are kept, so "" is one empty name.
llvm::SmallVector<llvm::StringRef> SplitEntryFunctionNames(
    llvm::StringRef names);

// Appends the names to the "inputs" and "outputs" lists; a list with no new
// names stays as it was. The new dictionary holds only these two entries.
// Nothing happens without the dictionary; a dictionary lacking either
// string is fatal.
void AppendEntryFunctionNames(func::FuncOp function,
                              llvm::ArrayRef<std::string> input_names,
                              llvm::ArrayRef<std::string> output_names);

// Name `index` of the "inputs" list; a function without that list, or an
// index past it, is fatal.
std::string GetEntryFunctionInputName(func::FuncOp function, int index);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_ENTRY_FUNCTION_NAMES_H_
