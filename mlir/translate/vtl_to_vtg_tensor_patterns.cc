/*
 * Rewrites vtl operations into vtg_tensor operations, driven by a table instead of one class per
 * operation. Each row of kRows names a source, a target and a builder function, and the populate
 * function turns each row into a TableRowPattern. When the conversion reaches an operation, the
 * pattern lets the row's builder check it and collect operands and attributes, then creates the
 * target with the source's location and result types. Rows may share a source; their builders tell
 * them apart, and the patterns have equal benefit.
 */
#include "mlir/translate/vtl_to_vtg_tensor_patterns.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/graph/ir/graph_verifiers.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"

namespace mlir::veltran_graph {
namespace {

// What a row passes on: its operands and attributes, or failure for no
// match.
struct RowOutput {
  // Both lists start empty, and what a builder does not add is absent from the target; ConstRow,
  // for one, adds no operands.
  llvm::SmallVector<Value> operands;
  llvm::SmallVector<NamedAttribute> attributes;
};
using RowBuilder = LogicalResult (*)(Operation* op, Builder& builder,
                                     RowOutput& out);

// One pattern object per table row. The source name goes to the base class, so the driver offers
// only operations of that name and matchAndRewrite need not check it.
class TableRowPattern : public ConversionPattern {
 public:
  // The generated name tells the conversion driver which operation results, so that it can work
  // out chains of patterns leading to a legal one.
  TableRowPattern(MLIRContext* context, llvm::StringRef source,
                  llvm::StringRef target, RowBuilder build)
      : ConversionPattern(source, /*benefit=*/1, context,
                          /*generatedNames=*/{target}),
        target_(target.str()),
        build_(build) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value>,
      ConversionPatternRewriter& rewriter) const override {
    RowOutput out;
    // The builder runs before anything is created, so a row that does not match leaves the IR
    // untouched. Whatever it had already put into `out` is dropped with it.
    if (failed(build_(op, rewriter, out))) return failure();
    // The source's own operands: the vtg_tensor lowering of the same run
    // maps them to their buffers.
    OperationState state(op->getLoc(), target_);
    state.addOperands(out.operands);
    state.addAttributes(out.attributes);
    // The result types are taken over unconverted. This also gives the new operation as many
    // results as the old one, which replaceOp needs.
    state.addTypes(op->getResultTypes());
    // Created by name through the generic state, so no row needs the C++ class of its target.
    Operation* created = rewriter.create(state);
    rewriter.replaceOp(op, created->getResults());
    return success();
  }

