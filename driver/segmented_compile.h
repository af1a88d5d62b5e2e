#ifndef KORVEX_DRIVER_SEGMENTED_COMPILE_H_
#define KORVEX_DRIVER_SEGMENTED_COMPILE_H_

#include <cstdint>
#include <string>

#include "driver/command_line.h"
#include "driver/compile_summary.h"

namespace korvex::driver {

// The segment-size advice, or an empty string when `segment_count`
// segments of a `model_bytes` model are not more than needed.
std::string SegmentSizeAdvice(uint64_t model_bytes, int segment_count);

// Cuts the one model of `options` into `options.num_segments` (2 or more)
// pipeline segments of about equal parameter bytes, writes each as
// "<out_dir><stem>_segment_<j>_of_<n>.tflite" and compiles it with
// `compile`, stopping at the first failure. Returns the exit status.
int RunSegmentedCompile(const CommandLineOptions& options,
                        DelegatedCompile compile);
int RunSegmentedCompile(const CommandLineOptions& options);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_SEGMENTED_COMPILE_H_
