// The interfaces of the TensorFlow Lite dialect subset.

#ifndef KORVEX_MLIR_TFL_TFL_INTERFACES_TD_
#define KORVEX_MLIR_TFL_TFL_INTERFACES_TD_

include "mlir/IR/OpBase.td"

// An operation that keeps state between runs in some operands (variable
// tensors): the variable-tensor conversion finds them through it.
def Tfl_StatefulOpInterface : OpInterface<"StatefulOpInterface"> {
  let cppNamespace = "::mlir::tfl";
  let description = "The operands an operation reads and writes back.";
  let methods = [
    InterfaceMethod<"The positions of the stateful operands.",
                    "::llvm::SmallVector<int, 4>", "GetStatefulOperands">,
  ];
}

#endif  // KORVEX_MLIR_TFL_TFL_INTERFACES_TD_
