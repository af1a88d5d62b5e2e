/*
 * Turns the program's arguments into options to run with, or into texts and an exit status when
 * the run ends here. ParseCommandLine gives getopt_long a private copy of the arguments and lets
 * each option write into one CommandLine. Once the loop is done, it checks what depends on the
 * whole line: that there are models, that the version is in range and that the lists match the
 * models in number. Bad options and requests for help end through EndWithUsage. getopt keeps its
 * position in global variables, so two parses must not run at the same time.
 */
#include "driver/command_line.h"

#include <getopt.h>

#include <memory>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "driver/version.h"

namespace korvex::driver {
namespace {

// A ':' after a letter means that the option takes an argument.
constexpr char kShortOptions[] = "m:o:i:n:svhea";

// With a null flag field getopt_long returns the last field, so a long option reaches the same
// case of the switch as its letter. The zero entry marks the end of the table and must stay last.
const option kLongOptions[] = {
    {"min_runtime_version", required_argument, nullptr, 'm'},
    {"out_dir", required_argument, nullptr, 'o'},
    {"intermediate_tensors", required_argument, nullptr, 'i'},
    {"num_segments", required_argument, nullptr, 'n'},
    {"show_operations", no_argument, nullptr, 's'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"enable_multiple_subgraphs", no_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};

std::string UsageWithBanner() {
  return absl::StrCat(VersionBanner(), "\n", UsageText());
}

// Ends the parse the way the usage text does: with no message status 0,
// with one an empty line, the message and status 1.
CommandLine EndWithUsage(CommandLine command_line, absl::string_view message) {
  absl::StrAppend(&command_line.standard_output, UsageWithBanner());
  if (message.empty()) {
    command_line.exit_status = 0;
  } else {
    absl::StrAppend(&command_line.standard_output, "\n", message, "\n");
    command_line.exit_status = 1;
  }
  return command_line;
}

// "out", "out/" and "out//" all become "out/"; only slashes become "/".
std::string NormalizeOutDir(absl::string_view trimmed) {
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return absl::StrCat(trimmed, "/");
}

// A repeated option is merged into the lists already there: their number becomes that of the new
// value, and an empty piece leaves the list at its position alone. "a:b" followed by ":c" gives
// {"a"} and {"c"}.
void ReadIntermediateTensors(absl::string_view value,
                             std::vector<std::vector<std::string>>* lists) {
  // Splitting an empty string gives one empty piece, which would leave one list behind; returning
  // first keeps the lists as they were.
  if (value.empty()) return;
  std::vector<absl::string_view> pieces = absl::StrSplit(value, ':');
  lists->resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Splitting an empty piece at ',' would store a list with one empty name instead of leaving
    // the list empty.
    if (pieces[i].empty()) continue;
    (*lists)[i] = absl::StrSplit(pieces[i], ',');
  }
}

}  // namespace

const std::string& UsageText() {
  // Built on the first call and never deleted, so the returned reference holds until the program
  // ends.
  static const std::string* const kUsage = new std::string(absl::StrFormat(
      "\n"
      "Usage:\n"
      "korvex_compiler [options] model...\n"
      "\n"
      "Options:\n"
      "-o, --out_dir <dir>\n"
      "       Output the compiled model and log files to directory <dir>.\n"
      "       Default is the current directory (.)\n"
      "-m, --min_runtime_version <val>\n"
      "       Minimum Korvex runtime version required by your model.\n"
      "       Models are forward-compatible with new Korvex runtimes.\n"
      "       Default: %d; Min: %d; Max: %d\n"
      "-i, --intermediate_tensors <str>\n"
      "        A comma-separated list of tensors you want as outputs from\n"
      "        the Korvex custom op. All operators following these tensors\n"
      "       will not be compiled for the Korvex but are still in the\n"
      "       .tflite file and will run on the CPU. If you have multiple\n"
      "       input models (for co-compilation), then separate the list of\n"
      "       tensors for each model with a colon, and pass them in the\n"
      "       order corresponding to the input models.\n"
      "-n, --num_segments <val>\n"
      "       Partition the model into [num_segments] segments.\n"
      "       Default value is 1 (no partition).\n"
      "-s, --show_operations\n"
      "       Print the log showing operations that mapped to the Korvex.\n"
      "-a, --enable_multiple_subgraphs\n"
      "       Enable multiple(all) subgraphs (experimental flag).\n"
      "-v, --version\n"
      "       Print compiler version and exit.\n"
      "-h, --help\n"
      "       Print this help and exit.\n",
      kDefaultMinRuntimeVersion, kLowestRuntimeVersion,
      kCurrentRuntimeVersion));
  return *kUsage;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command_line;
  CommandLineOptions& options = command_line.options;

  // getopt_long permutes its argument vector, so it gets private copies.
  std::vector<std::unique_ptr<char[]>> storage;
  // These pointers lead into the buffers of `storage`, which must live as long as the parse.
  // Growing `storage` moves the owners, not the buffers.
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    storage.push_back(std::make_unique<char[]>(arg.size() + 1));
    arg.copy(storage.back().get(), arg.size());
    storage.back()[arg.size()] = '\0';
    argv.push_back(storage.back().get());
  }
  // The argument vector ends in a null pointer by convention; argc does not count it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  // Stops getopt from printing its own messages to standard error; errors are returned in the
  // result instead.
  opterr = 0;
  optind = 0;  // Restarts GNU getopt's scan from scratch.
  int option_code;
  while ((option_code = getopt_long(argc, argv.data(), kShortOptions,
                                    kLongOptions, nullptr)) != -1) {
    // optarg is null for options without an argument. The view points into `storage`, so it can
    // still be used in a message while `command_line` is moved away.
    const absl::string_view value = optarg == nullptr ? "" : optarg;
    switch (option_code) {
      case 'm':
        // Surrounding spaces and a sign are accepted, so " +10 " reads as 10, while "1x" and
        // numbers too large for 32 bits fail. The range is checked after the loop, as a later -m
        // may replace this value.
        if (!absl::SimpleAtoi(value, &options.min_runtime_version)) {
          return EndWithUsage(
              std::move(command_line),
              absl::StrFormat(
                  "Invalid min_runtime_version %s. Current: %d, Min: %d", value,
                  kCurrentRuntimeVersion, kLowestRuntimeVersion));
        }
        break;
      case 'o': {
        // Trimming comes first so that a value of only spaces counts as missing.
        const absl::string_view trimmed = absl::StripAsciiWhitespace(value);
        if (trimmed.empty()) {
          return EndWithUsage(std::move(command_line),
                              "No value provided for out_dir");
        }
        options.out_dir = NormalizeOutDir(trimmed);
        break;
      }
      case 'i':
        ReadIntermediateTensors(value, &options.intermediate_tensors);
        break;
      case 'n':
        // Only the syntax is checked: 0 and negative numbers are passed on.
        if (!absl::SimpleAtoi(value, &options.num_segments)) {
          return EndWithUsage(
              std::move(command_line),
              absl::StrFormat("Invalid num_segments %s.", value));
        }
        break;
      case 's':
        options.show_operations = true;
        break;
      case 'a':
        options.enable_multiple_subgraphs = true;
        break;
      case 'v':
        absl::StrAppend(&command_line.standard_output, VersionBanner(), "\n");
        command_line.exit_status = 0;
        return command_line;
      case 'h':
        return EndWithUsage(std::move(command_line), "");
      default: {
        // An unknown option, a missing argument, or -e, which the short
        // options accept but nothing serves.
        const int consumed = optind - 1;
        // For "--fast m.tflite" optind has already moved to 2, so the word reported is argv[1],
        // "--fast".
        const std::string word =
            consumed >= 0 && consumed < argc ? argv[consumed] : "";
        return EndWithUsage(std::move(command_line),
                            absl::StrFormat("Invalid option %s", word));
      }
    }
  }
  // By now getopt has moved the words that are not options to the end, in their order. Words after
  // "--" land here too, even "-s".
  for (int i = optind; i < argc; ++i) options.model_paths.push_back(argv[i]);

