#ifndef KORVEX_MLIR_TFL_BUILTIN_OPS_H_
#define KORVEX_MLIR_TFL_BUILTIN_OPS_H_

// Which tfl operation each builtin operator becomes, and the attributes its
// options give.

#include <cstdint>

#include "mlir/IR/Builders.h"
#include "mlir/IR/OperationSupport.h"
#include "tflite/node.h"

namespace korvex::mlir_tfl {

// An operand or result list of any length.
inline constexpr int kVariadic = -1;

struct BuiltinOp {
  // The operation's name, "tfl.conv_2d".
  const char* name;
  // How many operands and results the operation declares, or kVariadic.
  // A node with fewer inputs gets no_value operands, with fewer outputs
  // none-typed results; more is refused.
  int operands;
  int results;
  // Adds the node's options (schema defaults where it stores none).
  void (*add_attributes)(const tflite::Node& node, mlir::Builder& builder,
                         mlir::NamedAttrList& attributes);
};

// The operation of builtin `builtin_code` for `node` (LSTM nodes of the
// basic kernel become tfl.basic_lstm); null for builtins outside the
// subset. CUSTOM gives tfl.custom without attributes: its code and bytes
// come from the model.
const BuiltinOp* FindBuiltinOp(int32_t builtin_code, const tflite::Node& node);

// Whether the builtin runs other subgraphs (WHILE, IF, CALL_ONCE, CALL).
bool CallsSubgraphs(int32_t builtin_code);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_BUILTIN_OPS_H_
