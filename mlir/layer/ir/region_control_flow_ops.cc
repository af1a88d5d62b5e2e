/*
 * Builds, prints, parses, verifies and canonicalizes structured control flow: a conditional and a
 * loop that hold their code in regions, and the yield that hands values out of a region. The
 * builders add two regions without blocks, and the caller has to give both of them one block
 * before verification passes. The canonicalization leans on the agreement WhileOp::verify demands
 * between operands, results, block arguments and yielded values, since it addresses them all by
 * one shared index. The loop also tells passes whether the operations it holds are supported and
 * which values come from outside it.
 */
#include "mlir/layer/ir/region_control_flow_ops.h"

#include "llvm/ADT/BitVector.h"
#include "mlir/layer/ir/type_lists.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/region_control_flow_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The index selects the region, while the name serves the message alone. WhileOp::verify depends
// on this check running first, because front() on a region without blocks is invalid.
LogicalResult VerifyOneBlock(Operation* op, unsigned index,
                             llvm::StringRef name) {
  if (op->getRegion(index).hasOneBlock()) return success();
  return op->emitOpError("region #")
         << index << " ('" << name
         << "') failed to verify constraint: region with 1 blocks";
}

// Loop-carried values the body yields unchanged become the loop's operand:
// they leave the loop's operands, results and block arguments.
class RemoveInvariantWhileOperands : public OpRewritePattern<WhileOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(WhileOp op,
                                PatternRewriter& rewriter) const override {
    // This check and the count check below come before any rewriting, so a failed match leaves the
    // IR untouched, as the pattern driver requires.
    if (!op.getCond().hasOneBlock() || !op.getBody().hasOneBlock())
      return failure();
    Block& cond = op.getCond().front();
    Block& body = op.getBody().front();
    auto yield = llvm::dyn_cast<YieldOp>(body.getTerminator());
    const unsigned count = op.getNumOperands();
    if (!yield || yield.getNumOperands() != count ||
        cond.getNumArguments() != count || body.getNumArguments() != count ||
        op.getNumResults() != count)
      return failure();

    // Filled before any use is replaced, because the replacement below also rewrites the yield's
    // own operands and the comparison with the block argument would then fail. A body with
    // arguments (a, b) that yields (a, b + 1) marks index 0; one that yields (b, a) marks nothing.
    llvm::BitVector marked(count);
    for (unsigned i = 0; i < count; ++i)
      if (yield.getOperand(i) == body.getArgument(i)) marked.set(i);
    if (marked.none()) return failure();

    llvm::SmallVector<Value> kept_operands;
    llvm::SmallVector<Type> kept_types;
    for (unsigned i = 0; i < count; ++i) {
      Value outer = op.getOperand(i);
      if (marked.test(i)) {
        rewriter.replaceAllUsesWith(body.getArgument(i), outer);
        rewriter.replaceAllUsesWith(cond.getArgument(i), outer);
        rewriter.replaceAllUsesWith(op.getResult(i), outer);
      } else {
        kept_operands.push_back(outer);
        kept_types.push_back(op.getResult(i).getType());
      }
    }

    // The new loop starts with the reduced operands and results, while the blocks moved into it
    // keep their full argument lists until the edit below. Inlining moves blocks without copying
    // them, so the references cond, body and yield stay valid.
    auto replacement = rewriter.create<WhileOp>(op.getLoc(), kept_types,
                                                kept_operands, op->getAttrs());
    rewriter.inlineRegionBefore(op.getCond(), replacement.getCond(),
                                replacement.getCond().end());
    rewriter.inlineRegionBefore(op.getBody(), replacement.getBody(),
                                replacement.getBody().end());

    llvm::SmallVector<Value> results;
    rewriter.modifyOpInPlace(replacement, [&] {
      // Position in the shrinking lists. It does not advance on an erase, because later entries
      // slide into the freed slot: with three values and index 1 marked, i = 1 erases slot 1, then
      // i = 2 finds its argument in slot 1 and takes result 1 of the new loop.
      unsigned j = 0;
      for (unsigned i = 0; i < count; ++i) {
        if (marked.test(i)) {
          cond.eraseArgument(j);
          body.eraseArgument(j);
          yield->eraseOperand(j);
          // Its uses already read the outer operand.
          results.push_back(op.getOperand(i));
        } else {
          results.push_back(replacement.getResult(j++));
        }
      }
    });
    // The list holds one value for each result of the old loop, in the old order, as replaceOp
    // expects.
    rewriter.replaceOp(op, results);
    return success();
  }
};

}  // namespace

