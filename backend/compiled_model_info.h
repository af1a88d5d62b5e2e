#ifndef KORVEX_BACKEND_COMPILED_MODEL_INFO_H_
#define KORVEX_BACKEND_COMPILED_MODEL_INFO_H_

// The description of its model a main executable carries when asked: the
// layer model with its constants, the chip settings the code depends on,
// the tile-group count and, per layer whose parameters got a layout
// decision, the nest of loops over the input depth (and kernel) in which
// those parameters are traversed, or an interpolation's exact positions.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/compiled_model_info.pb.h"
#include "executable/parameter_layout_decision.h"
#include "model/graph/layer_graph.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::backend {

struct ParameterLoop {
  LoopSymbol symbol = LOOP_NONE;
  int32_t step = 0;
  int32_t range = 0;
  // The loops built here never bound themselves.
  std::optional<int32_t> start;
  int32_t end = 0;
};

// "symbol:%s, range:%d, step:%d, start:%s, end:%s"; "null" for both
// bounds without a start.
std::string ParameterLoopToString(const ParameterLoop& loop);

// At most ten loops, innermost first. Broken links are fatal.
class LayerParameterLoopNest {
 public:
  static constexpr int kMaxLoops = 10;

  int32_t Append(LoopSymbol symbol, int32_t step, int32_t range);
  // `outer` continues the split iteration of `inner` (same symbol, inner
  // lower, linked once).
  void LinkInnerToOuter(int32_t inner, int32_t outer);
  // `child` is placed under `parent`, which is loop 0 or has a parent.
  void SetParentLoop(int32_t parent, int32_t child);

  int32_t count() const { return count_; }
  const ParameterLoop& loop(int32_t index) const { return loops_[index]; }
  const absl::flat_hash_map<int32_t, int32_t>& outer_loop_of() const {
    return outer_loop_of_;
  }
  const absl::flat_hash_map<int32_t, int32_t>& parent_loop_of() const {
    return parent_loop_of_;
  }
  ParameterLoopNestProto ToProto() const;

 private:
  ParameterLoop loops_[kMaxLoops];
  absl::flat_hash_map<int32_t, int32_t> outer_loop_of_;
  absl::flat_hash_map<int32_t, int32_t> parent_loop_of_;
  int32_t count_ = 0;
};

// The kernel extents a convolution's parameters loop over.
struct ParameterKernel {
  int32_t w = 1;
  int32_t ky = 1;
  int32_t kx = 1;
};

// The nest over `input_depth` channels: the decision's depth divisor
// innermost, its cell packing (cells per group, elements per cell) as a
// split depth loop, the kernel loops, then the (padded) depth.
LayerParameterLoopNest BuildLayerParameterLoopNest(
    const std::optional<ParameterKernel>& kernel, int32_t input_depth,
    const executable::ParameterLayoutDecision& decision);

// The layout record of one layer's decision: a loop nest for CONVOLUTION,
// CONVOLUTION_3D, FULLY_CONNECTED, SFC and MATRIX_MULTIPLY; the exact
// positions of an IMAGE_INTERPOLATION (none without them). Other kinds are
// fatal.
std::optional<LayerParameterLayoutProto> ToLayerParameterLayout(
    const Layer& layer, const executable::ParameterLayoutDecision& decision);

// The whole message. `compile_state` is not read in the regions-only mode
// (option 29), which records no layouts.
CompiledModelInfoProto BuildCompiledModelInfo(
    const ChipConfig& config, const CompilerOptions& options,
    const LayerGraph& model, const tiles::ModelCompileState* compile_state);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_COMPILED_MODEL_INFO_H_
