#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_VERIFIERS_H_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_VERIFIERS_H_

// The checks the own verifiers of both graph dialects share: function and
// symbol lookups, type-list comparisons, the executables of an offload and
// the shapes of a few special operations.

#include <string>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/TypeRange.h"
#include "mlir/graph/ir/xelo_executable_attr.h"

namespace mlir::veltran_graph {

// `type` in the MLIR type syntax, for messages that show it unquoted.
std::string TypeText(Type type);

// The function `name` in the module around `op`, or null (also when the
// symbol is no function, or `op` stands outside any module).
func::FuncOp LookupFunction(Operation* op, llvm::StringRef name);
// The top-level symbol `name` of the module around `op`, or null.
Operation* LookupSymbol(Operation* op, llvm::StringRef name);

// Whether argument `index` of `function` carries "vtg.is_output".
bool IsOutputArgument(func::FuncOp function, unsigned index);

// The argument types of `function`: those without "vtg.is_output" first,
// the marked ones second, each in argument order.
std::pair<llvm::SmallVector<Type>, llvm::SmallVector<Type>>
SplitInputsAndOutputs(func::FuncOp function);

struct NamedTypeList {
  llvm::StringRef name;
  llvm::SmallVector<Type> types;
};
// Every later list has the first one's length and types.
LogicalResult VerifyMatchingTypeLists(Operation* op,
                                      llvm::ArrayRef<NamedTypeList> lists);

// The condition function's single output: static and of 1-bit integers.
LogicalResult VerifyConditionOutput(Operation* op,
                                    llvm::ArrayRef<Type> cond_outputs);

// The accepted combinations of an offload's executables (stand_alone alone,
// or execute_only with parameter_caching), and their symbols, each of which
// must be an operation named `const_bytes_name`. Answers the executable
// whose link addresses count: stand_alone, else execute_only.
FailureOr<XeloExecutableAttr> VerifyExecutables(
    Operation* op, llvm::StringRef const_bytes_name);

// The link-address array `key` of `executable` against the offload's
// `values` (non-buffer values take no entry); `group` is "input" or
// "output".
LogicalResult VerifyLinkAddresses(Operation* op, XeloExecutableAttr executable,
                                  llvm::StringRef key, llvm::StringRef group,
                                  TypeRange values);

// The bytes one element of `element` takes in a buffer: every element
// takes whole bytes (a boolean or a 4-bit integer one), quantized types
// their storage's; 0 for types without a fixed width.
int64_t StoredElementBytes(Type element);

// size_bytes against the input's size (its elements' stored bytes), and
// equal element counts.
LogicalResult VerifyMemoryCopy(Operation* op, Type input, Type output,
                               int32_t size_bytes);

// [batch, 4] to [batch, 3, 3].
LogicalResult VerifyRoiShapes(Operation* op, Type input, Type output);

// The blob holds one byte per element.
LogicalResult VerifyConstBytesLength(Operation* op,
                                     DenseResourceElementsAttr value);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_VERIFIERS_H_
