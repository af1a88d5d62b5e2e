// The device passes on generated modules, each at a size and at twice it:
// vtl-form-xelo-clusters over a chain of 5,000 accelerator operations in
// clusters of 100 us, and vtl-outline-regional-ops over "main" with 1,000
// XELO launches and 500 loops. Both should grow linearly.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/vtl_dialect.h"

namespace mlir::veltran_layer {
namespace {

// The generated text spells out this one type for every data operand, result and block argument.
// The function signatures, launches and loops therefore agree wherever a value passes from one to
// the next.
constexpr char kType[] = "tensor<1x16xi8>";

// Returns one operation in generic syntax as a line of text. `extra` is pasted inside the
// attribute dictionary straight after the last attribute, so it has to begin with a comma, as in
// ", vtl_runtime_in_us = 1.0 : f32"; the empty default leaves the dictionary well formed.
std::string Add(const std::string& result, const std::string& lhs,
                const std::string& rhs, const std::string& extra = "") {
  return absl::StrCat("  ", result, " = \"vtl.cwise\"(", lhs, ", ", rhs,
                      ") {op_type = \"ADD\", activation_function = "
                      "#vtl.activation_function<{name = \"NONE\"}>",
                      extra, "} : (", kType, ", ", kType, ") -> ", kType, "\n");
}

// A chain of additions, each reading the previous one, of 1 us each.
std::string ChainFunction(int count) {
  std::string text =
      absl::StrCat("func.func @main(%a: ", kType, ") -> ", kType, " {\n");
  // Starting from the argument keeps a count of 0 valid: the function then returns %a itself. For
  // a count of 2, %v0 adds %a to %a, %v1 adds %v0 to %a, and %v1 is returned.
  std::string last = "%a";
  for (int i = 0; i < count; ++i) {
    const std::string value = absl::StrCat("%v", i);
    absl::StrAppend(&text,
                    Add(value, last, "%a", ", vtl_runtime_in_us = 1.0 : f32"));
    last = value;
  }
  absl::StrAppend(&text, "  return ", last, " : ", kType, "\n}\n");
  return text;
}

// Two XELO launches, then a loop reading an outside value, `rounds` times.
std::string LaunchesAndLoops(int rounds) {
  std::string text = absl::StrCat("func.func @main(%a: ", kType,
                                  ", %c: tensor<i1>) -> ", kType, " {\n");
  std::string last = "%a";
  for (int i = 0; i < rounds; ++i) {
    for (int j = 0; j < 2; ++j) {
      const std::string value = absl::StrCat("%l", i, "_", j);
      // The launch has no operands: its region reads `last` and %a directly from the enclosing
      // function. %x can be defined again in each launch because a name defined inside a region is
      // scoped to that region.
      absl::StrAppend(&text, "  ", value, " = \"vtl.device_launch\"() ({\n",
                      Add("%x", last, "%a"), "  vtl.yield %x : ", kType,
                      "\n  }) {device_type = \"XELO\", instance_id = 0 : i32} "
                      ": () -> ",
                      kType, "\n");
      last = value;
    }
    const std::string loop = absl::StrCat("%w", i);
    // The first region yields %c and the second adds %a, both captured from the function, while %y
    // is a block argument of each. In round 0 the chain runs from %a through %l0_0 and %l0_1 to
    // %w0, which the next round's first launch reads.
    absl::StrAppend(&text, "  ", loop, " = \"vtl.while\"(", last,
                    ") ({\n  ^bb0(%y: ", kType,
                    "):\n    vtl.yield %c : "
                    "tensor<i1>\n  }, {\n  ^bb0(%y: ",
                    kType, "):\n", Add("%s", "%y", "%a"),
                    "  vtl.yield %s : ", kType, "\n  }) : (", kType, ") -> ",
                    kType, "\n");
    last = loop;
  }
  absl::StrAppend(&text, "  return ", last, " : ", kType, "\n}\n");
  return text;
}

// Parses the text once, then runs a newly built pipeline on a fresh clone in each iteration,
// because passes change the module in place. `add_passes` is a plain function pointer, so a lambda
// given for it can't capture anything.
void RunPasses(benchmark::State& state, const std::string& text,
               void (*add_passes)(PassManager&), int64_t items) {
  MLIRContext context;
  context.loadDialect<VtlDialect, func::FuncDialect>();
  OwningOpRef<ModuleOp> source =
      parseSourceString<ModuleOp>(text, ParserConfig(&context));
  if (!source) return state.SkipWithError("the module does not parse");
  // Keeps the pass work on the benchmark's own thread, whose CPU time is what the library measures
  // by default.
  context.disableMultithreading();
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = source->clone();
    PassManager manager(&context);
    add_passes(manager);
    state.ResumeTiming();
    if (failed(manager.run(*module))) {
      state.SkipWithError("the pass failed");
      break;
    }
    state.PauseTiming();
    // Destroys the clone while the clock is stopped; left to the end of the scope, that would
    // happen after timing resumes.
    module = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.SetComplexityN(items);
}

void BM_FormXeloClusters(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RunPasses(
      state, ChainFunction(count),
      [](PassManager& manager) {
        // Nested because the pass runs on functions, not on the module. At 1.0 us per addition,
        // the budget of 100 corresponds to 100 additions.
        manager.addNestedPass<func::FuncOp>(CreateFormXeloClustersPass(100));
      },
      count);
}
BENCHMARK(BM_FormXeloClusters)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The argument is the number of loops; there are twice as many launches.
void BM_OutlineOpRegions(benchmark::State& state) {
  const int loops = static_cast<int>(state.range(0));
  // Each loop comes with two launches, so 500 loops count as 1,500 items, and the complexity fit
  // sees sizes of 1,500 and 3,000.
  RunPasses(
      state, LaunchesAndLoops(loops),
      [](PassManager& manager) {
        manager.addPass(CreateOutlineOpRegionsPass());
      },
      3 * loops);
}
BENCHMARK(BM_OutlineOpRegions)
    ->Arg(500)
    ->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
