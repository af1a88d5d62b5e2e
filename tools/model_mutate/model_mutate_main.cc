// Compiles seeded mutants of real models and tallies how each compile
// ended: a developer tool that keeps inconsistent or out-of-range model
// contents covered. Every run should compile or be refused cleanly; an
// internal error, a sanitizer report (in a -DKORVEX_SANITIZE=ON build) or a
// run past the time limit is a fault.
//
//   korvex_model_mutate write <model> <seed> <mutant path>
//       Writes the mutant of one seed and prints what it changed.
//   korvex_model_mutate compile <korvex_compiler arguments>
//       Compiles as korvex_compiler does, but names on standard error the
//       fatal check or the signal that ended a failed compile.
//   korvex_model_mutate sweep <first seed> <count> <work dir> <jobs>
//                             <model>...
//       Compiles the mutants of `count` seeds, `jobs` at once; seed s
//       mutates model s modulo the number of models. Prints the tally of
//       outcomes by cause (numbers merged) with example seeds; the mutant,
//       its changes and its log stay in the work dir for every fault.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "tools/model_mutate/model_mutation.h"
#include "tools/model_sweep/compile_runs.h"

namespace korvex::model_mutate {
namespace {

using model_sweep::CompileRun;
using model_sweep::Outcome;
using model_sweep::OutcomeKind;

int Compile(int argc, char** argv) {
  std::vector<std::string> args = {"korvex_compiler"};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  return model_sweep::CompileReportingFailures(args);
}

int Write(int argc, char** argv) {
  uint64_t seed = 0;
  if (argc != 5 || !absl::SimpleAtoi(argv[3], &seed)) {
    std::cerr << "Usage: korvex_model_mutate write <model> <seed> "
                 "<mutant path>\n";
    return 2;
  }
  absl::StatusOr<std::string> model = ReadWholeFile(argv[2]);
  absl::StatusOr<Mutant> mutant =
      model.ok() ? MutateModel(*model, seed) : model.status();
  absl::Status status = mutant.status();
  if (status.ok()) status = WriteWholeFile(argv[4], mutant->bytes);
  if (!status.ok()) {
    std::cerr << status.message() << "\n";
    return 1;
  }
  std::cout << mutant->description;
  if (!mutant->loads) std::cout << "(the mutant does not load)\n";
  return 0;
}

int Sweep(int argc, char** argv) {
  uint64_t first = 0, count = 0;
  int jobs = 0;
  if (argc < 7 || !absl::SimpleAtoi(argv[2], &first) ||
      !absl::SimpleAtoi(argv[3], &count) || !absl::SimpleAtoi(argv[5], &jobs) ||
      jobs < 1) {
    std::cerr << "Usage: korvex_model_mutate sweep <first seed> <count> "
                 "<work dir> <jobs> <model>...\n";
    return 2;
  }
  const std::string dir = argv[4];
  std::vector<std::string> models;
  for (int i = 6; i < argc; ++i) {
    absl::StatusOr<std::string> model = ReadWholeFile(argv[i]);
    if (!model.ok()) {
      std::cerr << model.status().message() << "\n";
      return 1;
    }
    models.push_back(*std::move(model));
  }
  std::filesystem::create_directories(dir);
  auto path = [&](uint64_t seed, const char* suffix) {
    return absl::StrCat(dir, "/mutant_", seed, suffix);
  };
  model_sweep::OutcomeTally tally(/*merge_numbers=*/true);
  int not_written = 0;
  model_sweep::RunCompiles(
      count, jobs,
      [&](uint64_t index) {
        const uint64_t seed = first + index;
        CompileRun run;
        run.seed = seed;
        run.model = path(seed, ".tflite");
        run.log = path(seed, ".log");
        run.out_dir = path(seed, "_out");
        absl::StatusOr<Mutant> mutant =
            MutateModel(models[seed % models.size()], seed);
        if (!mutant.ok() || !WriteWholeFile(run.model, mutant->bytes).ok()) {
          ++not_written;
        } else {
          std::ofstream(path(seed, ".txt"))
              << "from " << argv[6 + seed % models.size()] << "\n"
              << mutant->description;
        }
        return run;
      },
      [&](const CompileRun& run, const Outcome& outcome) {
        tally.Add(run.seed, outcome);
        if (outcome.kind != OutcomeKind::kCompiled &&
            outcome.kind != OutcomeKind::kRefused) {
          return;
        }
        std::error_code ignored;
        for (const char* suffix : {".tflite", ".log", ".txt"}) {
          std::filesystem::remove(path(run.seed, suffix), ignored);
        }
      });
  if (not_written > 0) {
    std::cerr << not_written << " mutants could not be written.\n";
  }
  tally.Print(std::cout);
  return tally.AnyFault() || not_written > 0 ? 1 : 0;
}

}  // namespace
}  // namespace korvex::model_mutate

int main(int argc, char** argv) {
  using namespace korvex::model_mutate;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "compile") return Compile(argc, argv);
  if (mode == "write") return Write(argc, argv);
  if (mode == "sweep") return Sweep(argc, argv);
  std::cerr << "Usage: korvex_model_mutate write|compile|sweep ...\n";
  return 2;
}
