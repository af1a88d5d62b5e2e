/*
 * Rebuilds an operation generically from its name, operands, attributes and regions, so that one
 * pattern class serves operations of different kinds, with or without regions.
 */
#include "mlir/layer/transforms/op_type_conversion_pattern.h"

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/IR/Region.h"

namespace mlir::veltran_layer {

LogicalResult RewriteWithConvertedTypes(Operation* op, ValueRange operands,
                                        const TypeConverter& converter,
                                        ConversionPatternRewriter& rewriter) {
  llvm::SmallVector<Type> result_types;
  // Results are replaced one for one, so a converter that changes their number is refused. This
  // check comes before the regions are touched.
  if (failed(converter.convertTypes(op->getResultTypes(), result_types)) ||
      result_types.size() != op->getNumResults())
    return failure();
  for (Region& region : op->getRegions())
    if (failed(rewriter.convertRegionTypes(&region, converter)))
      return failure();

  OperationState state(op->getLoc(), op->getName());
  state.addTypes(result_types);
  state.addOperands(operands);
  // Attributes are copied unchanged; a type held in one is not converted.
  state.addAttributes(op->getAttrs());
  for (unsigned i = 0; i < op->getNumRegions(); ++i) state.addRegion();
  Operation* created = rewriter.create(state);
  // The blocks must move before replaceOp, since whatever is still inside `op` goes away with it.
  for (auto [from, to] : llvm::zip(op->getRegions(), created->getRegions()))
    rewriter.inlineRegionBefore(from, to, to.end());
  rewriter.replaceOp(op, created->getResults());
  return success();
}

// The pattern keeps a pointer to `converter`, which must outlive it.
OpTypeConversionPattern::OpTypeConversionPattern(llvm::StringRef root,
                                                 MLIRContext* context,
                                                 const TypeConverter& converter)
    : ConversionPattern(converter, root, /*benefit=*/1, context) {}

LogicalResult OpTypeConversionPattern::matchAndRewrite(
    Operation* op, ArrayRef<Value> operands,
    ConversionPatternRewriter& rewriter) const {
  return RewriteWithConvertedTypes(op, operands, *getTypeConverter(), rewriter);
}

}  // namespace mlir::veltran_layer
