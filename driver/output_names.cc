/*
 * Derives the output file names from the input path. Each path function takes the stem of the
 * input, appends its own suffix and puts the output directory in front, so the input's directory
 * does not appear in the result.
 */
#include "driver/output_names.h"

#include "absl/strings/str_cat.h"

namespace korvex::driver {

std::string PathStem(absl::string_view path) {
  const size_t slash = path.rfind('/');
  // Without a slash the name starts at 0. For "dir/" the start equals the length, which substr
  // accepts, giving an empty stem.
  const size_t start = slash == absl::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A "." inside a directory name is no extension.
  const size_t end =
      dot == absl::string_view::npos || dot < start ? path.size() : dot;
  // In "dir.old/model" the dot at 3 lies before the start at 8, so the name runs to the end of the
  // path. A dot exactly at the start, as in ".tflite", still counts and leaves nothing.
  return std::string(path.substr(start, end - start));
}

std::string PrependOutDir(absl::string_view out_dir, absl::string_view name) {
  // No separator is inserted: "out" and "net.log" would become "outnet.log".
  return absl::StrCat(out_dir, name);
}

std::string CompiledModelPath(absl::string_view out_dir,
                              absl::string_view input_path) {
  return PrependOutDir(out_dir,
                       absl::StrCat(PathStem(input_path), "_korvex.tflite"));
}

std::string LogFilePath(absl::string_view out_dir,
                        absl::string_view input_path) {
  return PrependOutDir(out_dir,
                       absl::StrCat(PathStem(input_path), "_korvex.log"));
}

std::string SegmentModelPath(absl::string_view out_dir,
                             absl::string_view input_path, int index,
                             int count) {
  return PrependOutDir(out_dir, absl::StrCat(PathStem(input_path), "_segment_",
                                             index, "_of_", count, ".tflite"));
}

}  // namespace korvex::driver
