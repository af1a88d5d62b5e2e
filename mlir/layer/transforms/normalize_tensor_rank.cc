// Rank normalization: every tensor inside a device function becomes
// four-dimensional. A batch-aware attempt keeps a batch extent in front
// when the model shows one; when it fails, a conservative attempt that
// assumes no batch runs on the unchanged function.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/four_dimensional_types.h"
#include "mlir/layer/transforms/op_type_conversion_pattern.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/rank_normalization_patterns.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_NORMALIZETENSORRANKPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// The product of `shape`, saturated: only "at least 2" matters.
int64_t SaturatedProduct(llvm::ArrayRef<int64_t> shape) {
  int64_t product = 1;
  for (int64_t extent : shape) {
    if (ShapedType::isDynamic(extent) || extent < 0) return 0;
    if (__builtin_mul_overflow(product, extent, &product))
      return std::numeric_limits<int64_t>::max();
  }
  return product;
}

// Whether `op`'s first operand shows a batch of two or more.
bool InferHasBatch(Operation* op) {
  if (op->getNumOperands() == 0) return false;
  auto input = llvm::dyn_cast<RankedTensorType>(op->getOperand(0).getType());
  if (!input) return false;
  int64_t rank = input.getRank();
  if (llvm::isa<ConvolutionOp, DepthwiseConvolutionOp, TransposedConvolutionOp,
                InputOp>(op))
    return rank == 4 && input.getDimSize(0) >= 2;
  if (llvm::isa<MatrixMultiplyOp>(op)) {
    if (rank == 3 || rank == 4) return input.getDimSize(0) >= 2;
    if (rank >= 5) return SaturatedProduct(input.getShape()) >= 2;
  }
  return false;
}

// A batched constant added element-wise to an activation of its own rank
// cannot keep its batch: each one gets an error on it.
bool HasBatchedConstant(func::FuncOp function) {
  bool found = false;
  function.walk([&](ConstOp op) {
    auto type = llvm::dyn_cast<RankedTensorType>(op.getType());
    if (IsRankNormalized(op) || !type || type.getRank() < 1 ||
        type.getRank() > 3 || type.getDimSize(0) == 1)
      return;
    for (Operation* user : op->getUsers()) {
      auto cwise = llvm::dyn_cast<CwiseOp>(user);
      if (!cwise) continue;
      auto lhs = llvm::dyn_cast<ShapedType>(cwise->getOperand(0).getType());
      auto rhs = llvm::dyn_cast<ShapedType>(cwise->getOperand(1).getType());
      if (lhs && rhs && lhs.hasRank() && rhs.hasRank() &&
          lhs.getRank() == rhs.getRank()) {
        op.emitOpError("batched constant is not supported");
        found = true;
        return;
      }
    }
  });
  return found;
}

// The number of per-channel values a rescaling carries: its own scales or
// the slopes of its activation, 1 when it has none.
int64_t ChannelValueCount(RescalingOp op) {
  int64_t count =
      static_cast<int64_t>(op.getOutputActivationPerZOutScales().size());
  if (auto activation = llvm::dyn_cast_or_null<FlexibleActivationFunctionAttr>(
          op.getActivationFunctionAttr())) {
    if (auto slopes = llvm::dyn_cast_or_null<ArrayAttr>(
            activation.getValue().get("per_z_out_scales"))) {
      count = std::max<int64_t>(count, static_cast<int64_t>(slopes.size()));
    }
  }
  return std::max<int64_t>(count, 1);
}

// A rank-1 tensor of two or more values whose rescaling has a value per
// channel: the batch-aware form would make its channels the batch, and
// leave the values without channels to go with.
bool HasChannelValuesOnABatchedVector(func::FuncOp function) {
  bool found = false;
  function.walk([&](RescalingOp op) {
    auto input = llvm::dyn_cast<RankedTensorType>(op.getInput().getType());
    if (!input || input.getRank() != 1 || input.getDimSize(0) < 2) return;
    if (ChannelValueCount(op) < 2) return;
    op.emitOpError("per-channel values on a batched vector");
    found = true;
  });
  return found;
}

