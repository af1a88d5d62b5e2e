/*
 * Rebuilds dense constants in other layouts, and expresses rank-3 batch and space ops and
 * multi-row pads through four-dimensional or single-dimension ops. The builders cast and index
 * without checking, so each relies on a test that has to pass first: IsNoneOrDenseGenericConstant
 * for MaterializeGenericConstant, IsDepthwiseFilter for TransposeDepthwiseFilter, IsBatchSpace3D
 * for both 3D rewrites and IsZeroPaddingChain for BuildZeroPaddingChain. A constant's data is held
 * in plain storage elements even where its result type is quantized, and StorageElementType links
 * the two.
 */
#include "mlir/layer/legalize_tfl/native_helpers_b.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/APInt.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/layer/ir/padding_ops.h"
#include "mlir/layer/ir/rearrangement_ops.h"
#include "mlir/layer/ir/reshape_ops.h"

namespace mlir::veltran_layer {
namespace {

// A null op and a value that is not dense both give a null attribute, so callers can feed
// GetGenericConstant straight in and test once.
DenseElementsAttr DenseValue(GenericConstantOp constant) {
  return constant ? llvm::dyn_cast<DenseElementsAttr>(constant.getValue())
                  : DenseElementsAttr();
}

// The element type a constant's data is stored in: the storage integer of
// a quantized type, else the type itself.
Type StorageElementType(Type element) {
  // The integer is signless whatever the signedness of the quantized storage, so signed and
  // unsigned 8-bit storage both give i8.
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element))
    return IntegerType::get(element.getContext(),
                            quantized.getStorageTypeIntegralWidth());
  return element;
}

// The elements of `data` in the order `source_index` gives, as a dense
// attribute of `type`. Integers and floats of whole bytes move as their
// stored bytes (filters hold millions of elements); booleans and indices
// by value; other kinds element by element.
DenseElementsAttr GatherElements(DenseElementsAttr data, ShapedType type,
                                 llvm::ArrayRef<int64_t> source_index) {
  Type element = data.getElementType();
  // A splat stores one element however large its shape, so the byte copy below would read past its
  // buffer. Reordering equal elements changes nothing, and giving the splat the new shape is
  // enough.
  if (data.isSplat()) return data.resizeSplat(type);
  // Widths such as i1 and i4 fail the whole-byte test and are gathered by value further down.
  if (element.isIntOrFloat() && element.getIntOrFloatBitWidth() % 8 == 0) {
    const size_t width = element.getIntOrFloatBitWidth() / 8;
    const llvm::ArrayRef<char> raw = data.getRawData();
    std::vector<char> bytes(source_index.size() * width);
    for (size_t k = 0; k < source_index.size(); ++k) {
      // For i32 data with source_index[1] equal to 5, bytes 20 to 23 of the source land in bytes 4
      // to 7 of the result.
      std::memcpy(&bytes[k * width], &raw[source_index[k] * width], width);
    }
    return DenseElementsAttr::getFromRawBuffer(type, bytes);
  }
  if (element.isIntOrIndex()) {
    auto values = llvm::to_vector(data.getValues<llvm::APInt>());
    llvm::SmallVector<llvm::APInt> gathered;
    gathered.reserve(source_index.size());
    for (int64_t index : source_index) gathered.push_back(values[index]);
    return DenseElementsAttr::get(type, gathered);
  }
  // Only floats whose width is not a multiple of 8 bits get this far.
  if (llvm::isa<FloatType>(element)) {
    auto values = llvm::to_vector(data.getValues<llvm::APFloat>());
    llvm::SmallVector<llvm::APFloat> gathered;
    gathered.reserve(source_index.size());
    for (int64_t index : source_index) gathered.push_back(values[index]);
    return DenseElementsAttr::get(type, gathered);
  }
  // The general path creates an attribute for each element, which is slow, and serves what is
  // left, such as complex numbers.
  auto values = llvm::to_vector(data.getValues<Attribute>());
  llvm::SmallVector<Attribute> gathered;
  gathered.reserve(source_index.size());
  for (int64_t index : source_index) gathered.push_back(values[index]);
  return DenseElementsAttr::get(type, gathered);
}

