#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_TRAITS_H_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_TRAITS_H_

// The traits of vtg operations: NInputs<N> answers the input/output
// interface for a fixed operand list, BroadcastableBuffers checks the shapes
// of an element-wise operation's lhs, rhs and output buffer.

#include <algorithm>

#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/Operation.h"

namespace mlir::veltran_graph {

// The two inputs broadcast, and the output has exactly the broadcast shape.
LogicalResult VerifyBroadcastableBuffers(Operation* op);

template <typename ConcreteType>
class BroadcastableBuffers
    : public OpTrait::TraitBase<ConcreteType, BroadcastableBuffers> {
 public:
  static LogicalResult verifyTrait(Operation* op) {
    return VerifyBroadcastableBuffers(op);
  }
};

// Reads the first N operands and writes the last one.
template <unsigned N>
class NInputs {
 public:
  template <typename ConcreteType>
  class Impl : public OpTrait::TraitBase<ConcreteType, Impl> {
   public:
    OperandRange GetInputs() {
      OperandRange operands = this->getOperation()->getOperands();
      return operands.take_front(std::min<size_t>(N, operands.size()));
    }
    OperandRange GetOutputs() {
      OperandRange operands = this->getOperation()->getOperands();
      return operands.drop_front(operands.empty() ? 0 : operands.size() - 1);
    }
  };
};

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_TRAITS_H_
