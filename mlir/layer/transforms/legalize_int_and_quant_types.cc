// Type legalization: a full conversion that leaves every value inside a
// device function with a native element type, or fails.

#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/layer/transforms/boundary_type_conversion.h"
#include "mlir/layer/transforms/constant_type_conversion.h"
#include "mlir/layer/transforms/native_element_types.h"
#include "mlir/layer/transforms/op_type_conversion_pattern.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LEGALIZEINTANDQUANTTYPESPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Operations whose types are converted by the shared OpTypeConversionPattern, registered once per
// name. In a full conversion an operation that the target calls illegal must be rewritten by some
// pattern, so one missing from both lists and from the boundary patterns makes the pass fail.
constexpr llvm::StringLiteral kRecreatedOps[] = {
    "vtl.batch_to_space",
    "vtl.classifier",
    "vtl.convolution",
    "vtl.concatenation",
    "vtl.cwise",
    "vtl.depthwise_convolution",
    "vtl.depth_to_space",
    "vtl.dynamic_slice",
    "vtl.dynamic_update_slice",
    "vtl.fully_connected",
    "vtl.if",
    "vtl.image_interpolation",
    "vtl.matrix_multiply",
    "vtl.multinomial",
    "vtl.normalization",
    "vtl.one_hot_xelo",
    "vtl.pooling",
    "vtl.reduction",
    "vtl.rescaling",
    "vtl.reshape",
    "vtl.scalar",
    "vtl.select",
    "vtl.slice",
    "vtl.space_to_batch",
    "vtl.space_to_depth",
    "vtl.sparse_fully_connected",
    "vtl.transpose",
    "vtl.transposed_convolution",
    "vtl.while",
    "vtl.zero_padding",
    // Takes the converted values of its region.
    "vtl.yield",
};

// Constants have a pattern of their own, apart from the operations above.
constexpr llvm::StringLiteral kConstantOps[] = {
    "vtl.const", "vtl.generic_constant", "vtl.parameter"};

class LegalizeIntAndQuantTypesPass
    : public VtlFunctionPass<impl::LegalizeIntAndQuantTypesPassBase<
          LegalizeIntAndQuantTypesPass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  // Copies the argument into the pass option of the same name, which runOnFunction reads when it
  // builds the boundary patterns.
  explicit LegalizeIntAndQuantTypesPass(bool convert_signed_int) {
    convert_signed_int_ = convert_signed_int;
  }

  void runOnFunction(func::FuncOp function) override {
    MLIRContext* context = &getContext();
    // The patterns hold a reference to this converter, so it has to outlive the conversion below.
    TypeConverter converter;
    converter.addConversion(ConvertToXeloNativeType);

    RewritePatternSet patterns(context);
    for (llvm::StringRef root : kRecreatedOps)
      patterns.add<OpTypeConversionPattern>(root, context, converter);
    for (llvm::StringRef root : kConstantOps)
      patterns.add<ConstantTypeConversionPattern>(root, context, converter);
    // Only the input and output patterns receive the signed-integer option; the types inside the
    // function are converted the same way whatever its value.
    patterns.add<InputOpTypeConversionPattern, OutputOpTypeConversionPattern>(
        context, converter, convert_signed_int_.getValue());

    IntAndQuantTypesConversionTarget target(*context);
    // applyFullConversion tells only success or failure, so the listener is what shows whether
    // anything was rewritten.
    ChangeListener listener;
    ConversionConfig config;
    config.listener = &listener;
    // Full conversion succeeds only if no illegal operation remains, unlike a partial one, which
    // would leave unknown operations in place.
    if (failed(applyFullConversion(function, target, std::move(patterns),
                                   config))) {
      function.emitError("vtl-legalize-int-and-quant-types pass failed.");
      signalPassFailure();
    }
    // This also runs after a failed conversion, so changes the listener heard of are still
    // reported.
    if (listener.heard()) KnownChanged();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateLegalizeIntAndQuantTypesPass(
    bool convert_signed_int) {
  return std::make_unique<LegalizeIntAndQuantTypesPass>(convert_signed_int);
}

}  // namespace mlir::veltran_layer
