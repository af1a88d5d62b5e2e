// Legalization of vtg_tensor to vtg in one full dialect conversion: tensors
// become buffers, results become vtg.variable buffers passed as trailing
// operands, function results become output arguments marked
// "vtg.is_output", filled by vtg.assign before the return.

#include "mlir/graph/transforms/legalize_vtg_tensor.h"

#include <string>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/ir/vtg_tensor_ops.h"
#include "mlir/graph/transforms/passes.h"

namespace mlir::veltran_graph {

#define GEN_PASS_DEF_LEGALIZEVTGTENSORPASS
#include "mlir/graph/transforms/passes.h.inc"

namespace tensor_ops = ::mlir::veltran_graph_tensor;

Type ConvertTensorTypeToMemRef(Type type) {
  if (!type) return {};
  auto tensor = llvm::dyn_cast<TensorType>(type);
  if (!tensor) return type;
  Type element = tensor.getElementType();
  if (auto uniform = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    element = IntegerType::get(
        type.getContext(), uniform.getStorageTypeIntegralWidth(),
        uniform.isSigned() ? IntegerType::Signed : IntegerType::Unsigned);
  }
  if (!BaseMemRefType::isValidElementType(element)) return {};
  if (auto ranked = llvm::dyn_cast<RankedTensorType>(tensor))
    return MemRefType::get(ranked.getShape(), element);
  return UnrankedMemRefType::get(element, /*memorySpace=*/0);
}

FunctionType ConvertFunctionSignature(
    FunctionType type, unsigned original_inputs,
    TypeConverter::SignatureConversion& conversion) {
  llvm::SmallVector<Type> inputs;
  for (auto [index, input] : llvm::enumerate(type.getInputs())) {
    Type converted = ConvertTensorTypeToMemRef(input);
    if (!converted) return {};
    if (index < original_inputs) {
      conversion.addInputs(index, converted);
    } else {
      conversion.addInputs(converted);
    }
    inputs.push_back(converted);
  }
  llvm::SmallVector<Type> results;
  for (Type result : type.getResults()) {
    Type converted = ConvertTensorTypeToMemRef(result);
    if (!converted) return {};
    results.push_back(converted);
  }
  return FunctionType::get(type.getContext(), inputs, results);
}

namespace {

bool IsQuantized(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && llvm::isa<quant::QuantizedType>(shaped.getElementType());
}

// "inputs" and "outputs" of "tf.entry_function" merged into "inputs", the
// outputs following the inputs; "outputs" left empty.
void MergeEntryFunctionNames(func::FuncOp function) {
  auto entry = function->getAttrOfType<DictionaryAttr>("tf.entry_function");
  if (!entry) return;
  llvm::SmallVector<llvm::StringRef> names;
  for (llvm::StringRef key : {"inputs", "outputs"}) {
    auto text = entry.getAs<StringAttr>(key);
    if (!text) continue;
    llvm::SmallVector<llvm::StringRef> pieces;
    text.getValue().split(pieces, ',', /*MaxSplit=*/-1, /*KeepEmpty=*/true);
    names.append(pieces.begin(), pieces.end());
  }
  std::string joined = llvm::join(names, ",");
  MLIRContext* context = function.getContext();
  function->setAttr(
      "tf.entry_function",
      DictionaryAttr::get(context,
                          {NamedAttribute(StringAttr::get(context, "inputs"),
                                          StringAttr::get(context, joined)),
                           NamedAttribute(StringAttr::get(context, "outputs"),
                                          StringAttr::get(context, ""))}));
}

class FuncSignatureConversion : public OpConversionPattern<func::FuncOp> {
 public:
  using OpConversionPattern::OpConversionPattern;

