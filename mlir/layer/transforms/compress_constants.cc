// Constant compression: a generic constant whose values repeat along a
// dimension shrinks to size 1 there when every user is an element-wise
// operation that broadcasts it back; less parameter data to store and move.

#include <cstdint>
#include <optional>

#include "llvm/ADT/APInt.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_COMPRESSCONSTANTSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Every user is an element-wise operation whose other operand has the
// constant's rank and at least `extent` in `dim`.
bool UsersBroadcastAlong(Value constant, int64_t rank, int64_t dim,
                         int64_t extent) {
  for (OpOperand& use : constant.getUses()) {
    Operation* user = use.getOwner();
    if (!llvm::isa<CwiseOp>(user)) return false;
    Value other = user->getOperand(use.getOperandNumber() == 0 ? 1 : 0);
    auto type = llvm::dyn_cast<RankedTensorType>(other.getType());
    if (!type || type.getRank() != rank || type.isDynamicDim(dim) ||
        type.getDimSize(dim) < extent)
      return false;
  }
  return true;
}

// The raw bits of every element, in row-major order.
llvm::SmallVector<llvm::APInt> ElementBits(DenseElementsAttr value) {
  llvm::SmallVector<llvm::APInt> bits;
  Type element = value.getElementType();
  if (llvm::isa<FloatType>(element)) {
    for (const llvm::APFloat& number : value.getValues<llvm::APFloat>())
      bits.push_back(number.bitcastToAPInt());
  } else {
    for (const llvm::APInt& number : value.getValues<llvm::APInt>())
      bits.push_back(number);
  }
  return bits;
}

// Whether every element equals the one with index 0 in `dim`, bit for bit.
bool RepeatsAlong(llvm::ArrayRef<llvm::APInt> bits,
                  llvm::ArrayRef<int64_t> shape, int64_t dim) {
  int64_t inner = 1;
  for (int64_t d = dim + 1; d < static_cast<int64_t>(shape.size()); ++d)
    inner *= shape[d];
  int64_t stride = inner * shape[dim];
  for (int64_t i = 0; i < static_cast<int64_t>(bits.size()); ++i) {
    int64_t first = i / stride * stride + i % inner;
    if (bits[i] != bits[first]) return false;
  }
  return true;
}

class CompressGenericConstant : public OpRewritePattern<GenericConstantOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // False where the pattern fails: it compresses only for element-wise
  // users.
  static bool MayRewrite(GenericConstantOp op) {
    return llvm::all_of(op->getUsers(), [](Operation* user) {
      return llvm::isa<CwiseOp>(user);
    });
  }

  LogicalResult matchAndRewrite(GenericConstantOp op,
                                PatternRewriter& rewriter) const override {
    if (!MayRewrite(op)) return failure();
    auto value =
        llvm::dyn_cast_or_null<DenseElementsAttr>(op->getAttr("value"));
    auto result = llvm::dyn_cast<RankedTensorType>(op.getType());
    if (!value || !result) return failure();
    auto type = llvm::cast<ShapedType>(value.getType());
    if (!type.hasStaticShape() || type.getRank() < 1 || type.getRank() > 4 ||
        result.getShape() != type.getShape())
      return failure();
    llvm::ArrayRef<int64_t> shape = type.getShape();
    int64_t rank = type.getRank();

    // Read only when some axis could be compressed: most constants have
    // none, and reading them costs one APInt per element.
    std::optional<llvm::SmallVector<llvm::APInt>> bits;
    for (int64_t dim = 0; dim < rank; ++dim) {
      if (shape[dim] < 2 ||
          !UsersBroadcastAlong(op->getResult(0), rank, dim, shape[dim]))
        continue;
      if (!value.isSplat()) {
        if (!bits.has_value()) bits = ElementBits(value);
        if (!RepeatsAlong(*bits, shape, dim)) continue;
      }

      llvm::SmallVector<int64_t> compressed(shape);
      compressed[dim] = 1;
      auto value_type =
          RankedTensorType::get(compressed, type.getElementType());
      DenseElementsAttr new_value;
      if (value.isSplat()) {
        new_value = value.resizeSplat(value_type);
      } else {
        // The elements with index 0 in `dim`, in row-major order.
        int64_t inner = 1;
        for (int64_t d = dim + 1; d < rank; ++d) inner *= shape[d];
        int64_t stride = inner * shape[dim];
        llvm::SmallVector<Attribute> kept;
        auto all = llvm::to_vector(value.getValues<Attribute>());
        for (int64_t i = 0; i < static_cast<int64_t>(all.size()); ++i)
          if (i % stride < inner) kept.push_back(all[i]);
        new_value = DenseElementsAttr::get(value_type, kept);
      }
      rewriter.replaceOpWithNewOp<GenericConstantOp>(
          op, RankedTensorType::get(compressed, result.getElementType()),
          new_value);
      return success();
    }
    return failure();
  }
};

class CompressConstantsPass
    : public VtlFunctionPass<
          impl::CompressConstantsPassBase<CompressConstantsPass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<CompressGenericConstant>(&getContext());
    // A pattern added for generic constants needs its test here too.
    Changed(ApplyLayerPatterns(
        function, std::move(patterns), getAnalysisManager(), {},
        [](Operation* op) {
          auto constant = llvm::dyn_cast<GenericConstantOp>(op);
          return !constant || CompressGenericConstant::MayRewrite(constant);
        }));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateCompressConstantsPass() {
  return std::make_unique<CompressConstantsPass>();
}

}  // namespace mlir::veltran_layer
