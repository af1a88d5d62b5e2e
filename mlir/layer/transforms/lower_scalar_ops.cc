// Arithmetic on single integers runs as scalar operations: a one-element
// integer vtl.cwise becomes a vtl.scalar, and a one-element integer constant
// that only feeds scalar work becomes an IDENTITY scalar with an immediate.

#include <cstdint>

#include "llvm/ADT/APInt.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_enums.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERSCALAROPS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

bool IsOneInteger(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && shaped.hasStaticShape() && shaped.getNumElements() == 1 &&
         llvm::isa<IntegerType>(shaped.getElementType());
}

class LowerCwiseToScalar : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // False where the pattern fails.
  static bool MayRewrite(CwiseOp op) {
    return IsOneInteger(op.getLhs().getType()) &&
           IsOneInteger(op.getRhs().getType());
  }

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (!MayRewrite(op) || op.getActivationFunction().GetName() != "NONE" ||
        !symbolizeScalarOpType(op.getOpType()))
      return failure();
    rewriter.replaceOpWithNewOp<ScalarOp>(op, op.getType(),
                                          ValueRange{op.getLhs(), op.getRhs()},
                                          Attribute(), op.getOpTypeAttr());
    return success();
  }
};

bool HasOnlyScalarUses(Value value);

// Argument `index` of the first block of `region` passes the scalar-use rule.
bool RegionArgumentHasOnlyScalarUses(Region& region, unsigned index) {
  if (region.empty() || region.front().getNumArguments() <= index) return false;
  return HasOnlyScalarUses(region.front().getArgument(index));
}

bool HasOnlyScalarUses(Value value) {
  for (OpOperand& use : value.getUses()) {
    Operation* user = use.getOwner();
    unsigned index = use.getOperandNumber();
    if (llvm::isa<ScalarOp>(user)) continue;
    if (auto loop = llvm::dyn_cast<WhileOp>(user)) {
      if (RegionArgumentHasOnlyScalarUses(loop.getCond(), index) &&
          RegionArgumentHasOnlyScalarUses(loop.getBody(), index))
        continue;
      return false;
    }
    if (llvm::isa<DynamicSliceOp>(user) && index == 1) continue;
    if (llvm::isa<DynamicUpdateSliceOp>(user) && index == 2) continue;
    return false;
  }
  return true;
}

class LowerConstantToImmediate : public OpRewritePattern<GenericConstantOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // False where the pattern fails.
  static bool MayRewrite(GenericConstantOp op) {
    auto value = llvm::dyn_cast<DenseIntElementsAttr>(op.getValue());
    return value && value.getNumElements() == 1 &&
           HasOnlyScalarUses(op.getResult());
  }

  LogicalResult matchAndRewrite(GenericConstantOp op,
                                PatternRewriter& rewriter) const override {
    if (!MayRewrite(op)) return failure();
    auto value = llvm::cast<DenseIntElementsAttr>(op.getValue());
    auto element = llvm::dyn_cast<IntegerType>(value.getElementType());
    if (!element || element.getWidth() > 32) return failure();
    llvm::APInt stored = *value.getValues<llvm::APInt>().begin();
    // An unsigned value keeps its magnitude: a ui8 255 stays 255.
    llvm::APInt wide = element.isUnsigned() ? stored.zext(64) : stored.sext(64);
    auto immediate = rewriter.getI32IntegerAttr(
        static_cast<int32_t>(static_cast<uint32_t>(wide.getZExtValue())));
    rewriter.replaceOpWithNewOp<ScalarOp>(op, op.getType(), ValueRange{},
                                          immediate, "IDENTITY");
    return success();
  }
};

class LowerScalarOps
    : public VtlFunctionPass<impl::LowerScalarOpsBase<LowerScalarOps>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<LowerCwiseToScalar, LowerConstantToImmediate>(&getContext());
    // Each root has one pattern of the set: a pattern added for either
    // needs its test here too.
    Changed(ApplyLayerPatterns(
        function, std::move(patterns), getAnalysisManager(), {},
        [](Operation* op) {
          if (auto cwise = llvm::dyn_cast<CwiseOp>(op))
            return LowerCwiseToScalar::MayRewrite(cwise);
          if (auto constant = llvm::dyn_cast<GenericConstantOp>(op))
            return LowerConstantToImmediate::MayRewrite(constant);
          return true;
        }));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerScalarOpsPass() {
  return std::make_unique<LowerScalarOps>();
}

}  // namespace mlir::veltran_layer
