#ifndef KORVEX_CODEGEN_CORE_SCALAR_TILE_GRAPHS_H_
#define KORVEX_CODEGEN_CORE_SCALAR_TILE_GRAPHS_H_

// The programs of the graphs that move a layer's data between the tiles
// and the scalar core's memory (an argument copy to the scalar core, a
// scalar operation's result back to the tiles).

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "tiles/movement_graphs/host_graphs.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// The word sizes those graphs address in: a scalar-memory row, a host
// transfer for the host's memories, else a narrow-memory word.
tiles::MemoryWordBytes ScalarAndTileWordBytes(ModelCodeGenerator& context);

// Each graph lowered and post-processed, then scheduled, in order; the
// instructions completed together and appended to a new program. Any
// failure is INTERNAL "Compiler internal error." (the new program may
// hold nothing then).
absl::Status AppendGraphsProgram(
    ModelCodeGenerator& context,
    std::vector<std::unique_ptr<tiles::TensorGraph>>& graphs);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_SCALAR_TILE_GRAPHS_H_