// [d0, ..., dn] with a unit dimension inserted after the first.
RankedTensorType WithUnitHeight(Type type) {
  // [8, 10, 3] becomes [8, 1, 10, 3]. Inserting at begin() + 1 needs a rank of at least 1, which
  // IsBatchSpace3D has established for both types passed in.
  auto ranked = llvm::cast<RankedTensorType>(type);
  llvm::SmallVector<int64_t> shape(ranked.getShape());
  shape.insert(shape.begin() + 1, 1);
  return RankedTensorType::get(shape, ranked.getElementType());
}

bool IsRanked3D(Type type) {
  auto ranked = llvm::dyn_cast<RankedTensorType>(type);
  return ranked && ranked.getRank() == 3;
}

// The block [1, b] and the amounts [[0, 0], [c0, c1]] of the
// four-dimensional operation.
std::pair<DenseIntElementsAttr, DenseIntElementsAttr> Amounts4D(
    Attribute block, Attribute amounts) {
  auto block_data = llvm::cast<DenseIntElementsAttr>(block);
  auto amount_data = llvm::cast<DenseIntElementsAttr>(amounts);
  Type block_element = block_data.getElementType();
  Type amount_element = amount_data.getElementType();
  llvm::APInt b = *block_data.getValues<llvm::APInt>().begin();
  auto rows = llvm::to_vector(amount_data.getValues<llvm::APInt>());
  // The added 0 and 1 copy the bit width of the values beside them, because DenseElementsAttr::get
  // needs every APInt to match the element type. Block and amounts are handled separately and may
  // differ in width.
  llvm::APInt zero(rows[0].getBitWidth(), 0);
  auto new_block = DenseElementsAttr::get(
      RankedTensorType::get({2}, block_element),
      llvm::ArrayRef<llvm::APInt>{llvm::APInt(b.getBitWidth(), 1), b});
  auto new_amounts = DenseElementsAttr::get(
      RankedTensorType::get({2, 2}, amount_element),
      llvm::ArrayRef<llvm::APInt>{zero, zero, rows[0], rows[1]});
  return {llvm::cast<DenseIntElementsAttr>(new_block),
          llvm::cast<DenseIntElementsAttr>(new_amounts)};
}

// Reshapes to a unit height, runs the four-dimensional op and reshapes back to the root's type.
// For batch to space with block 2 and no crops, [4, 5, 3] goes through [4, 1, 5, 3] and [2, 1, 10,
// 3] to [2, 10, 3]; height has block 1 and zero amounts, so it stays 1.
template <typename FourDimensionalOp>
Value RewriteBatchSpace3D(PatternRewriter& rewriter, Value root, Value input,
                          Attribute block, Attribute amounts) {
  // The root must be an operation's result, not a block argument, since the location is read
  // through its defining op.
  Location location = root.getDefiningOp()->getLoc();
  auto [new_block, new_amounts] = Amounts4D(block, amounts);
  auto reshaped = rewriter.create<ReshapeOp>(
      location, WithUnitHeight(input.getType()), input);
  auto four_dimensional = rewriter.create<FourDimensionalOp>(
      location, WithUnitHeight(root.getType()), reshaped.getResult(), new_block,
      new_amounts);
  return rewriter
      .create<ReshapeOp>(location, root.getType(), four_dimensional.getResult())
      .getResult();
}

// The zero paddings' rows, innermost first: N - 1 down to max(N - 3, 0).
llvm::SmallVector<int64_t> PaddedRows(int64_t rows) {
  // Four rows give 3, 2, 1, two rows give 1, 0, and zero rows give an empty list. The padding test
  // and its builder both walk this list, so they agree on which rows count and in what order.
  llvm::SmallVector<int64_t> padded;
  for (int64_t row = rows - 1; row >= std::max<int64_t>(rows - 3, 0); --row)
    padded.push_back(row);
  return padded;
}

}  // namespace

GenericConstantOp GetGenericConstant(Value value) {
  return value ? value.getDefiningOp<GenericConstantOp>() : GenericConstantOp();
}

bool IsNoneOrDenseGenericConstant(Value value) {
  if (llvm::isa<NoneType>(value.getType())) return true;
  GenericConstantOp constant = GetGenericConstant(value);
  if (!constant) return false;
  DenseElementsAttr data = DenseValue(constant);
  auto type = llvm::dyn_cast<ShapedType>(constant.getType());
  // The data must already be in the storage type, because MaterializeGenericConstant pairs this
  // same data with a result type made from StorageElementType.
  return data && type &&
         data.getElementType() == StorageElementType(type.getElementType());
}

