#ifndef KORVEX_MLIR_LAYER_IR_VTL_TRAITS_H_
#define KORVEX_MLIR_LAYER_IR_VTL_TRAITS_H_

#include "mlir/IR/OpDefinition.h"

namespace mlir::OpTrait::veltran_layer {

// Rearranges or selects elements without computing new ones: every operand
// and result has the same element type.
template <typename ConcreteType>
class PreservesElementValues
    : public TraitBase<ConcreteType, PreservesElementValues> {
 public:
  static LogicalResult verifyTrait(Operation* op) {
    return impl::verifySameOperandsAndResultElementType(op);
  }
};

// The result shape is that of operand 0 (the operation's shape inference
// says so; see InferTypeFromOperand).
template <typename ConcreteType>
class InferTypeFromFirstOperand
    : public TraitBase<ConcreteType, InferTypeFromFirstOperand> {};

// The same with operand 1.
template <typename ConcreteType>
class InferTypeFromSecondOperand
    : public TraitBase<ConcreteType, InferTypeFromSecondOperand> {};

namespace impl {
LogicalResult VerifySameOperandAndResultElementCount(Operation* op);
}  // namespace impl

// Graph inputs and outputs: one operand and one result, holding as many
// elements when both shapes are static.
template <typename ConcreteType>
class SameOperandAndResultElementCount
    : public TraitBase<ConcreteType, SameOperandAndResultElementCount> {
 public:
  static LogicalResult verifyTrait(Operation* op) {
    return impl::VerifySameOperandAndResultElementCount(op);
  }
};

}  // namespace mlir::OpTrait::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_VTL_TRAITS_H_
