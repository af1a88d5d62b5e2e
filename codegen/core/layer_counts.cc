#include "codegen/core/layer_counts.h"

namespace korvex::codegen {

int32_t LayerIntByNameOrGraph(const ModelCodeGenerator& context,
                              const Layer& layer) {
  const auto& counts = context.loop_iterations_by_layer_name();
  const auto found = counts.find(layer.name());
  return found == counts.end() ? 1 : found->second;
}

}  // namespace korvex::codegen