bool QuantizedDimensionMatches(Value value, int dimension) {
  auto type = llvm::dyn_cast<ShapedType>(value.getType());
  if (!type) return true;
  auto per_axis =
      llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(type.getElementType());
  // Only per-axis quantization has a dimension that can disagree; unquantized and per-tensor types
  // pass for any `dimension`.
  return !per_axis || per_axis.getQuantizedDimension() == dimension;
}

Value MaterializeGenericConstant(PatternRewriter& rewriter, Value value) {
  // This has to come before the lookup, since a none value has no generic constant and the code
  // below uses the constant unchecked.
  if (llvm::isa<NoneType>(value.getType())) return value;
  GenericConstantOp constant = GetGenericConstant(value);
  DenseElementsAttr data = DenseValue(constant);
  // All dimensions collapse into one: [2, 3] becomes [6] and a scalar becomes [1].
  auto flat_type =
      RankedTensorType::get({data.getNumElements()}, data.getElementType());
  DenseElementsAttr flat =
      data.getType() == flat_type ? data : data.reshape(flat_type);
  // The new constant is typed with the plain storage integer, so scales and zero points do not
  // carry over to it.
  Type element = StorageElementType(
      llvm::cast<ShapedType>(constant.getType()).getElementType());
  return rewriter
      .create<GenericConstantOp>(
          constant.getLoc(),
          RankedTensorType::get({data.getNumElements()}, element), flat)
      .getResult();
}

bool IsDepthwiseFilter(Value value) {
  DenseElementsAttr data = DenseValue(GetGenericConstant(value));
  // The rebuilt [z_out, y, x, A] filter verifies only when A is 1.
  return data && data.getType().getRank() == 4 &&
         data.getType().getDimSize(0) == 1;
}

GenericConstantOp TransposeDepthwiseFilter(PatternRewriter& rewriter,
                                           Value filter) {
  GenericConstantOp constant = GetGenericConstant(filter);
  Location location = constant.getLoc();
  DenseElementsAttr data = DenseValue(constant);
  llvm::ArrayRef<int64_t> shape = data.getType().getShape();
  const int64_t a = shape[0], b = shape[1], c = shape[2], d = shape[3];
  // New [i, j, k, l] is old [l, j, k, i]: first and last exchanged.
  llvm::SmallVector<int64_t> source_index;
  source_index.reserve(data.getNumElements());
  // The loops visit the new shape in row-major order while the pushed value is the offset in the
  // old one. For an old shape [1, 2, 2, 3], new position [2, 1, 0, 0] is entry 10 and reads old
  // offset ((0 * 2 + 1) * 2 + 0) * 3 + 2 = 8.
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j < b; ++j)
      for (int64_t k = 0; k < c; ++k)
        for (int64_t l = 0; l < a; ++l)
          source_index.push_back(((l * b + j) * c + k) * d + i);
  auto emit_error = [&] { return mlir::emitError(location); };
  auto data_type = RankedTensorType::getChecked(emit_error, {d, b, c, a},
                                                data.getElementType());
  DenseElementsAttr transposed = GatherElements(data, data_type, source_index);

  Type element = llvm::cast<ShapedType>(constant.getType()).getElementType();
  // The scales keep their order and only the axis they refer to changes: the old last dimension is
  // now the first. This presumes a filter quantized along dimension 3, which
  // QuantizedDimensionMatches can establish.
  if (auto per_axis =
          llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(element)) {
    // Valid already along its old dimension, so valid along dimension 0.
    element = quant::UniformQuantizedPerAxisType::getChecked(
        emit_error, per_axis.getFlags(), per_axis.getStorageType(),
        per_axis.getExpressedType(), per_axis.getScales(),
        per_axis.getZeroPoints(), 0, per_axis.getStorageTypeMin(),
        per_axis.getStorageTypeMax());
    if (!element) element = per_axis;
  }
  return rewriter.create<GenericConstantOp>(
      location, RankedTensorType::get({d, b, c, a}, element), transposed);
}

bool IsBatchSpace3D(Value root, Value input, Attribute block,
                    Attribute amounts) {
  if (!IsRanked3D(input.getType()) || !IsRanked3D(root.getType())) return false;
  auto block_data = llvm::dyn_cast<DenseIntElementsAttr>(block);
  auto amount_data = llvm::dyn_cast<DenseIntElementsAttr>(amounts);
  // Exactly one block entry and one pair of amounts are required, which is what Amounts4D reads.
  return block_data && amount_data &&
         block_data.getType().getShape() == llvm::ArrayRef<int64_t>{1} &&
         amount_data.getType().getShape() == llvm::ArrayRef<int64_t>{1, 2};
}

