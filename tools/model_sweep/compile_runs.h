#ifndef KORVEX_TOOLS_MODEL_SWEEP_COMPILE_RUNS_H_
#define KORVEX_TOOLS_MODEL_SWEEP_COMPILE_RUNS_H_

// Running many compiles of generated models and tallying how they ended:
// the shared part of the model sweep and the mutation harness. Each compile
// runs in a process of its own, the tool itself re-run in its "compile"
// mode, so that a fatal check, a signal or a sanitizer report ends only
// that run and is read back from its log.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace korvex::model_sweep {

// A compile still running after this long is stopped and counted slow.
inline constexpr int kTimeoutSeconds = 60;

// The "compile" mode: compiles as korvex_compiler does with `args` (args[0]
// the program name), but names on standard error the fatal check or the
// signal that ended a failed compile.
int CompileReportingFailures(const std::vector<std::string>& args);

// kUnordered: compiled, but the ordering checker (program/ordering_checker.h)
// finds an unordered pair or a wait nothing releases in what was written.
enum class OutcomeKind {
  kCompiled,
  kRefused,
  kInternal,
  kSanitizer,
  kSlow,
  kUnordered
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kCompiled;
  // The refusal, the fatal check, the sanitizer's first report line, the
  // signal or the first ordering finding; empty for a compile that ended
  // well.
  std::string detail;
  // One per layer kept on the CPU for want of code generation (its nodes,
  // which the accelerator could take, logged "not mapped"): the refused
  // layer's kind and what refused it, as the compile reported them.
  std::vector<std::string> uncompiled_partitions;
};

// A layer's refusal as the compile reports it ("Unsupported layer
// <kind>: <name>. Refused by ...") reduced to its cause without the
// layer's name: "<kind>: Refused by ...".
std::string RefusalCause(const std::string& reason);

// How a compile ended, from its wait status and everything it printed.
Outcome ClassifyCompile(int wait_status, const std::string& log);

// One compile: the model to compile, the file its output goes to and the
// directory its outputs go to (removed once it has ended).
struct CompileRun {
  uint64_t seed = 0;
  std::string model;
  std::string log;
  std::string out_dir;
};

// Runs `count` compiles, `jobs` at once. `prepare(i)` writes the i-th model
// and names its run; `done` hears each run's outcome as it ends, in the
// order they end.
void RunCompiles(
    uint64_t count, int jobs,
    const std::function<CompileRun(uint64_t index)>& prepare,
    const std::function<void(const CompileRun&, const Outcome&)>& done);

// Counts of outcomes, grouped by kind and detail, with the first seeds of
// each group.
class OutcomeTally {
 public:
  // With `merge_numbers`, details that differ only in their numbers count
  // as one group (a refusal naming a tensor index, say).
  explicit OutcomeTally(bool merge_numbers) : merge_numbers_(merge_numbers) {}

  void Add(uint64_t seed, const Outcome& outcome);
  int count(OutcomeKind kind) const;
  // Partitions left on the CPU for want of code generation, over all runs.
  int uncompiled_partitions() const;
  // A run ended in an internal error, a sanitizer report or the time limit.
  bool AnyFault() const;
  // The totals, then one line per group but the compiled one, with the
  // first seeds that gave it; then the layers kept on the CPU for want of
  // code generation, by layer kind and by cause.
  void Print(std::ostream& out) const;

 private:
  bool merge_numbers_;
  std::map<OutcomeKind, int> counts_;
  std::map<std::pair<OutcomeKind, std::string>, std::vector<uint64_t>> groups_;
  int uncompiled_ = 0;
  int models_with_uncompiled_ = 0;
  std::map<std::string, int> uncompiled_by_kind_;
  std::map<std::string, std::vector<uint64_t>> uncompiled_by_cause_;
};

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_COMPILE_RUNS_H_
