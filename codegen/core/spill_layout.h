#ifndef KORVEX_CODEGEN_CORE_SPILL_LAYOUT_H_
#define KORVEX_CODEGEN_CORE_SPILL_LAYOUT_H_

// The blocks of the scratch area that spills, fetches and dynamic slices
// keep their tensors in, laid out over a compiled model before any layer
// asks for its block.

#include "absl/status/statusor.h"
#include "config/compiler_options.pb.h"
#include "emit/spill_memory_layout.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::codegen {

// The scratch-area layout over the compiled model's layers, each with its
// tiles' output buffers (and input buffers as further buffers).
absl::StatusOr<emit::SpillMemoryLayout> LayOutSpillMemory(
    const tiles::ModelCompileState& state, const CompilerOptions& options);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_SPILL_LAYOUT_H_