  LogicalResult matchAndRewrite(
      func::FuncOp function, OpAdaptor,
      ConversionPatternRewriter& rewriter) const override {
    FunctionType type = function.getFunctionType();
    unsigned n = type.getNumInputs();
    unsigned m = type.getNumResults();
    llvm::SmallVector<Type> all_inputs(type.getInputs());
    all_inputs.append(type.getResults().begin(), type.getResults().end());
    FunctionType unconverted =
        FunctionType::get(function.getContext(), all_inputs, {});
    TypeConverter::SignatureConversion conversion(n);
    FunctionType converted =
        ConvertFunctionSignature(unconverted, n, conversion);
    if (!converted)
      return function.emitOpError("has an argument or result type ")
             << "with no buffer form";
    llvm::SmallVector<DictionaryAttr> result_attrs;
    for (unsigned k = 0; k < m; ++k)
      result_attrs.push_back(function.getResultAttrDict(k));
    MLIRContext* context = function.getContext();
    rewriter.modifyOpInPlace(function, [&] {
      function.setType(converted);
      function.setAllResultAttrs(llvm::ArrayRef<DictionaryAttr>{});
      for (unsigned k = 0; k < m; ++k) {
        NamedAttrList attrs(result_attrs[k]);
        attrs.set("vtg.is_output", UnitAttr::get(context));
        function.setArgAttrs(n + k, attrs.getDictionary(context));
      }
      for (unsigned i = 0; i < n + m; ++i) {
        if (!IsQuantized(all_inputs[i])) continue;
        NamedAttribute entry = BufferMetaAttr::MakeQuantElementTypeEntry(
            llvm::cast<ShapedType>(all_inputs[i]).getElementType());
        auto existing = llvm::dyn_cast_or_null<BufferMetaAttr>(
            function.getArgAttr(i, "vtg.buffer_meta"));
        function.setArgAttr(i, "vtg.buffer_meta",
                            existing
                                ? BufferMetaAttr::With(existing, {entry}, false)
                                : BufferMetaAttr::get(context, {entry}));
      }
      MergeEntryFunctionNames(function);
    });
    if (function.isExternal()) return success();
    if (failed(rewriter.convertRegionTypes(&function.getBody(),
                                           *getTypeConverter(), &conversion)))
      return failure();
    return success();
  }
};

class ReturnToAssignConversion : public OpConversionPattern<func::ReturnOp> {
 public:
  using OpConversionPattern::OpConversionPattern;

  LogicalResult matchAndRewrite(
      func::ReturnOp op, OpAdaptor adaptor,
      ConversionPatternRewriter& rewriter) const override {
    auto function = op->getParentOfType<func::FuncOp>();
    unsigned inputs = function.getFunctionType().getNumInputs();
    unsigned outputs = 0;
    for (unsigned i = 0; i < inputs; ++i)
      if (function.getArgAttr(i, "vtg.is_output")) ++outputs;
    Block& entry = op->getParentRegion()->front();
    unsigned first_output = inputs - outputs;
    for (auto [k, value] : llvm::enumerate(adaptor.getOperands())) {
      if (first_output + k >= entry.getNumArguments())
        return op.emitOpError("returns more values than the function has ")
               << "output arguments";
      rewriter.create<AssignOp>(value.getLoc(), TypeRange{}, value,
                                entry.getArgument(first_output + k));
    }
    rewriter.replaceOpWithNewOp<func::ReturnOp>(op);
    return success();
  }
};

class ConstOpConversion : public OpConversionPattern<tensor_ops::ConstOp> {
 public:
  using OpConversionPattern::OpConversionPattern;

  LogicalResult matchAndRewrite(
      tensor_ops::ConstOp op, OpAdaptor,
      ConversionPatternRewriter& rewriter) const override {
    Type type = getTypeConverter()->convertType(op.getType());
    if (!type)
      return op.emitOpError("has a result type with no buffer form: ")
             << op.getType();
    rewriter.replaceOpWithNewOp<ConstOp>(op, type, op.getValueAttr(),
                                         op.getBufferMetaAttr());
    return success();
  }
};

// How the result buffers and the operand groups of a target are made.
enum class Form { kPlain, kCallLike, kIf };

template <typename SourceOp, typename TargetOp, Form kForm>
class ResultBufferConversion : public OpConversionPattern<SourceOp> {
 public:
  using OpConversionPattern<SourceOp>::OpConversionPattern;

