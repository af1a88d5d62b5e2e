// The layer-dialect passes on generated functions: the control-flow
// lowering, whose walk restarts from the top after each loop it flattens,
// on 200 loops one after another and on 50 loops nested in each other; and
// every pass of the family, in pipeline order, over a 10,000-operation
// device function.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// Builds functions as MLIR text, parses each text once per benchmark and runs a pass pipeline over
// a fresh clone in every iteration. Add and Loop return single operations as text, the generators
// chain them by handing on the name of the last result, and Function wraps the body in the
// signature that defines %a and %c. Loops and additions share one tensor type, so the result of
// one can feed the next unchanged. The clone is made and destroyed with the clock stopped, which
// leaves the pass run as the timed part.
constexpr char kType[] = "tensor<2x16xf32>";
constexpr char kAdd[] =
    "{op_type = \"ADD\", activation_function = "
    "#vtl.activation_function<{name = \"NONE\"}>}";

std::string Add(const std::string& result, const std::string& lhs,
                const std::string& rhs) {
  return absl::StrCat("  ", result, " = \"vtl.cwise\"(", lhs, ", ", rhs, ") ",
                      kAdd, " : (", kType, ", ", kType, ") -> ", kType, "\n");
}

// A loop of `body` over `input`, its result named `result`; `arg` names
// the loop-carried value in both regions.
std::string Loop(const std::string& result, const std::string& input,
                 const std::string& body, const std::string& arg = "%x") {
  // The condition region yields %c, the argument that Function declares, so the text parses only
  // inside such a function. The body region is closed right after `body`, which therefore has to
  // end in its own vtl.yield. A nested region sees the names around it and may not define them
  // again, so nested loops need a different `arg` at each level, while loops side by side can
  // share one.
  return absl::StrCat(
      "  ", result, " = \"vtl.while\"(", input, ") ({\n  ^bb0(", arg, ": ",
      kType, "):\n    vtl.yield %c : tensor<i1>\n  }, {\n  ^bb0(", arg, ": ",
      kType, "):\n", body, "  }) : (", kType, ") -> ", kType, "\n");
}

std::string Function(const std::string& body, const std::string& result) {
  // `result` must be a value that `body` defines, or %a when the body is empty.
  return absl::StrCat("func.func @main(%a: ", kType, ", %c: tensor<i1>) -> ",
                      kType,
                      " attributes {vtl.codegen = \"model_compiler\"} {\n",
                      body, "  return ", result, " : ", kType, "\n}\n");
}

// `count` loops, each reading the one before.
std::string SequentialLoops(int count) {
  std::string body;
  std::string last = "%a";
  for (int i = 0; i < count; ++i) {
    std::string result = absl::StrCat("%w", i);
    // The names %x and %y come back in every loop because they go out of scope with their region.
    // For a count of 2 the text reads %w0 over %a, %w1 over %w0, and a return of %w1.
    body += Loop(result, last,
                 Add("%y", "%x", "%x") + "    vtl.yield %y : " + kType + "\n");
    last = result;
  }
  return Function(body, last);
}

// `depth` loops, each in the body of the one around it.
std::string NestedLoops(int depth) {
  // The text grows from the inside out. For a depth of 3 the innermost body adds %x2 to itself;
  // the loop %n2 over %x1 wraps it, then %n1 over %x0, and at last %w over %a. The outermost loop
  // is built in any case, so `depth` must be at least 1.
  std::string inner = absl::StrCat("%x", depth - 1);
  std::string body =
      Add("%y", inner, inner) + "    vtl.yield %y : " + kType + "\n";
  for (int level = depth - 1; level > 0; --level) {
    std::string result = absl::StrCat("%n", level);
    // The loop just built becomes the body of the next one out, so a yield of its result has to
    // follow it.
    body = Loop(result, absl::StrCat("%x", level - 1), body,
                absl::StrCat("%x", level)) +
           "    vtl.yield " + result + " : " + kType + "\n";
  }
  return Function(Loop("%w", "%a", body, "%x0"), "%w");
}

