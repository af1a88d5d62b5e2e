#ifndef KORVEX_DRIVER_COMMAND_LINE_H_
#define KORVEX_DRIVER_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::driver {

// Runtime versions the packages can ask for.
inline constexpr int32_t kDefaultMinRuntimeVersion = 12;
inline constexpr int32_t kLowestRuntimeVersion = 10;
inline constexpr int32_t kCurrentRuntimeVersion = 13;

// The options of one run, as the command line set them.
struct CommandLineOptions {
  std::vector<std::string> model_paths;
  // Empty, or one list of tensor names per model.
  std::vector<std::vector<std::string>> intermediate_tensors;
  // Empty (the current directory) or ending in exactly one "/".
  std::string out_dir;
  int32_t min_runtime_version = kDefaultMinRuntimeVersion;
  int32_t num_segments = 1;
  bool show_operations = false;
  bool enable_multiple_subgraphs = false;
};

// What the command line asks for: the texts to print first and either an
// exit status (help, version, a bad option) or the options to run with.
struct CommandLine {
  std::string standard_output;
  std::string standard_error;
  std::optional<int> exit_status;
  CommandLineOptions options;
  // Whether the run is refused for a count of intermediate-tensor lists
  // other than the number of models.
  bool intermediate_tensor_count_differs = false;
};

// The usage text that follows the banner, from its leading empty line to
// the last option's description.
const std::string& UsageText();

// Reads `args` (args[0] is the program name) with GNU getopt_long: options
// and model paths may be mixed, later options overwrite earlier ones, and
// -v or -h end the parse at once. Runs the checks that follow the parse.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMMAND_LINE_H_
