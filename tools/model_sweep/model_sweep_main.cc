// Compiles many random valid int8 models and tallies how each compile ended:
// a developer tool for finding internal errors nobody's model has hit yet.
//
//   korvex_model_sweep write <seed> <model path> [steps] [--more_operators]
//       Writes the model of one seed and prints what it holds and the forms
//       it reaches; with `steps`, only the model's first steps.
//   korvex_model_sweep compile <korvex_compiler arguments>
//       Compiles as korvex_compiler does, but names on standard error the
//       fatal check or the signal that ended a failed compile.
//   korvex_model_sweep sweep <first seed> <count> <work dir> [jobs]
//                            [--more_operators]
//       Compiles the models of `count` seeds, `jobs` at once (4 by default),
//       and prints the tally of outcomes by cause, then the layers kept on
//       the CPU for want of code generation (their nodes, which the
//       accelerator could take, logged "not mapped"), by the refused layer's
//       kind and by what refused it. The models and logs of failed compiles
//       stay in the work dir. --more_operators draws from a wider operator set
//       (the same seed then gives another model).
//   korvex_model_sweep coverage <first seed> <count> [--more_operators]
//       Prints how many of the models of `count` seeds reach each operator
//       and each form of it, without compiling them.
//
// Every mode takes --classic after the others: the first generator, whose
// models the seeds named before it grew still give.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "tools/model_sweep/compile_runs.h"
#include "tools/model_sweep/coverage.h"
#include "tools/model_sweep/random_model.h"

namespace korvex::model_sweep {
namespace {

// Takes the trailing --more_operators and --classic flags off the
// arguments.
RandomModelOptions GeneratorFlags(int& argc, char** argv) {
  RandomModelOptions options;
  while (argc > 2) {
    const std::string last = argv[argc - 1];
    if (last == "--more_operators") {
      options.more_operators = true;
    } else if (last == "--classic") {
      options.classic = true;
    } else {
      break;
    }
    --argc;
  }
  return options;
}

std::string Described(const RandomModel& model) {
  std::string text = model.description;
  for (const std::string& form : model.forms) {
    absl::StrAppend(&text, "reaches ", form, "\n");
  }
  return text;
}

int Compile(int argc, char** argv) {
  std::vector<std::string> args = {"korvex_compiler"};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  return CompileReportingFailures(args);
}

int Write(int argc, char** argv) {
  uint64_t seed = 0;
  RandomModelOptions options = GeneratorFlags(argc, argv);
  if ((argc != 4 && argc != 5) || !absl::SimpleAtoi(argv[2], &seed) ||
      (argc == 5 && !absl::SimpleAtoi(argv[4], &options.stop_after))) {
    std::cerr << "Usage: korvex_model_sweep write <seed> <model path> "
                 "[steps] [--more_operators] [--classic]\n";
    return 2;
  }
  const RandomModel model = GenerateRandomModel(seed, options);
  const absl::Status status = WriteWholeFile(argv[3], model.bytes);
  if (!status.ok()) {
    std::cerr << status.message() << "\n";
    return 1;
  }
  std::cout << Described(model);
  return 0;
}

int Sweep(int argc, char** argv) {
  const RandomModelOptions options = GeneratorFlags(argc, argv);
  uint64_t first = 0, count = 0;
  int jobs = 4;
  if ((argc != 5 && argc != 6) || !absl::SimpleAtoi(argv[2], &first) ||
      !absl::SimpleAtoi(argv[3], &count) ||
      (argc == 6 && !absl::SimpleAtoi(argv[5], &jobs)) || jobs < 1) {
    std::cerr << "Usage: korvex_model_sweep sweep <first seed> <count> "
                 "<work dir> [jobs] [--more_operators] [--classic]\n";
    return 2;
  }
  const std::string dir = argv[4];
  std::filesystem::create_directories(dir);
  OutcomeTally tally(/*merge_numbers=*/false);
  bool write_failed = false;
  RunCompiles(
      count, jobs,
      [&](uint64_t index) {
        const uint64_t seed = first + index;
        CompileRun run;
        run.seed = seed;
        run.model = absl::StrCat(dir, "/seed_", seed, ".tflite");
        run.log = absl::StrCat(dir, "/seed_", seed, ".log");
        run.out_dir = absl::StrCat(dir, "/out_", seed);
        const RandomModel model = GenerateRandomModel(seed, options);
        if (!WriteWholeFile(run.model, model.bytes).ok()) write_failed = true;
        std::ofstream(absl::StrCat(dir, "/seed_", seed, ".txt"))
            << Described(model);
        return run;
      },
      [&](const CompileRun& run, const Outcome& outcome) {
        tally.Add(run.seed, outcome);
        if (outcome.kind != OutcomeKind::kCompiled) return;
        // What compiled is of no further use.
        std::error_code ignored;
        for (const char* suffix : {".tflite", ".log", ".txt"}) {
          std::filesystem::remove(absl::StrCat(dir, "/seed_", run.seed, suffix),
                                  ignored);
        }
      });
  if (write_failed) std::cerr << "Some models could not be written.\n";
  tally.Print(std::cout);
  return tally.AnyFault() || write_failed ? 1 : 0;
}

int Coverage(int argc, char** argv) {
  const RandomModelOptions options = GeneratorFlags(argc, argv);
  uint64_t first = 0, count = 0;
  if (argc != 4 || !absl::SimpleAtoi(argv[2], &first) ||
      !absl::SimpleAtoi(argv[3], &count)) {
    std::cerr << "Usage: korvex_model_sweep coverage <first seed> <count> "
                 "[--more_operators] [--classic]\n";
    return 2;
  }
  FormTally tally;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    tally.Add(GenerateRandomModel(seed, options));
  }
  tally.Print(std::cout);
  return 0;
}

}  // namespace
}  // namespace korvex::model_sweep

int main(int argc, char** argv) {
  using namespace korvex::model_sweep;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "compile") return Compile(argc, argv);
  if (mode == "write") return Write(argc, argv);
  if (mode == "sweep") return Sweep(argc, argv);
  if (mode == "coverage") return Coverage(argc, argv);
  std::cerr << "Usage: korvex_model_sweep write|compile|sweep|coverage ...\n";
  return 2;
}