  LogicalResult matchAndRewrite(
      SourceOp op, typename SourceOp::Adaptor adaptor,
      ConversionPatternRewriter& rewriter) const override {
    llvm::SmallVector<Value> operands(adaptor.getOperands());
    llvm::SmallVector<Value> buffers;
    for (Value result : op->getResults()) {
      Type type = this->getTypeConverter()->convertType(result.getType());
      if (!type)
        return op->emitOpError("has a result type with no buffer form: ")
               << result.getType();
      BufferMetaAttr meta;
      if (kForm == Form::kPlain && IsQuantized(result.getType())) {
        meta = BufferMetaAttr::get(
            op->getContext(),
            {BufferMetaAttr::MakeQuantElementTypeEntry(
                llvm::cast<ShapedType>(result.getType()).getElementType())});
      }
      Value buffer = rewriter.create<VariableOp>(op->getLoc(), type, meta);
      operands.push_back(buffer);
      buffers.push_back(buffer);
    }
    llvm::SmallVector<NamedAttribute> attrs(op->getAttrs());
    int32_t source_operands = static_cast<int32_t>(op->getNumOperands());
    int32_t results = static_cast<int32_t>(op->getNumResults());
    if (kForm == Form::kCallLike) {
      attrs.push_back(rewriter.getNamedAttr(
          "operandSegmentSizes",
          rewriter.getDenseI32ArrayAttr({source_operands, results})));
    } else if (kForm == Form::kIf) {
      attrs.push_back(rewriter.getNamedAttr(
          "operandSegmentSizes",
          rewriter.getDenseI32ArrayAttr({1, source_operands - 1, results})));
    }
    rewriter.create<TargetOp>(op->getLoc(), TypeRange{}, operands, attrs);
    rewriter.replaceOp(op, buffers);
    return success();
  }
};

template <typename SourceOp, typename TargetOp>
using BufferizeOpConversion =
    ResultBufferConversion<SourceOp, TargetOp, Form::kPlain>;
template <typename SourceOp, typename TargetOp>
using CallLikeOpConversion =
    ResultBufferConversion<SourceOp, TargetOp, Form::kCallLike>;
using IfOpConversion =
    ResultBufferConversion<tensor_ops::IfOp, IfOp, Form::kIf>;

class LegalizeVtgTensor
    : public impl::LegalizeVtgTensorPassBase<LegalizeVtgTensor> {
 public:
  void runOnOperation() override {
    MLIRContext* context = &getContext();
    TypeConverter converter;
    converter.addConversion([](Type type) -> std::optional<Type> {
      return ConvertTensorTypeToMemRef(type);
    });
    RewritePatternSet patterns(context);
    PopulateVtgTensorToVtgPatterns(context, converter, patterns);
    ConversionTarget target(*context);
    target.addLegalOp<ModuleOp>();
    target.addDynamicallyLegalOp<func::FuncOp>([](func::FuncOp function) {
      FunctionType type = function.getFunctionType();
      return type.getNumResults() == 0 &&
             llvm::all_of(type.getInputs(), [](Type input) {
               return llvm::isa<BaseMemRefType>(input);
             });
    });
    target.addDynamicallyLegalOp<func::ReturnOp>(
        [](func::ReturnOp op) { return op.getNumOperands() == 0; });
    target.addIllegalDialect<tensor_ops::VtgTensorDialect>();
    target.addLegalDialect<VtgDialect>();
    if (failed(
            applyFullConversion(getOperation(), target, std::move(patterns)))) {
      getOperation().emitError("legalize-vtg-tensor pass failed.");
      signalPassFailure();
    }
  }
};

}  // namespace

void PopulateVtgTensorToVtgPatterns(MLIRContext* context,
                                    TypeConverter& converter,
                                    RewritePatternSet& patterns) {
  // The return takes its operands' replacements as they are: a launch
  // result returned into a virtual-traffic output is replaced by a channel,
  // which has no buffer form to be cast to.
  patterns.add<ReturnToAssignConversion>(context);
  patterns.add<FuncSignatureConversion, ConstOpConversion>(converter, context);
  patterns
      .add<BufferizeOpConversion<tensor_ops::AddOp, AddOp>,
           BufferizeOpConversion<tensor_ops::SubOp, SubOp>,
           BufferizeOpConversion<tensor_ops::MulOp, MulOp>,
           BufferizeOpConversion<tensor_ops::MaximumOp, MaximumOp>,
           BufferizeOpConversion<tensor_ops::MinimumOp, MinimumOp>,
           BufferizeOpConversion<tensor_ops::PowOp, PowOp>,
           BufferizeOpConversion<tensor_ops::LtOp, LtOp>,
           BufferizeOpConversion<tensor_ops::LeOp, LeOp>,
           BufferizeOpConversion<tensor_ops::GtOp, GtOp>,
           BufferizeOpConversion<tensor_ops::GeOp, GeOp>,
           BufferizeOpConversion<tensor_ops::EqOp, EqOp>,
           BufferizeOpConversion<tensor_ops::NeOp, NeOp>,
           BufferizeOpConversion<tensor_ops::BitwiseAndOp, BitwiseAndOp>,
           BufferizeOpConversion<tensor_ops::LogicalAndOp, LogicalAndOp>,
           BufferizeOpConversion<tensor_ops::ArithmeticRightShiftOp,
                                 ArithmeticRightShiftOp>,
           BufferizeOpConversion<tensor_ops::AssignOp, AssignOp>,
           BufferizeOpConversion<tensor_ops::MemoryCopyOp, MemoryCopyOp>,
           BufferizeOpConversion<tensor_ops::CastOp, CastOp>,
           BufferizeOpConversion<tensor_ops::SelectOp, SelectOp>,
           BufferizeOpConversion<tensor_ops::OneHotOp, OneHotOp>,
           BufferizeOpConversion<tensor_ops::GatherOp, GatherOp>,
           BufferizeOpConversion<tensor_ops::ReductionOp, ReductionOp>,
           BufferizeOpConversion<tensor_ops::SliceOp, SliceOp>,
           BufferizeOpConversion<tensor_ops::BarrierOp, BarrierOp>,
           BufferizeOpConversion<tensor_ops::ConstBytesOp, ConstBytesOp>,
           BufferizeOpConversion<tensor_ops::RoiToTransformMatrixOp,
                                 RoiToTransformMatrixOp>,
           BufferizeOpConversion<tensor_ops::RelayoutOp, RelayoutOp>,
           BufferizeOpConversion<tensor_ops::UniformRandomNumberGenerationOp,
                                 UniformRandomNumberGenerationOp>,
           BufferizeOpConversion<tensor_ops::TransformTensorBilinearOp,
                                 TransformTensorBilinearOp>,
           BufferizeOpConversion<tensor_ops::TransformLandmarksOp,
                                 TransformLandmarksOp>,
           CallLikeOpConversion<tensor_ops::WhileOp, WhileOp>, IfOpConversion,
           CallLikeOpConversion<tensor_ops::SingleChipOffloadOp,
                                SingleChipOffloadOp>,
           CallLikeOpConversion<tensor_ops::XeloOffloadOp, XeloOffloadOp>>(
          converter, context);
}

std::unique_ptr<OperationPass<ModuleOp>> CreateLegalizeVtgTensorPass() {
  return std::make_unique<LegalizeVtgTensor>();
}

}  // namespace mlir::veltran_graph