  if (options.model_paths.empty()) {
    return EndWithUsage(std::move(command_line), "No input model(s).");
  }
  if (options.min_runtime_version < kLowestRuntimeVersion) {
    return EndWithUsage(
        std::move(command_line),
        absl::StrFormat("Minimum runtime version is not properly assigned. "
                        "The minimum valid version number is %d",
                        kLowestRuntimeVersion));
  }
  // Only a warning: the exit status stays unset and the run goes on.
  if (options.min_runtime_version > kCurrentRuntimeVersion) {
    absl::StrAppend(&command_line.standard_output,
                    "Warning: Minimum runtime version requirement is higher "
                    "than current runtime version. The generated package "
                    "could be rejected by runtimes\n");
  }
  // No lists at all means the option was not used, which suits any number of models. "a,b" is one
  // list and is refused for two models.
  if (!options.intermediate_tensors.empty() &&
      options.intermediate_tensors.size() != options.model_paths.size()) {
    absl::StrAppend(&command_line.standard_error,
                    "The number of lists given to intermediate_tensors "
                    "doesn't match the number of input models.\n");
    // Unlike the other refusals, this one prints no usage text and writes to standard error. The
    // flag lets the caller tell it apart, and the options remain filled in.
    command_line.exit_status = 1;
    command_line.intermediate_tensor_count_differs = true;
  }
  return command_line;
}

}  // namespace korvex::driver