 private:
  // An owned copy of the name; build_ is called without a null test, so each row must supply a
  // function.
  std::string target_;
  RowBuilder build_;
};

// Takes any number of operands and drops whatever attributes the source has, so it suits only rows
// whose target needs none of them.
LogicalResult NoAttributes(Operation* op, Builder&, RowOutput& out) {
  out.operands.assign(op->operand_begin(), op->operand_end());
  return success();
}

// Further operands are left out on purpose of the row and do not reach the target.
LogicalResult FirstOperandOnly(Operation* op, Builder&, RowOutput& out) {
  if (op->getNumOperands() < 1) return failure();
  out.operands.push_back(op->getOperand(0));
  return success();
}

// Passes every operand and the named attributes, each of kind `AttrT`.
template <typename AttrT, const char* kFirst, const char* kSecond = nullptr>
LogicalResult KeepAttributes(Operation* op, Builder&, RowOutput& out) {
  // With a single name kSecond is null and skipped. The names are template arguments so that each
  // combination is a plain function that fits into a Row.
  for (const char* name : {kFirst, kSecond}) {
    if (name == nullptr) continue;
    auto attr = op->getAttrOfType<AttrT>(name);
    // An absent attribute and one of another kind both count as no match, without a diagnostic.
    if (!attr) return failure();
    out.attributes.emplace_back(StringAttr::get(op->getContext(), name), attr);
  }
  out.operands.assign(op->operand_begin(), op->operand_end());
  return success();
}

// Accepts a missing attribute as input and answers false for it. A nested reference such as @a::@b
// is not flat and is refused as well.
bool IsFlatSymbol(Attribute attr) {
  return llvm::isa_and_nonnull<FlatSymbolRefAttr>(attr);
}

template <const char* kFirst, const char* kSecond>
LogicalResult KeepSymbols(Operation* op, Builder&, RowOutput& out) {
  // Both symbols are required. They are copied as references; the functions they name are not
  // looked up here.
  for (const char* name : {kFirst, kSecond}) {
    Attribute attr = op->getAttr(name);
    if (!IsFlatSymbol(attr)) return failure();
    out.attributes.emplace_back(StringAttr::get(op->getContext(), name), attr);
  }
  out.operands.assign(op->operand_begin(), op->operand_end());
  return success();
}

LogicalResult ConstRow(Operation* op, Builder&, RowOutput& out) {
  auto value = op->getAttrOfType<ElementsAttr>("value");
  if (!value) return failure();
  out.attributes.emplace_back(StringAttr::get(op->getContext(), "value"),
                              value);
  return success();
}

// An element-wise operation of `kOpType` without activation.
template <const char* kOpType>
LogicalResult CwiseRow(Operation* op, Builder& builder, RowOutput& out) {
  // This test makes the cwise rows exclude each other. An operation with op_type "MULTIPLY" fails
  // in the "ADD" row and matches only the one for vtg_tensor.mul, so the order of the rows does
  // not matter.
  auto op_type = op->getAttrOfType<StringAttr>("op_type");
  if (!op_type || op_type.getValue() != kOpType) return failure();
  auto activation =
      op->getAttrOfType<veltran_layer::FlexibleActivationFunctionAttr>(
          "activation_function");
  // Attributes are unique within a context, so equality means the very same NONE activation.
  // Anything else must not match, because the target receives no attributes and the activation
  // would be lost.
  if (!activation ||
      activation != veltran_layer::FlexibleActivationFunctionAttr::get(
                        op->getContext(), builder.getStringAttr("NONE")))
    return failure();
  if (op->getNumOperands() != 2) return failure();
  out.operands.assign(op->operand_begin(), op->operand_end());
  return success();
}

LogicalResult MemoryCopyRow(Operation* op, Builder& builder, RowOutput& out) {
  if (op->getNumOperands() != 1) return failure();
  Value input = op->getOperand(0);
  auto type = llvm::dyn_cast<ShapedType>(input.getType());
  // From here on failures are reported on the operation, as emitOpError turns into a failure when
  // returned. An unranked input has no static shape and ends here too.
  if (!type || !type.hasStaticShape())
    return op->emitOpError("needs a static input shape to become a copy");
  // Booleans count one byte each, as constant packing stores them, and so
  // does every element narrower than a byte.
  const int64_t bytes =
      type.getNumElements() * StoredElementBytes(type.getElementType());
  // The product is kept in 64 bits and checked before it is narrowed for the attribute. A tensor
  // with a zero dimension gives 0 and is refused; tensor<4x8xi1> gives 32 * 1 = 32 bytes.
  if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max())
    return op->emitOpError("has an input whose byte size is not a positive ")
           << "32-bit count";
  out.operands.push_back(input);
  out.attributes.emplace_back(
      builder.getStringAttr("size_bytes"),
      builder.getI32IntegerAttr(static_cast<int32_t>(bytes)));
  return success();
}

// The rank of the first operand, or failure for an unranked one.
std::optional<int32_t> InputRank(Operation* op) {
  if (op->getNumOperands() < 1) return std::nullopt;
  auto type = llvm::dyn_cast<RankedTensorType>(op->getOperand(0).getType());
  if (!type) return std::nullopt;
  return static_cast<int32_t>(type.getRank());
}