// Without operands nothing follows the operation's name; parse accepts that form because it asks
// for a colon and types just when it has read an operand.
void YieldOp::print(OpAsmPrinter& printer) {
  if (getNumOperands() == 0) return;
  printer << ' ' << getOperands() << " : " << getOperandTypes();
}

ParseResult YieldOp::parse(OpAsmParser& parser, OperationState& result) {
  llvm::SmallVector<OpAsmParser::UnresolvedOperand> operands;
  llvm::SmallVector<Type> types;
  // Taken before the operand list is read, so that a mismatch between the number of operands and
  // types is reported where the list begins.
  llvm::SMLoc location = parser.getCurrentLocation();
  if (parser.parseOperandList(operands)) return failure();
  if (!operands.empty() && parser.parseColonTypeList(types)) return failure();
  return parser.resolveOperands(operands, types, location, result.operands);
}

void IfOp::build(OpBuilder& builder, OperationState& state, TypeRange outputs,
                 Value condition) {
  build(builder, state, outputs, ValueRange{condition});
}

void IfOp::build(OpBuilder&, OperationState& state, TypeRange outputs,
                 ValueRange operands,
                 llvm::ArrayRef<NamedAttribute> attributes) {
  state.addTypes(outputs);
  state.addOperands(operands);
  state.addAttributes(attributes);
  // The order of the two regions matters: verify reads index 0 as the then branch and index 1 as
  // the else branch.
  state.addRegion();
  state.addRegion();
}

LogicalResult IfOp::verify() {
  if (failed(VerifyOneBlock(*this, 0, "then_branch"))) return failure();
  return VerifyOneBlock(*this, 1, "else_branch");
}

void WhileOp::build(OpBuilder&, OperationState& state, TypeRange outputs,
                    ValueRange operands,
                    llvm::ArrayRef<NamedAttribute> attributes) {
  state.addTypes(outputs);
  state.addOperands(operands);
  state.addAttributes(attributes);
  state.addRegion();
  state.addRegion();
}

LogicalResult WhileOp::verify() {
  // Both block checks have to pass before the front() calls below.
  if (failed(VerifyOneBlock(*this, 0, "cond")) ||
      failed(VerifyOneBlock(*this, 1, "body")))
    return failure();
  Block& cond = getCond().front();
  Block& body = getBody().front();
  return VerifyTypeListsMatch(
      *this,
      {{"operand", getOperandTypes()},
       {"result", getResultTypes()},
       {"cond region input", cond.getArgumentTypes()},
       {"body region input", body.getArgumentTypes()},
       {"body region result", body.getTerminator()->getOperandTypes()}},
      TypeListMatch::kExact);
}

void WhileOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                          MLIRContext* context) {
  patterns.add<RemoveInvariantWhileOperands>(context);
}

// Operations of either region are asked directly; nested ones answer
// through the operation that holds them.
bool WhileOp::CheckSupported() {
  // An operation without the interface does not count against the loop, and the first one that
  // answers no ends the search.
  for (Region* region : {&getCond(), &getBody()})
    for (Block& block : *region)
      for (Operation& op : block)
        if (auto support = llvm::dyn_cast<XeloSupportOpInterface>(op);
            support && !support.CheckSupported())
          return false;
  return true;
}

// The condition region is left out, so users of the loop interface see the body alone.
llvm::SmallVector<Region*> WhileOp::getLoopRegions() { return {&getBody()}; }

// Block arguments are never taken for invariant, even those of an
// enclosing block.
bool WhileOp::isDefinedOutsideOfLoop(Value value) {
  // An operation counts as its own ancestor, so the loop's own results are not outside it either.
  // Block arguments have no defining operation and give false here.
  Operation* definition = value.getDefiningOp();
  return definition && !getOperation()->isAncestor(definition);
}

}  // namespace mlir::veltran_layer
