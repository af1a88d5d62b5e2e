// Shape inference of the entry function: the inputs get their final types
// (from user-given shapes when there are any), then every operation's result
// types are refined from its operands until nothing changes, through the
// functions that functional if and while call, and the function type is
// rewritten to match.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_SHAPEINFERENCE
#include "mlir/layer/transforms/passes.h.inc"

namespace {

constexpr int kMaxSweeps = 10;

// A signed 64-bit decimal, ASCII white space around it allowed.
std::optional<int64_t> ParseExtent(llvm::StringRef text) {
  text = text.trim(" \t\n\v\f\r");
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text = text.drop_front();
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number: its range is the wider one.
  int64_t value = 0;
  for (char c : text) {
    if (!llvm::isDigit(c)) return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// "2,5:4,2" gives [[2, 5], [4, 2]]; every piece must be an extent.
std::optional<std::vector<std::vector<int64_t>>> ParseInputShapes(
    llvm::StringRef text) {
  std::vector<std::vector<int64_t>> shapes;
  llvm::SmallVector<llvm::StringRef> shape_texts;
  text.split(shape_texts, ':');
  for (llvm::StringRef shape_text : shape_texts) {
    llvm::SmallVector<llvm::StringRef> extent_texts;
    shape_text.split(extent_texts, ',');
    std::vector<int64_t>& shape = shapes.emplace_back();
    for (llvm::StringRef extent_text : extent_texts) {
      std::optional<int64_t> extent = ParseExtent(extent_text);
      if (!extent) return std::nullopt;
      shape.push_back(*extent);
    }
  }
  return shapes;
}

// -1 is MLIR's dynamic extent in the texts and the reshape rule.
int64_t ToMlirExtent(int64_t extent) {
  return extent == -1 ? ShapedType::kDynamic : extent;
}
int64_t FromMlirExtent(int64_t extent) {
  return ShapedType::isDynamic(extent) ? -1 : extent;
}

class FunctionShapeInferrer {
 public:
  explicit FunctionShapeInferrer(ModuleOp module) : symbols_(module) {}

  // Fails when its own walk was stopped or the types did not settle;
  // `stopped()` tells whether any walk, nested ones included, was stopped.
  LogicalResult InferFunctionShapes(func::FuncOp function,
                                    llvm::ArrayRef<Type> input_types) {
    if (function.isDeclaration()) {
      function.emitError("cannot infer the shapes of function @")
          << function.getName() << ": it has no body";
      stopped_ = true;
      return failure();
    }
    Block& entry = function.front();
    for (auto [argument, type] : llvm::zip(entry.getArguments(), input_types))
      argument.setType(type);

    in_progress_.insert(function);
    bool changed = true;
    for (int sweep = 0; sweep < kMaxSweeps && changed; ++sweep) {
      changed = false;
      WalkResult walk = function.getBody().walk(
          [&](Operation* op) { return RefineOperationTypes(op, changed); });
      if (walk.wasInterrupted()) {
        stopped_ = true;
        in_progress_.erase(function);
        return failure();
      }
    }
    in_progress_.erase(function);
    if (changed) {
      function.emitError("Shape inference did not reach stable state after ")
          << kMaxSweeps << " iterations";
      return failure();
    }
    function.setFunctionType(
        FunctionType::get(function.getContext(), input_types,
                          entry.getTerminator()->getOperandTypes()));
    return success();
  }

  bool stopped() const { return stopped_; }

 private:
  // The function `op` names by `attribute`, inferred from `input_types`;
  // null, with the walk to stop, when it is missing or already under
  // inference further up.
  func::FuncOp InferCallee(Operation* op, llvm::StringRef attribute,
                           llvm::ArrayRef<Type> input_types) {
    auto name = op->getAttrOfType<FlatSymbolRefAttr>(attribute);
    auto callee =
        name ? symbols_.lookup<func::FuncOp>(name.getValue()) : nullptr;
    if (!callee) {
      op->emitOpError("names no function in \"") << attribute << "\"";
      return nullptr;
    }
    if (callee.isDeclaration()) {
      callee.emitError("cannot infer the shapes of function @")
          << callee.getName() << ": it has no body";
      return nullptr;
    }
    if (in_progress_.contains(callee)) {
      op->emitOpError("calls @")
          << callee.getName()
          << " while its shapes are being inferred: the functions call "
             "each other in a cycle";
      return nullptr;
    }
    // A nested failure shows in its diagnostics, and a stopped nested walk
    // fails the pass; the walk of the caller goes on either way.
    (void)InferFunctionShapes(callee, input_types);
    return callee;
  }

  static void SetResultTypes(Operation* op, TypeRange types) {
    for (auto [result, type] : llvm::zip(op->getResults(), types))
      result.setType(type);
  }

  WalkResult RefineIf(FunctionalIfOp op) {
    llvm::SmallVector<Type> inputs(llvm::drop_begin(op->getOperandTypes()));
    func::FuncOp else_branch = InferCallee(op, "else_branch", inputs);
    if (!else_branch) return WalkResult::interrupt();
    func::FuncOp then_branch = InferCallee(op, "then_branch", inputs);
    if (!then_branch) return WalkResult::interrupt();
    llvm::ArrayRef<Type> then_results = then_branch.getResultTypes();
    if (then_results != else_branch.getResultTypes()) {
      op->getParentOfType<func::FuncOp>().emitOpError(
          "Inferred shapes for then branch and else branch don't match");
      return WalkResult::interrupt();
    }
    SetResultTypes(op, then_results);
    return WalkResult::advance();
  }

  WalkResult RefineWhile(FunctionalWhileOp op) {
    llvm::SmallVector<Type> inputs(op->getOperandTypes());
    if (!InferCallee(op, "cond", inputs)) return WalkResult::interrupt();
    func::FuncOp body = InferCallee(op, "body", inputs);
    if (!body) return WalkResult::interrupt();
    SetResultTypes(op, body.getResultTypes());
    return WalkResult::advance();
  }

  static void Refine(Value value, Type type, bool& changed) {
    if (value.getType() == type) return;
    value.setType(type);
    changed = true;
  }

  static void RefineReshape(ReshapeOp op, bool& changed) {
    auto input = llvm::dyn_cast<ShapedType>(op->getOperand(0).getType());
    auto result = llvm::dyn_cast<RankedTensorType>(op->getResult(0).getType());
    if (!input || !input.hasStaticShape() || !result) return;
    llvm::SmallVector<int64_t> dims;
    for (int64_t extent : result.getShape())
      dims.push_back(FromMlirExtent(extent));
    if (failed(InferDynamicReshapeShape(op.getLoc(), input.getNumElements(),
                                        dims)))
      return;
    for (int64_t& extent : dims) extent = ToMlirExtent(extent);
    Refine(op->getResult(0),
           RankedTensorType::get(dims, result.getElementType()), changed);
  }

  static WalkResult RefineInferred(Operation* op,
                                   InferShapedTypeOpInterface inferring,
                                   bool& changed) {
    llvm::SmallVector<ShapedTypeComponents> components;
    if (failed(inferring.inferReturnTypeComponents(
            op->getContext(), op->getLoc(), op->getOperands(),
            op->getAttrDictionary(), op->getPropertiesStorage(),
            op->getRegions(), components)))
      return WalkResult::advance();
    if (components.size() != op->getNumResults()) {
      op->emitOpError("inferred ") << components.size() << " result shapes for "
                                   << op->getNumResults() << " results";
      return WalkResult::interrupt();
    }
    for (auto [result, component] : llvm::zip(op->getResults(), components)) {
      Type element = getElementTypeOrSelf(result.getType());
      Type type =
          component.hasRank()
              ? Type(RankedTensorType::get(component.getDims(), element))
              : Type(UnrankedTensorType::get(element));
      Refine(result, type, changed);
    }
    return WalkResult::advance();
  }

  WalkResult RefineOperationTypes(Operation* op, bool& changed) {
    if (auto if_op = llvm::dyn_cast<FunctionalIfOp>(op)) {
      if (RefineIf(if_op).wasInterrupted()) return WalkResult::interrupt();
    } else if (auto while_op = llvm::dyn_cast<FunctionalWhileOp>(op)) {
      if (RefineWhile(while_op).wasInterrupted())
        return WalkResult::interrupt();
    }
    if (auto reshape = llvm::dyn_cast<ReshapeOp>(op)) {
      RefineReshape(reshape, changed);
      return WalkResult::advance();
    }
    if (auto inferring = llvm::dyn_cast<InferShapedTypeOpInterface>(op))
      return RefineInferred(op, inferring, changed);
    return WalkResult::advance();
  }

  SymbolTable symbols_;
  llvm::SmallPtrSet<Operation*, 4> in_progress_;
  bool stopped_ = false;
};

class ShapeInference : public impl::ShapeInferenceBase<ShapeInference> {
 public:
  using ShapeInferenceBase::ShapeInferenceBase;

  ShapeInference(llvm::StringRef entry_function,
                 std::optional<std::vector<std::vector<int64_t>>> shapes) {
    entry_function_ = entry_function.str();
    if (shapes) shapes_ = std::move(*shapes);
  }

  void runOnOperation() override {
    ModuleOp module = getOperation();
    func::FuncOp function = FindEntryFunction(module);
    if (!function) return markAllAnalysesPreserved();

    if (input_shapes_.hasValue()) {
      std::optional<std::vector<std::vector<int64_t>>> parsed =
          ParseInputShapes(input_shapes_.getValue());
      if (!parsed) return Fail("error while parsing input shapes flag");
      shapes_ = std::move(*parsed);
    }
    if (function.isDeclaration()) {
      function.emitError("cannot infer the shapes of entry function @")
          << function.getName() << ": it has no body";
      return Fail("vtl-shape-inference failed");
    }

    llvm::SmallVector<Type> inputs(function.getArgumentTypes());
    if (!shapes_.empty()) {
      if (shapes_.size() > inputs.size()) return Fail("too many input shapes");
      for (BlockArgument argument :
           function.getArguments().drop_front(shapes_.size())) {
        if (!argument.hasOneUse() ||
            !llvm::isa<MultinomialOp>(*argument.getUsers().begin()))
          return Fail("too few input shapes or malformed function signature");
      }
      for (size_t i = 0; i < shapes_.size(); ++i) {
        llvm::SmallVector<int64_t> extents;
        for (int64_t extent : shapes_[i])
          extents.push_back(ToMlirExtent(extent));
        inputs[i] =
            RankedTensorType::get(extents, getElementTypeOrSelf(inputs[i]));
      }
    }

    // Models with static shapes mostly have their types already; the pass
    // manager then need not verify the module again.
    const llvm::hash_code before = VerifiedIrHash(module);
    FunctionShapeInferrer inferrer(module);
    if (failed(inferrer.InferFunctionShapes(function, inputs)))
      return Fail("vtl-shape-inference failed");
    // A branch or body whose walk was stopped has said why; the entry
    // function got its types all the same.
    if (inferrer.stopped()) return signalPassFailure();
    if (VerifiedIrHash(module) == before) markAllAnalysesPreserved();
  }

 private:
  func::FuncOp FindEntryFunction(ModuleOp module) {
    for (Operation& op : *module.getBody()) {
      auto name = op.getAttrOfType<StringAttr>("sym_name");
      if (name && name.getValue() == entry_function_.getValue())
        return llvm::dyn_cast<func::FuncOp>(op);
    }
    return nullptr;
  }

  void Fail(llvm::StringRef message) {
    getOperation().emitError(message);
    signalPassFailure();
  }

  std::vector<std::vector<int64_t>> shapes_;
};

}  // namespace

std::unique_ptr<Pass> CreateShapeInferencePass(
    llvm::StringRef entry_function,
    std::optional<std::vector<std::vector<int64_t>>> input_shapes) {
  return std::make_unique<ShapeInference>(entry_function,
                                          std::move(input_shapes));
}

}  // namespace mlir::veltran_layer
