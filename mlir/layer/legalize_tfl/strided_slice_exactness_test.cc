// The slices, reshape and reversal the strided-slice rules build select
// exactly the elements of the strided slice they replace.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/Dialect/Arith/IR/Arith.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/concatenation_ops.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/reshape_ops.h"
#include "mlir/layer/ir/slice_ops.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/tfl/tfl_ops.h"

namespace mlir::veltran_layer {
namespace {

// Checks the legalization of strided slices by tracking where elements come from instead of
// computing with real data. Each table entry becomes a small function around one
// tfl.strided_slice, whose input elements are numbered by their position. Reference works out the
// expected positions from the definition, while Interpret walks the legalized function and applies
// its slices, reversals and reshapes to the same numbers. Both go through Gather, and the test
// compares the resulting shapes and positions. Interpret also records operations that were left
// over, so a rewrite that did not happen is noticed even when the elements agree.
struct Slice {
  std::vector<int64_t> shape;
  // These three have equal length but may be shorter than shape; the axes they do not reach are
  // taken whole.
  std::vector<int64_t> begin, end, strides;
  // Bit i of each mask speaks for axis i, so a mask of 6 covers axes 1 and 2.
  int begin_mask = 0, end_mask = 0, shrink_mask = 0;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing case.
void PrintTo(const Slice& s, std::ostream* os) {
  auto list = [](const std::vector<int64_t>& v) {
    return "[" +
           llvm::join(
               llvm::map_range(v, [](int64_t x) { return std::to_string(x); }),
               ", ") +
           "]";
  };
  *os << "shape " << list(s.shape) << " begin " << list(s.begin) << " end "
      << list(s.end) << " strides " << list(s.strides) << " masks "
      << s.begin_mask << "/" << s.end_mask << "/" << s.shrink_mask;
}

// A tensor of source positions: what each element of a value holds.
struct Positions {
  std::vector<int64_t> shape;
  // Stored row-major, with as many entries as the product of shape.
  std::vector<int64_t> data;
};

std::vector<int64_t> Strides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  // Runs from the innermost axis outwards, because each stride builds on the one after it: shape
  // {2, 3, 4} gives {12, 4, 1}. For rank 0 or 1 the loop does not run.
  for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i)
    strides[i] = strides[i + 1] * shape[i + 1];
  return strides;
}

// Picks `picks[axis]` along every axis, row-major.
Positions Gather(const Positions& in,
                 const std::vector<std::vector<int64_t>>& picks) {
  Positions out;
  for (const auto& pick : picks)
    out.shape.push_back(static_cast<int64_t>(pick.size()));
  const std::vector<int64_t> in_strides = Strides(in.shape);
  // An empty pick makes count 0 and the result empty, while rank 0 leaves count at 1 and copies
  // the single element.
  int64_t count = 1;
  for (int64_t extent : out.shape) count *= extent;
  std::vector<int64_t> index(out.shape.size(), 0);
  for (int64_t n = 0; n < count; ++n) {
    // For input shape {2, 3} the strides are {3, 1}, so picks {1} and {0, 2} read offsets 3 and 5.
    int64_t offset = 0;
    for (size_t axis = 0; axis < index.size(); ++axis)
      offset += picks[axis][index[axis]] * in_strides[axis];
    out.data.push_back(in.data[offset]);
    // Advances the index like an odometer: the last axis moves first, and one that reaches its
    // extent returns to 0 and carries to the axis before it.
    for (int axis = static_cast<int>(index.size()) - 1; axis >= 0; --axis) {
      if (++index[axis] < out.shape[axis]) break;
      index[axis] = 0;
    }
  }
  return out;
}

std::vector<int64_t> Range(int64_t begin, int64_t size) {
  std::vector<int64_t> range(size);
  std::iota(range.begin(), range.end(), begin);
  return range;
}

// The strided slice by its definition: masked bounds run from the first to
// past the last element the stride walks; a negative bound counts from the
// end; a shrunk axis (end mask clear) holds the one element at its begin
// and is dropped.
Positions Reference(const Positions& in, const Slice& s) {
  std::vector<std::vector<int64_t>> picks;
  std::vector<int64_t> shape;
  for (size_t axis = 0; axis < in.shape.size(); ++axis) {
    const int64_t m = in.shape[axis];
    // Axes beyond the end of the begin vector are kept whole: shape {2, 3, 4} with begin {1} and
    // end {3} gives {1, 3, 4}.
    if (axis >= s.begin.size()) {
      picks.push_back(Range(0, m));
      shape.push_back(m);
      continue;
    }
    const int64_t stride = s.strides[axis];
    const bool begin_bit = (s.begin_mask >> axis) & 1;
    const bool end_bit = (s.end_mask >> axis) & 1;
    const bool shrink_bit = (s.shrink_mask >> axis) & 1;
    int64_t b = s.begin[axis];
    if (begin_bit) {
      b = stride > 0 ? 0 : m - 1;
    } else {
      if (b < 0) b += m;
      // An out-of-range begin moves to the nearest element: on an axis of 6, begin -10 becomes -4
      // and then 0.
      b = std::clamp<int64_t>(b, 0, m - 1);
    }
    // The pick still goes to Gather, which needs one per axis, but no extent is added to shape.
    // With the end bit also set the axis is kept: begin 1 on an axis of 5 then yields elements 1
    // to 4.
    if (shrink_bit && !end_bit) {
      picks.push_back({b});
      continue;
    }
    int64_t e = s.end[axis];
    if (end_bit) {
      e = stride > 0 ? m : -1;
    } else {
      if (e < 0) e += m;
      // The end is exclusive, so a backward walk needs -1 as its limit to reach element 0. On an
      // axis of 7, begin 5, end -8 and stride -3 give an end of -1 and the picks 5 and 2.
      e = stride > 0 ? std::clamp<int64_t>(e, 0, m)
                     : std::clamp<int64_t>(e, -1, m - 1);
    }
    std::vector<int64_t> pick;
    for (int64_t k = b; stride > 0 ? k < e : k > e; k += stride)
      pick.push_back(k);
    shape.push_back(static_cast<int64_t>(pick.size()));
    picks.push_back(pick);
  }
  Positions out = Gather(in, picks);
  // Gather leaves shrunk axes with extent 1. Replacing the shape removes them without touching the
  // data, since an extent of 1 does not change the element count.
  out.shape = shape;
  return out;
}

std::vector<int64_t> Ints(Attribute attr) {
  std::vector<int64_t> values;
  // Sign extension matters here because begins, ends and strides may be negative.
  for (const llvm::APInt& v : llvm::cast<DenseIntElementsAttr>(attr))
    values.push_back(v.getSExtValue());
  return values;
}

std::vector<int64_t> ShapeOf(Value value) {
  auto shape = llvm::cast<ShapedType>(value.getType()).getShape();
  return {shape.begin(), shape.end()};
}

// Runs the function's body on positions; `left` collects what the
// interpretation did not expect to meet.
Positions Interpret(func::FuncOp function, const Positions& input,
                    std::vector<std::string>& left) {
  llvm::DenseMap<Value, Positions> values;
  values[function.getArgument(0)] = input;
  // One pass in order is enough, as each operation in the block comes after those that define its
  // operands. Results are stored by value, ready for later operations to look up.
  for (Operation& op : function.getBody().front()) {
    if (auto slice = llvm::dyn_cast<SliceOp>(op)) {
      const Positions& in = values[slice.getInput()];
      std::vector<std::vector<int64_t>> picks;
      for (size_t axis = 0; axis < in.shape.size(); ++axis)
        picks.push_back(static_cast<int64_t>(axis) == slice.getMode()
                            ? Range(slice.getInBegin(), slice.getInSize())
                            : Range(0, in.shape[axis]));
      // Gather finishes before values[slice] is inserted, because C++17 evaluates the right side
      // of an assignment first. Insertion may grow the map and move the entry that in refers to,
      // so in must not be used afterwards.
      values[slice] = Gather(in, picks);
    } else if (auto reverse = llvm::dyn_cast<ReverseOp>(op)) {
      const Positions& in = values[reverse.getInput()];
      std::vector<std::vector<int64_t>> picks;
      for (int64_t extent : in.shape) picks.push_back(Range(0, extent));
      // Only the listed axes have their picks turned round; an axis of 5 is then read as 4, 3, 2,
      // 1, 0.
      for (int64_t axis : Ints(reverse.getDimensions()))
        std::reverse(picks[axis].begin(), picks[axis].end());
      values[reverse] = Gather(in, picks);
    } else if (auto reshape = llvm::dyn_cast<ReshapeOp>(op)) {
      // Works on a copy, since the input may have other users; a reshape changes the shape and
      // leaves the row-major data alone.
      Positions out = values[reshape.getInput()];
      out.shape = ShapeOf(reshape);
      values[reshape] = out;
    } else if (auto strided = llvm::dyn_cast<tfl::StridedSliceOp>(op)) {
      // A remaining strided slice is recorded but still evaluated, so its elements can be
      // compared. Whether it was allowed to remain is decided by the test.
      left.push_back("tfl.strided_slice");
      auto read = [](Value v) {
        return Ints(v.getDefiningOp<GenericConstantOp>().getValue());
      };
      Slice s{
          {},
          read(strided.getBegin()),
          read(strided.getEnd()),
          read(strided.getStrides()),
          static_cast<int>(
              llvm::cast<IntegerAttr>(strided->getAttr("begin_mask")).getInt()),
          static_cast<int>(
              llvm::cast<IntegerAttr>(strided->getAttr("end_mask")).getInt()),
          static_cast<int>(
              llvm::cast<IntegerAttr>(strided->getAttr("shrink_axis_mask"))
                  .getInt())};
      for (int64_t stride : s.strides)
        if (stride < 0) left.push_back("negative stride");
      values[strided] = Reference(values[strided.getInput()], s);
    } else if (auto ret = llvm::dyn_cast<func::ReturnOp>(op)) {
      return values[ret.getOperand(0)];
    } else if (!llvm::isa<GenericConstantOp>(op)) {
      left.push_back(op.getName().getStringRef().str());
    }
  }
  return {};
}

std::string Vector(const std::vector<int64_t>& values) {
  return "dense<[" +
         llvm::join(llvm::map_range(
                        values, [](int64_t v) { return std::to_string(v); }),
                    ", ") +
         "]> : tensor<" + std::to_string(values.size()) + "xi32>";
}

std::string TensorType(const std::vector<int64_t>& shape) {
  std::string text = "tensor<";
  // The x follows every extent, so {4, 5} gives tensor<4x5xf32> and an empty shape gives
  // tensor<f32>.
  for (int64_t extent : shape) text += std::to_string(extent) + "x";
  return text + "f32>";
}

class StridedSliceExactnessTest : public ::testing::TestWithParam<Slice> {
 protected:
  StridedSliceExactnessTest() {
    // The dialects must be loaded before the test parses its module text, which names their
    // operations and types.
    context_.loadDialect<VtlDialect, tfl::TflDialect, func::FuncDialect,
                         arith::ArithDialect, quant::QuantizationDialect>();
  }
  MLIRContext context_;
};

TEST_P(StridedSliceExactnessTest, SelectsTheSameElements) {
  const Slice& s = GetParam();
  // Every element holds its own position, 0 to 19 for shape {4, 5}, so no two are alike and a
  // wrong selection cannot go unnoticed.
  Positions input{s.shape, Range(0, [&] {
                    int64_t n = 1;
                    for (int64_t e : s.shape) n *= e;
                    return n;
                  }())};
  // Computed before the module is written, because the result type in the text comes from the
  // expected shape.
  const Positions expected = Reference(input, s);
  const std::string vector_type =
      "tensor<" + std::to_string(s.begin.size()) + "xi32>";
  // Begin, end and strides are written as vtl.generic_constant, the form Interpret reads back. The
  // ellipsis and new-axis masks stay 0, as Reference does not model them.
  const std::string text =
      "func.func @f(%x: " + TensorType(s.shape) + ") -> " +
      TensorType(expected.shape) + " {\n" +
      "  %b = \"vtl.generic_constant\"() {value = " + Vector(s.begin) +
      "} : () -> " + vector_type + "\n" +
      "  %e = \"vtl.generic_constant\"() {value = " + Vector(s.end) +
      "} : () -> " + vector_type + "\n" +
      "  %s = \"vtl.generic_constant\"() {value = " + Vector(s.strides) +
      "} : () -> " + vector_type + "\n" +
      "  %0 = \"tfl.strided_slice\"(%x, %b, %e, %s) {begin_mask = " +
      std::to_string(s.begin_mask) +
      " : i32, end_mask = " + std::to_string(s.end_mask) +
      " : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, "
      "shrink_axis_mask = " +
      std::to_string(s.shrink_mask) + " : i32} : (" + TensorType(s.shape) +
      ", " + vector_type + ", " + vector_type + ", " + vector_type + ") -> " +
      TensorType(expected.shape) + "\n" +
      "  return %0 : " + TensorType(expected.shape) + "\n}\n";
  OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(text, &context_);
  // Parsing yields null for malformed text, so the test stops here and prints the module.
  ASSERT_TRUE(module) << text;
  PassManager pm(&context_);
  pm.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  ASSERT_TRUE(succeeded(pm.run(*module))) << text;
  std::vector<std::string> left;
  Positions actual =
      Interpret(*module->getOps<func::FuncOp>().begin(), input, left);
  // Positive strides other than 1 stay a strided slice; nothing else may.
  bool unit = true;
  // A stride of -1 counts as unit, since a reversal and plain slices can express it; -2 does not,
  // as a positive stride of 2 may remain after the reversal.
  for (int64_t stride : s.strides) unit &= stride == 1 || stride == -1;
  if (unit)
    EXPECT_THAT(left, ::testing::IsEmpty()) << text;
  else
    EXPECT_THAT(left, ::testing::Each("tfl.strided_slice")) << text;
  // Shape is compared apart from data, because a wrong reshape could leave the flat list of
  // positions unchanged.
  EXPECT_EQ(actual.shape, expected.shape) << text;
  EXPECT_EQ(actual.data, expected.data) << text;
}

// Fields are shape, begin, end, strides and then the begin, end and shrink masks, which default to
// 0. In the last entry the axes keep 2, 2, 3 and 5 elements: stride 2 picks 0 and 2, and the
// reversed axis picks 3, 2 and 1.
INSTANTIATE_TEST_SUITE_P(
    Table, StridedSliceExactnessTest,
    ::testing::Values(
        // Unit strides: bounds, negative bounds, masks, shrinks, short
        // vectors.
        Slice{{4, 5}, {1, 2}, {3, 5}, {1, 1}},
        Slice{{4, 5}, {-3, -4}, {-1, -1}, {1, 1}},
        Slice{{4, 5}, {0, -1}, {4, 0}, {1, 1}, 0, 2, 0},
        Slice{{4, 5}, {2, 3}, {0, 4}, {1, 1}, 3, 0, 1},
        Slice{{4, 5}, {2, 1}, {3, 4}, {1, 1}, 0, 2, 2},
        Slice{{2, 3, 4}, {1}, {3}, {1}},
        Slice{{1, 4, 6, 3}, {0, 1, 2, 0}, {1, 3, 6, 2}, {1, 1, 1, 1}},
        Slice{{1, 4, 6, 3}, {0, 1, 2, 1}, {1, 3, 5, 2}, {1, 1, 1, 1}, 0, 0, 8},
        Slice{{6}, {-10}, {100}, {1}},
        // Negative strides: whole axes, bounds, strides beyond 1, shrunk
        // axes before a reversed one.
        Slice{{2, 5}, {0, 0}, {2, 0}, {1, -1}, 2, 2, 0},
        Slice{{2, 5}, {1, 4}, {0, 1}, {-1, -2}, 0, 1, 0},
        Slice{{7}, {0}, {0}, {-2}, 1, 1, 0}, Slice{{7}, {5}, {-8}, {-3}},
        Slice{{7}, {-2}, {1}, {-1}},
        Slice{{3, 5}, {2, 0}, {0, 0}, {-1, -1}, 2, 2, 1},
        Slice{{3, 4, 5}, {1, 3, 4}, {0, 0, 0}, {1, -1, -2}, 0, 6, 1},
        Slice{
            {2, 3, 4, 5}, {0, 0, 3, 0}, {2, 3, 0, 5}, {1, 2, -1, 1}, 0, 0, 0}));

}  // namespace
}  // namespace mlir::veltran_layer
