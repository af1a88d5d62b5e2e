#ifndef KORVEX_MODEL_TESTING_LAYER_PROTOS_H_
#define KORVEX_MODEL_TESTING_LAYER_PROTOS_H_

// Small builders of layer messages for tests.

#include <string>
#include <vector>

#include "model/layers/layer_kinds.h"
#include "model/schema/layer_model.pb.h"
#include "support/check.h"

namespace korvex::testing {

// Selects the parameters message of `kind` (its default instance).
inline void SetKind(model::LayerProto* layer, LayerType kind) {
  namespace k = layer_kind;
  switch (kind) {
    case k::kConcatenation:
      layer->mutable_concatenation();
      break;
    case k::kConvolution:
      layer->mutable_convolution()
          ->mutable_flexible_activation_function()
          ->mutable_none();
      break;
    case k::kFullyConnected:
      layer->mutable_fully_connected();
      break;
    case k::kInput:
      layer->mutable_input();
      break;
    case k::kReshape:
      layer->mutable_reshape();
      break;
    case k::kConstant:
      layer->mutable_constant();
      break;
    case k::kScalarOp:
      // An identity of one input: the operation a layer class requires.
      layer->mutable_scalar_op()->set_op(
          model::ScalarOpLayerParameters::IDENTITY);
      break;
    case k::kSelect:
      layer->mutable_select();
      break;
    case k::kDynamicSlice:
      layer->mutable_dynamic_slice();
      break;
    case k::kOutput:
      layer->mutable_output();
      break;
    case k::kOutputShard:
      layer->mutable_output_shard();
      break;
    case k::kInputShard:
      layer->mutable_input_shard();
      break;
    case k::kIdentity:
      layer->mutable_identity();
      break;
    case k::kInterDieOutput:
      layer->mutable_inter_die_output();
      break;
    case k::kRescaling:
      layer->mutable_rescaling();
      break;
    case k::kBranchOp:
      layer->mutable_branch_op();
      break;
    case k::kBlockEntrance:
      layer->mutable_block_entrance();
      break;
    case k::kJumpOp:
      layer->mutable_jump_op();
      break;
    case k::kArgumentCopy:
      layer->mutable_argument_copy();
      break;
    case k::kVector:
      layer->mutable_vector()
          ->mutable_flexible_activation_function()
          ->mutable_none();
      break;
    case k::kDepthwiseConvolution:
      layer->mutable_depthwise_convolution()
          ->mutable_flexible_activation_function()
          ->mutable_none();
      break;
    case k::kPooling:
      layer->mutable_pooling();
      break;
    case k::kSfc:
      layer->mutable_sfc();
      break;
    default:
      Fatal("SetKind: kind not supported in tests");
  }
}

inline model::LayerProto MakeLayer(const std::string& name, LayerType kind,
                                   const std::vector<std::string>& inputs = {},
                                   int data_type = 0) {
  model::LayerProto layer;
  layer.set_name(name);
  SetKind(&layer, kind);
  for (const std::string& input : inputs) layer.add_input_layers(input);
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  return layer;
}

// Four dense ranges [0 : n - 1] in the order batch, y, x, z.
inline void FillRegion(model::RegionProto* region, int batch, int y, int x,
                       int z) {
  region->clear_ranges();
  for (int extent : {batch, y, x, z}) {
    model::IndexRangeProto* range = region->add_ranges();
    range->set_multiplier(1);
    model::IndexSegmentProto* segment = range->add_segments();
    segment->set_first(0);
    segment->set_last(extent - 1);
  }
}

// An INPUT layer of batch 1 and the given y, x and z.
inline model::LayerProto MakeInputLayer(const std::string& name, int y = 1,
                                        int x = 1, int z = 1,
                                        int data_type = 0) {
  model::LayerProto layer = MakeLayer(name, layer_kind::kInput, {}, data_type);
  FillRegion(layer.mutable_input()->mutable_shape(), 1, y, x, z);
  FillRegion(layer.mutable_input()->mutable_padded_shape(), 1, y, x, z);
  return layer;
}

inline void AddQuantization(model::TensorTypeProto* type, double scale,
                            int zero_point, int64_t values = 256) {
  model::QuantizationProto* entry = type->add_quantization();
  entry->set_scale(scale);
  entry->set_zero_point(zero_point);
  entry->set_num_fxp_values(values);
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_LAYER_PROTOS_H_