// Units of eight operations: a generic constant added to the running
// value, a loop of one addition, and a split joined again.
std::string MixedFunction(int operations) {
  // The one scalar that all the splits take as their first operand. It stands ahead of the units
  // so that it dominates each use.
  std::string body = absl::StrCat(
      "  %d = \"vtl.generic_constant\"() {value = dense<0> : tensor<i32>} : "
      "() -> tensor<i32>\n");
  std::string last = "%a";
  constexpr char kHalf[] = "tensor<1x16xf32>";
  // The eight are the constant, the addition, the loop, the yield of its condition, the addition
  // and yield of its body, the split and the concatenation. 10,000 operations make 1,250 units; a
  // remainder of the division is dropped.
  for (int i = 0; i < operations / 8; ++i) {
    std::string k = absl::StrCat("%k", i), s = absl::StrCat("%s", i),
                w = absl::StrCat("%w", i), p = absl::StrCat("%p", i),
                j = absl::StrCat("%j", i);
    absl::StrAppend(&body, "  ", k,
                    " = \"vtl.generic_constant\"() {value = dense<1.0> : ",
                    kType, "} : () -> ", kType, "\n");
    body += Add(s, last, k);
    body += Loop(w, s,
                 Add("%y", "%x", "%x") + "    vtl.yield %y : " + kType + "\n");
    // The suffix :2 names both results at once, and the concatenation reads them back as #0 and
    // #1. Two halves of 1x16 restore the 2x16 that the next unit expects.
    absl::StrAppend(&body, "  ", p, ":2 = \"vtl.pseudo_split\"(%d, ", w,
                    ") {num_splits = 2 : i32} : (tensor<i32>, ", kType,
                    ") -> (", kHalf, ", ", kHalf, ")\n");
    absl::StrAppend(&body, "  ", j, " = \"vtl.concatenation\"(", p, "#0, ", p,
                    "#1) {mode = 0 : i32} : (", kHalf, ", ", kHalf, ") -> ",
                    kType, "\n");
    last = j;
  }
  return Function(body, last);
}

// Times `add_passes`' pipeline on fresh copies of `text`.
template <typename AddPasses>
void RunPipeline(benchmark::State& state, const std::string& text,
                 AddPasses add_passes) {
  MLIRContext context;
  // The parser accepts only operations and types of dialects the context knows, so they are loaded
  // before the text is read.
  context
      .loadDialect<VtlDialect, func::FuncDialect, quant::QuantizationDialect>();
  OwningOpRef<ModuleOp> source =
      parseSourceString<ModuleOp>(text, ParserConfig(&context));
  if (!source) return state.SkipWithError("the function does not parse");
  PassManager pm(&context);
  // By default the pass manager verifies the IR after passes; turned off, that work does not count
  // towards the passes' time.
  pm.enableVerifier(false);
  // The pipeline is put together once, and the same pass objects run again in each iteration.
  add_passes(pm);
  for (auto _ : state) {
    state.PauseTiming();
    // The passes rewrite the module in place. Without a new clone, the second iteration would find
    // the loops already lowered and measure next to nothing.
    OwningOpRef<ModuleOp> module = source->clone();
    state.ResumeTiming();
    if (failed(pm.run(*module))) state.SkipWithError("the pipeline failed");
    state.PauseTiming();
    // Released here by hand because the destructor at the end of the scope would run after the
    // clock has started again.
    module = nullptr;
    state.ResumeTiming();
  }
}

void AddLowerControlFlow(PassManager& pm) {
  pm.addNestedPass<func::FuncOp>(CreateLowerControlFlowPass());
}

void BM_LowerControlFlowSequential(benchmark::State& state) {
  RunPipeline(state, SequentialLoops(static_cast<int>(state.range(0))),
              AddLowerControlFlow);
}
BENCHMARK(BM_LowerControlFlowSequential)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

void BM_LowerControlFlowNested(benchmark::State& state) {
  RunPipeline(state, NestedLoops(static_cast<int>(state.range(0))),
              AddLowerControlFlow);
}
BENCHMARK(BM_LowerControlFlowNested)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_AllLayerPasses(benchmark::State& state) {
  RunPipeline(state, MixedFunction(static_cast<int>(state.range(0))),
              [](PassManager& pm) {
                pm.addPass(CreateInlineControlFlowOpsPass());
                // The passes added through `function` run on each function and keep their place
                // between the two passes added to the module itself, one before and one after
                // them.
                OpPassManager& function = pm.nest<func::FuncOp>();
                function.addPass(CreateLowerPseudoOpsPass());
                function.addPass(CreateCheckIllegalOpsPass(/*xelo=*/false));
                function.addPass(CreateCheckIllegalOpsPass(/*xelo=*/true));
                function.addPass(CreateLowerGenericConstantsPass());
                function.addPass(CreateAddInputOutputOpsPass());
                function.addPass(CreateLowerArgmaxIndexUnpoolPass());
                function.addPass(CreateLowerControlFlowPass());
                function.addPass(CreateInsertArgumentCopyOpsPass());
                function.addPass(CreateClusterFormationPass());
                pm.addPass(CreateRemoveInputOutputOpsPass());
              });
  // The rate counts the requested operations; the shared scalar, the function and its return are
  // left out.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllLayerPasses)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
