#include "codegen/layers/io/constant_layer_code.h"

#include "codegen/layers/io/input_layer_code.h"

namespace korvex::codegen {

bool ConstantCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  return InputCodeCovers(context, layer);
}

absl::Status GenerateConstantCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info) {
  if (context.config().interconnect().mesh_enabled()) {
    return absl::UnimplementedError(
        "Constants on mesh chips are not generated yet.");
  }
  return GenerateInputCode(context, layer, tile_info);
}

}  // namespace korvex::codegen