Value RewriteBatchToSpace3D(PatternRewriter& rewriter, Value root, Value input,
                            Attribute block, Attribute crops) {
  return RewriteBatchSpace3D<BatchToSpaceOp>(rewriter, root, input, block,
                                             crops);
}

Value RewriteSpaceToBatch3D(PatternRewriter& rewriter, Value root, Value input,
                            Attribute block, Attribute paddings) {
  return RewriteBatchSpace3D<SpaceToBatchOp>(rewriter, root, input, block,
                                             paddings);
}

// Walks the same rows as BuildZeroPaddingChain but only tracks the shape, so a refusal leaves the
// IR untouched. Some refusals also emit an error.
bool IsZeroPaddingChain(Value root, Value input, Attribute amounts) {
  auto data = llvm::dyn_cast<DenseIntElementsAttr>(amounts);
  // The values are read as int32_t below, which needs 32-bit elements.
  if (!data || !data.getElementType().isSignlessInteger(32)) return false;
  llvm::ArrayRef<int64_t> amount_shape = data.getType().getShape();
  if (amount_shape.size() != 2 || amount_shape[1] != 2) return false;
  const int64_t rows = amount_shape[0];
  auto values = llvm::to_vector(data.getValues<int32_t>());
  // No op is built for rows outside the innermost three, so their amounts must be zero. Four rows
  // check row 0 only, and three or fewer check none.
  for (int64_t row = 0; row < rows - 3; ++row)
    if (values[2 * row] != 0 || values[2 * row + 1] != 0) return false;

  // The zero padding's own inference, run ahead so that nothing is built
  // when one of the chain could not be.
  Location location = root.getDefiningOp()->getLoc();
  auto fail_inference = [&] {
    mlir::emitError(location, "Shape inference for ZeroPadding failed.");
    return false;
  };
  auto type = llvm::dyn_cast<RankedTensorType>(input.getType());
  if (!type || !type.hasStaticShape()) {
    // With no rows the chain is empty and the input itself replaces the root, so the types must
    // already be equal.
    if (rows == 0) return input.getType() == root.getType();
    return fail_inference();
  }
  llvm::SmallVector<int64_t> shape(type.getShape());
  for (int64_t row : PaddedRows(rows)) {
    // Widening to 64 bits keeps the sum of two large 32-bit amounts from overflowing.
    const int64_t pre = values[2 * row], post = values[2 * row + 1];
    // Negative amounts and dimensions beyond the rank would not verify.
    if (pre < 0 || post < 0) return false;
    // A row past the input's rank has no dimension to pad. Negative amounts are already excluded,
    // so a zero sum means both are zero, and that case declines without an error.
    if (row >= static_cast<int64_t>(shape.size())) {
      if (pre + post == 0) return false;
      return fail_inference();
    }
    shape[row] += pre + post;
  }
  // The chain's last value replaces the root directly, so the whole type must match. [1, 4, 4, 2]
  // with amounts [[0, 0], [1, 1], [2, 2], [0, 0]] ends as [1, 6, 8, 2].
  return RankedTensorType::get(shape, type.getElementType()) == root.getType();
}

Value BuildZeroPaddingChain(PatternRewriter& rewriter, Value root, Value input,
                            Attribute amounts) {
  Location location = root.getDefiningOp()->getLoc();
  auto data = llvm::cast<DenseIntElementsAttr>(amounts);
  auto values = llvm::to_vector(data.getValues<int32_t>());
  Value padded = input;
  // Each op pads the result of the one before. Rows with zero amounts still get an op, so four
  // rows build three.
  for (int64_t row : PaddedRows(data.getType().getDimSize(0))) {
    padded = rewriter
                 .create<ZeroPaddingOp>(
                     location, padded,
                     rewriter.getI32IntegerAttr(static_cast<int32_t>(row)),
                     rewriter.getI32IntegerAttr(values[2 * row]),
                     rewriter.getI32IntegerAttr(values[2 * row + 1]))
                 .getResult();
  }
  return padded;
}

}  // namespace mlir::veltran_layer
