#ifndef KORVEX_DRIVER_OUTPUT_NAMES_H_
#define KORVEX_DRIVER_OUTPUT_NAMES_H_

#include <string>

#include "absl/strings/string_view.h"

namespace korvex::driver {

// The file name of `path` without its directory and without the extension
// after its last ".": "a/b.c.tflite" gives "b.c", ".tflite" gives "".
std::string PathStem(absl::string_view path);

// `out_dir` (empty or ending in "/") followed by `name`.
std::string PrependOutDir(absl::string_view out_dir, absl::string_view name);

// Where the compiled model and the log of the input model `input_path` go.
std::string CompiledModelPath(absl::string_view out_dir,
                              absl::string_view input_path);
std::string LogFilePath(absl::string_view out_dir,
                        absl::string_view input_path);

// "<out_dir><stem>_segment_<index>_of_<count>.tflite".
std::string SegmentModelPath(absl::string_view out_dir,
                             absl::string_view input_path, int index,
                             int count);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_OUTPUT_NAMES_H_