LogicalResult ReductionRow(Operation* op, Builder& builder, RowOutput& out) {
  auto dimensions = op->getAttrOfType<ElementsAttr>("dimensions");
  if (!dimensions) return failure();
  auto op_type = op->getAttrOfType<StringAttr>("op_type");
  if (!op_type || op_type.getValue() != "SUM") return failure();
  std::optional<int32_t> rank = InputRank(op);
  if (!rank) return failure();
  // Must come before the loop, since reading the values as APInt requires integer elements.
  if (!dimensions.getElementType().isInteger(32)) return failure();
  llvm::SmallVector<int32_t> normalized;
  // Each dimension is checked against the rank before it is normalized. Order and repetitions are
  // kept, so there is one output value per input value.
  for (const APInt& value : dimensions.getValues<APInt>()) {
    const int32_t axis = static_cast<int32_t>(value.getSExtValue());
    if (!veltran_layer::IsValidAxis(axis, *rank))
      return op->emitOpError("has dimension ")
             << axis << " outside the input's rank " << *rank;
    normalized.push_back(veltran_layer::NormalizeAxis(axis, *rank));
  }
  // Keeps the shape of the attribute and changes only the element type to signed 32-bit. The shape
  // still fits because `normalized` has the same number of values.
  auto type = llvm::cast<ShapedType>(dimensions.getType())
                  .clone(builder.getIntegerType(32, /*isSigned=*/true));
  out.operands.push_back(op->getOperand(0));
  out.attributes.emplace_back(
      builder.getStringAttr("dimensions"),
      DenseElementsAttr::get(type, llvm::ArrayRef<int32_t>(normalized)));
  out.attributes.emplace_back(builder.getStringAttr("op_type"),
                              builder.getStringAttr("SUM"));
  return success();
}

LogicalResult SliceRow(Operation* op, Builder& builder, RowOutput& out) {
  auto mode = op->getAttrOfType<IntegerAttr>("mode");
  if (!mode) return failure();
  auto begin = op->getAttrOfType<IntegerAttr>("in_begin");
  if (!begin) return failure();
  auto size = op->getAttrOfType<IntegerAttr>("in_size");
  if (!size) return failure();
  std::optional<int32_t> rank = InputRank(op);
  if (!rank) return failure();
  const int32_t axis = static_cast<int32_t>(mode.getInt());
  // A missing attribute merely fails to match, but an axis outside the rank is reported as an
  // error on the operation.
  if (!veltran_layer::IsValidAxis(axis, *rank))
    return op->emitOpError("has mode ")
           << axis << " outside the input's rank " << *rank;
  out.operands.push_back(op->getOperand(0));
  // The normalized axis keeps the integer type of the original attribute; in_begin and in_size
  // pass through as they are.
  out.attributes.emplace_back(
      builder.getStringAttr("mode"),
      builder.getIntegerAttr(mode.getType(),
                             veltran_layer::NormalizeAxis(axis, *rank)));
  out.attributes.emplace_back(builder.getStringAttr("in_begin"), begin);
  out.attributes.emplace_back(builder.getStringAttr("in_size"), size);
  return success();
}

LogicalResult SelectRow(Operation* op, Builder&, RowOutput& out) {
  if (op->getNumOperands() != 3) return failure();
  auto condition = llvm::dyn_cast<TensorType>(op->getOperand(0).getType());
  // The condition must hold signless one-bit elements; a condition of any other element type
  // leaves the operation unmatched by this row.
  if (!condition || !condition.getElementType().isSignlessInteger(1))
    return failure();
  out.operands.assign(op->operand_begin(), op->operand_end());
  return success();
}

// These are named arrays because a string literal cannot be a template argument. The builders use
// their contents, so the spelling must equal the op_type value or attribute name in the IR.
constexpr char kAdd[] = "ADD";
constexpr char kMultiply[] = "MULTIPLY";
constexpr char kSubtract[] = "SUBTRACT";
constexpr char kMaximum[] = "MAXIMUM";
constexpr char kMinimum[] = "MINIMUM";
constexpr char kPow[] = "POW";
constexpr char kBitwiseAnd[] = "BITWISE_AND";
constexpr char kLogicalAnd[] = "LOGICAL_AND";
constexpr char kLess[] = "LESS";
constexpr char kLessEqual[] = "LESS_EQUAL";
constexpr char kGreater[] = "GREATER";
constexpr char kGreaterEqual[] = "GREATER_EQUAL";
constexpr char kEqual[] = "EQUAL";
constexpr char kNotEqual[] = "NOT_EQUAL";
constexpr char kShift[] = "ARITHMETIC_RIGHT_SHIFT";
constexpr char kAxis[] = "axis";
constexpr char kThen[] = "then_branch";
constexpr char kElse[] = "else_branch";
constexpr char kCond[] = "cond";
constexpr char kBody[] = "body";
constexpr char kWidth[] = "output_width";
constexpr char kHeight[] = "output_height";