class NormalizeTensorRankPass
    : public VtlFunctionPass<
          impl::NormalizeTensorRankPassBase<NormalizeTensorRankPass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  void ForgetBatch() { has_batch_ = false; }

  void runOnFunction(func::FuncOp function) override {
    bool batch = false;
    if (infer_input_output_batches_) {
      function.walk([&](Operation* op) {
        if (InferHasBatch(op)) batch = true;
      });
    } else {
      batch = all_inputs_outputs_have_batch_;
    }
    if (batch) has_batch_ = true;

    if (succeeded(RunRankNormalization(function, /*batch_aware=*/true))) return;
    function.emitRemark(
        "Batch-aware rank normalization failed. Try running conservative "
        "rank normalization...");
    if (succeeded(RunRankNormalization(function, /*batch_aware=*/false)))
      return;
    function.emitError("vtl-normalize-tensor-rank pass failed.");
    signalPassFailure();
  }

 private:
  LogicalResult RunRankNormalization(func::FuncOp function, bool batch_aware) {
    MLIRContext* context = &getContext();
    // The batch-aware attempt is silent; the conservative one speaks.
    ScopedDiagnosticHandler handler(
        context, [batch_aware](Diagnostic&) { return success(batch_aware); });
    bool batch = batch_aware && has_batch_;
    if (batch && (HasBatchedConstant(function) ||
                  HasChannelValuesOnABatchedVector(function))) {
      return failure();
    }

    TypeConverter converter;
    converter.addConversion(
        [](Type type) { return NormalizeTypeTo4D(type, /*batch=*/false); });

    RewritePatternSet patterns(context);
    AddNormalizeInputRankPatterns(patterns, context, batch);
    PopulateNormalizeTensorRankPatterns(patterns, context);
    for (llvm::StringRef root : {"vtl.if", "vtl.while"})
      patterns.add<OpTypeConversionPattern>(root, context, converter);
    AddNormalizeReshapeRankPattern(patterns, context, batch_aware);
    AddRankNormalizedOperandPatterns(patterns, context);

    ConversionTarget target(*context);
    target.addLegalOp<BiasParameterOp, func::FuncOp, func::ReturnOp>();
    // The host outputs and vtl.yield keep their own result ranks but must
    // take the rewritten operands, which the driver gives only to the
    // operations it converts.
    target.addDynamicallyLegalOp<OutputOp, InterDieOutputOp, YieldOp>(
        [](Operation* op) {
          return llvm::all_of(op->getOperands(), [](Value operand) {
            auto shaped = llvm::dyn_cast<ShapedType>(operand.getType());
            return !shaped || !shaped.hasRank() || shaped.getRank() == 4 ||
                   operand.getDefiningOp<BiasParameterOp>();
          });
        });
    target.addDynamicallyLegalDialect<VtlDialect>(
        [](Operation* op) -> std::optional<bool> {
          return IsRankNormalized(op);
        });
    ChangeListener listener;
    ConversionConfig config;
    config.listener = &listener;
    LogicalResult result =
        applyFullConversion(function, target, std::move(patterns), config);
    if (listener.heard()) KnownChanged();
    return result;
  }

  bool has_batch_ = false;
};

}  // namespace

std::unique_ptr<Pass> CreateNormalizeTensorRankPass() {
  return std::make_unique<NormalizeTensorRankPass>();
}

void ForgetEarlierModules(Pass& pass) {
  // The argument names this pass class alone.
  if (pass.getArgument() == "vtl-normalize-tensor-rank") {
    static_cast<NormalizeTensorRankPass&>(pass).ForgetBatch();
  }
}

}  // namespace mlir::veltran_layer
