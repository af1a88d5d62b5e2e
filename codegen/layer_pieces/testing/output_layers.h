#ifndef KORVEX_CODEGEN_LAYER_PIECES_TESTING_OUTPUT_LAYERS_H_
#define KORVEX_CODEGEN_LAYER_PIECES_TESTING_OUTPUT_LAYERS_H_

// Output layer messages for the tests of output records.

#include <string>

#include "model/layers/layer_kinds.h"
#include "model/schema/layer_model.pb.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen::testing {

// An OUTPUT "out" of `input`, laid out as it is.
inline model::LayerProto Output(const std::string& input, int y, int x, int z) {
  model::LayerProto layer =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {input});
  korvex::testing::FillRegion(layer.mutable_output()->mutable_output_region(),
                              1, y, x, z);
  return layer;
}

// A band of 4 rows of "in" from row `start` of the 1 x 8 x 2 x 3 output
// "whole".
inline model::LayerProto Shard(const std::string& name, int start) {
  model::LayerProto layer =
      korvex::testing::MakeLayer(name, layer_kind::kOutputShard, {"in"});
  model::OutputShardLayerParameters* p = layer.mutable_output_shard();
  p->set_output_layer_name("whole");
  p->set_sharded_y_out_begin(start);
  p->set_sharded_y_out_dim(4);
  p->set_y_out_dim(8);
  korvex::testing::FillRegion(p->mutable_output_region(), 1, 8, 2, 3);
  return layer;
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_LAYER_PIECES_TESTING_OUTPUT_LAYERS_H_