struct Row {
  const char* source;
  const char* target;
  RowBuilder build;
};

// To add an operation, add a row. Rows with the same source need builders that cannot both accept
// the same operation. A cwise op_type without a row here matches nothing, and vtl.bitcast and
// vtl.reshape both end as a plain copy of the input's bytes.
constexpr Row kRows[] = {
    {"vtl.const", "vtg_tensor.const", ConstRow},
    {"vtl.cwise", "vtg_tensor.add", CwiseRow<kAdd>},
    {"vtl.cwise", "vtg_tensor.mul", CwiseRow<kMultiply>},
    {"vtl.cwise", "vtg_tensor.sub", CwiseRow<kSubtract>},
    {"vtl.cwise", "vtg_tensor.maximum", CwiseRow<kMaximum>},
    {"vtl.cwise", "vtg_tensor.minimum", CwiseRow<kMinimum>},
    {"vtl.cwise", "vtg_tensor.pow", CwiseRow<kPow>},
    {"vtl.cwise", "vtg_tensor.bitwise_and", CwiseRow<kBitwiseAnd>},
    {"vtl.cwise", "vtg_tensor.logical_and", CwiseRow<kLogicalAnd>},
    {"vtl.cwise", "vtg_tensor.lt", CwiseRow<kLess>},
    {"vtl.cwise", "vtg_tensor.le", CwiseRow<kLessEqual>},
    {"vtl.cwise", "vtg_tensor.gt", CwiseRow<kGreater>},
    {"vtl.cwise", "vtg_tensor.ge", CwiseRow<kGreaterEqual>},
    {"vtl.cwise", "vtg_tensor.eq", CwiseRow<kEqual>},
    {"vtl.cwise", "vtg_tensor.ne", CwiseRow<kNotEqual>},
    {"vtl.cwise", "vtg_tensor.arithmetic_right_shift", CwiseRow<kShift>},
    {"vtl.bitcast", "vtg_tensor.memory_copy", MemoryCopyRow},
    {"vtl.reshape", "vtg_tensor.memory_copy", MemoryCopyRow},
    {"vtl.cast", "vtg_tensor.cast", NoAttributes},
    {"vtl.one_hot", "vtg_tensor.one_hot", KeepAttributes<IntegerAttr, kAxis>},
    {"vtl.gather", "vtg_tensor.gather", KeepAttributes<IntegerAttr, kAxis>},
    {"vtl.functional_if", "vtg_tensor.if", KeepSymbols<kThen, kElse>},
    {"vtl.functional_while", "vtg_tensor.while", KeepSymbols<kCond, kBody>},
    {"vtl.reduction", "vtg_tensor.reduction", ReductionRow},
    {"vtl.slice", "vtg_tensor.slice", SliceRow},
    {"vtl.select", "vtg_tensor.select", SelectRow},
    {"vtl.uniform_random_number_generation",
     "vtg_tensor.uniform_random_number_generation", FirstOperandOnly},
    {"vtl.transform_tensor_bilinear", "vtg_tensor.transform_tensor_bilinear",
     KeepAttributes<IntegerAttr, kWidth, kHeight>},
    {"vtl.transform_landmarks", "vtg_tensor.transform_landmarks", NoAttributes},
};

}  // namespace

// Only adds patterns to the set, which takes ownership of them. Which operations count as legal is
// decided by the conversion target of the caller.
void PopulateVtlToVtgTensorPatterns(MLIRContext* context,
                                    RewritePatternSet& patterns) {
  for (const Row& row : kRows) {
    patterns.add(std::make_unique<TableRowPattern>(context, row.source,
                                                   row.target, row.build));
  }
}

}  // namespace mlir::veltran_graph
