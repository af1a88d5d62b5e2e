#ifndef KORVEX_DRIVER_COMPILE_REQUEST_H_
#define KORVEX_DRIVER_COMPILE_REQUEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/messages.h"

namespace korvex::driver {

// The options every command-line compile runs with: the chip's defaults,
// parameter caching on, the allocators' time limits, and the given minimum
// runtime version and allocator switch.
CompilerOptions CommandLineCompilerOptions(int32_t min_runtime_version,
                                           bool allocator_switch);

// The request of one compile of all `model_paths` for chip type 1: the
// options above, each model's bytes and one model_spec per model with the
// multiple-subgraphs switch and its share of `intermediate_tensors` (empty,
// or one list per model). A model that cannot be read ends the process
// with its message and status 1.
CompileRequest BuildCompileRequest(
    const std::vector<std::string>& model_paths,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    int32_t min_runtime_version, bool allocator_switch,
    bool enable_multiple_subgraphs);

// The same of models already read, `model_contents` holding their bytes.
CompileRequest BuildCompileRequestOf(
    const std::vector<std::string>& model_contents,
    const std::vector<std::vector<std::string>>& intermediate_tensors,
    int32_t min_runtime_version, bool allocator_switch,
    bool enable_multiple_subgraphs);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMPILE_REQUEST_H_
