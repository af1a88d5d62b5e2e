/*
 * Builds layer messages by hand so that tests can describe a model in a few calls. SetKind selects
 * the parameters message, MakeLayer adds the name, inputs and output type around it, and most of
 * the other builders start from MakeLayer and fill in the fields particular to their kind. Layers
 * refer to each other by name only, and nothing here checks that a named input or branch target
 * exists. Messages are returned by value and share no state, so a test may change one freely
 * before use.
 */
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
  // Calling a mutable accessor is enough to select a kind: it marks the submessage as present even
  // when no field in it is set. Cases do more only where a kind needs a choice inside its
  // parameters.
  switch (kind) {
    case k::kConcatenation:
      layer->mutable_concatenation();
      break;
    case k::kConvolution:
      // Sets the activation to none explicitly, so the message carries a choice instead of an
      // unset activation; the vector and depthwise cases do the same.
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
    case k::kClassifier:
      layer->mutable_classifier();
      break;
    case k::kMatrixMultiply:
      layer->mutable_matrix_multiply();
      break;
    case k::kGather:
      layer->mutable_gather();
      break;
    case k::kRanking:
      layer->mutable_ranking();
      break;
    case k::kBroadcast:
      layer->mutable_broadcast();
      break;
    case k::kTensorMovement:
      layer->mutable_tensor_movement();
      break;
    case k::kReduction:
      layer->mutable_reduction();
      break;
    case k::kNormalization:
      layer->mutable_normalization();
      break;
    case k::kInterleave:
      layer->mutable_interleave();
      break;
    case k::kIndexUnpool:
      layer->mutable_index_unpool();
      break;
    case k::kDynamicUpdateSlice:
      layer->mutable_dynamic_update_slice();
      break;
    case k::kZeroPadding:
      layer->mutable_zero_padding();
      break;
    case k::kInternalPadding:
      layer->mutable_internal_padding();
      break;
    case k::kImageInterpolation:
      layer->mutable_image_interpolation();
      break;
    case k::kSlice:
      layer->mutable_slice();
      break;
    case k::kSpill:
      layer->mutable_spill();
      break;
    case k::kInterDieInput:
      layer->mutable_inter_die_input();
      break;
    case k::kMultinomial:
      layer->mutable_multinomial();
      break;
    case k::kTopK:
      layer->mutable_top_k();
      break;
    case k::kIndexedSlice:
      layer->mutable_indexed_slice();
      break;
    // The known-kind check has to come first: a field number the schema lacks would be merged as
    // an unknown field, and the call would succeed without selecting anything.
    default: {
      // Any other kind: its empty parameters message, set through the wire
      // form (field `kind`, length-delimited, length 0).
      if (!IsKnownLayerKind(kind)) Fatal("SetKind: no such kind");
      std::string wire;
      // Writes the tag as a varint, seven bits at a time from the low end, with the high bit set
      // on each byte but the last. A kind numbered 20 gives (20 << 3) | 2 = 162, written as 0xA2
      // 0x01; with the zero length after it the whole message is three bytes.
      for (uint32_t tag = (static_cast<uint32_t>(kind) << 3) | 2; tag != 0;
           tag >>= 7) {
        wire.push_back(
            static_cast<char>((tag & 0x7f) | (tag > 0x7f ? 0x80 : 0)));
      }
      wire.push_back('\0');
      // Merging keeps the fields already in `layer`, such as the name that MakeLayer sets before
      // it calls SetKind; parsing would clear them.
      if (!layer->MergeFromString(wire)) Fatal("SetKind: wire form refused");
    }
  }
}

// Inputs keep the order given, which matters to kinds that tell their inputs apart by position.
// The output type is written even for the default data type, so the field is present in each layer
// made here. The number is cast without a check and has to be one that DataType defines.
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
  // Clearing first lets a region be filled again without ending up with eight ranges.
  region->clear_ranges();
  for (int extent : {batch, y, x, z}) {
    model::IndexRangeProto* range = region->add_ranges();
    range->set_multiplier(1);
    model::IndexSegmentProto* segment = range->add_segments();
    segment->set_first(0);
    // The last index is inclusive, so an extent of 49 gives [0 : 48]. Extents must be at least 1,
    // as 0 would put the last index before the first.
    segment->set_last(extent - 1);
  }
}

// An INPUT layer of batch 1 and the given y, x and z.
inline model::LayerProto MakeInputLayer(const std::string& name, int y = 1,
                                        int x = 1, int z = 1,
                                        int data_type = 0) {
  model::LayerProto layer = MakeLayer(name, layer_kind::kInput, {}, data_type);
  FillRegion(layer.mutable_input()->mutable_shape(), 1, y, x, z);
  // The padded shape equals the shape, meaning an input without padding.
  FillRegion(layer.mutable_input()->mutable_padded_shape(), 1, y, x, z);
  return layer;
}

// Appends an entry instead of replacing one, so repeated calls on the same type build a list, as
// the per-channel weight scales below do. The default of 256 is the number of values 8 bits can
// hold.
inline void AddQuantization(model::TensorTypeProto* type, double scale,
                            int zero_point, int64_t values = 256) {
  model::QuantizationProto* entry = type->add_quantization();
  entry->set_scale(scale);
  entry->set_zero_point(zero_point);
  entry->set_num_fxp_values(values);
}

// Two 8-bit 1 x 1 x 16 INPUT layers "a" and "b" and a VECTOR layer `name`
// of them doing `op`, each with a quantization of its own.
inline std::vector<model::LayerProto> TwoInputVectorLayers(
    const std::string& name, model::VectorLayerParameters::VectorOperation op) {
  std::vector<model::LayerProto> layers;
  // The inputs go into the list before the layer that reads them, so the result can be added to a
  // model in order.
  for (const char* input_name : {"a", "b"}) {
    model::LayerProto input = MakeInputLayer(input_name, 1, 1, 16, 0);
    AddQuantization(input.mutable_output_type(), 0.5, 3);
    layers.push_back(input);
  }
  model::LayerProto vector =
      MakeLayer(name, layer_kind::kVector, {"a", "b"}, 0);
  vector.mutable_vector()->set_op(op);
  // Scale and zero point differ from those of the inputs (0.25 and 7 against 0.5 and 3), so a test
  // can tell which tensor a quantization came from.
  AddQuantization(vector.mutable_output_type(), 0.25, 7);
  layers.push_back(vector);
  return layers;
}

// A 1x1 convolution of "a" named "conv", with 32-bit output and one
// weight scale a channel.
inline model::LayerProto MakeWideConvolutionLayer(
    const std::vector<double>& scales) {
  model::LayerProto layer;
  layer.set_name("conv");
  layer.add_input_layers("a");
  layer.set_kernel_y_dim(1);
  layer.set_kernel_x_dim(1);
  layer.set_y_stride(1);
  layer.set_x_stride(1);
  // The channel count comes from the scales, which keeps one weight quantization per channel:
  // three scales give three output channels and three entries, each with zero point 0.
  layer.mutable_convolution()->set_z_out_dim(static_cast<int>(scales.size()));
  layer.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  for (double scale : scales) {
    AddQuantization(layer.mutable_parameter_type(), scale, 0);
  }
  // Only the data type is set on the output; it gets no quantization entry.
  layer.mutable_output_type()->set_data_type(model::DataType(2));
  return layer;
}

// Control flow: a jump into `target`, a branch into `taken` (whose
// arguments are the `taken_inputs` inputs after the condition) or
// `not_taken`, a block entrance with named arguments.
inline model::LayerProto MakeJumpLayer(const std::string& name,
                                       const std::vector<std::string>& inputs,
                                       const std::string& target) {
  model::LayerProto layer = MakeLayer(name, layer_kind::kJumpOp, inputs);
  // The target is stored as a name, so the block may be built after the jump.
  layer.mutable_jump_op()->set_target_branch(target);
  return layer;
}

inline model::LayerProto MakeBranchLayer(const std::string& name,
                                         const std::vector<std::string>& inputs,
                                         const std::string& taken,
                                         const std::string& not_taken,
                                         int taken_inputs = 0) {
  // The first input is the condition. With inputs {"c", "x", "y"} and taken_inputs 1, "x" is the
  // argument of the taken block. The count is not compared with the number of inputs.
  model::LayerProto layer = MakeLayer(name, layer_kind::kBranchOp, inputs);
  model::BranchOpLayerParameters* branch = layer.mutable_branch_op();
  branch->set_taken_branch(taken);
  branch->set_non_taken_branch(not_taken);
  branch->set_num_taken_branch_inputs(taken_inputs);
  return layer;
}

inline model::LayerProto MakeEntranceLayer(
    const std::string& name, const std::vector<std::string>& inputs,
    const std::vector<std::string>& arguments = {}) {
  // Layers in the block can use an argument's name as an input. LayerNet::Link looks for a layer
  // of that name first and falls back to the entrance, so an argument should not share its name
  // with a layer.
  model::LayerProto layer = MakeLayer(name, layer_kind::kBlockEntrance, inputs);
  for (const std::string& argument : arguments) {
    layer.mutable_block_entrance()->add_arguments(argument);
  }
  return layer;
}

// A SCALAR_OP of `operation` with an immediate.
inline model::LayerProto MakeScalarOpLayer(
    const std::string& name, const std::vector<std::string>& inputs,
    model::ScalarOpLayerParameters::ScalarOperation operation, int immediate) {
  model::LayerProto layer = MakeLayer(name, layer_kind::kScalarOp, inputs);
  // Replaces the IDENTITY operation that SetKind put in.
  layer.mutable_scalar_op()->set_op(operation);
  layer.mutable_scalar_op()->set_immediate(immediate);
  return layer;
}

// Adds a loop edge to `layer`'s loop information (naming the layer there):
// `target` reached from `source` (none when empty) in `direction`, for
// `iterations`.
inline void AddLoopEdge(model::LayerProto& layer, const std::string& target,
                        const std::string& source, int direction,
                        int iterations) {
  // Repeated calls add edges to the same loop information, and the name is simply written again.
  // The layer must already have its name, since it is copied from there.
  model::LoopInfoProto* info = layer.mutable_loop_info();
  info->set_layer_name(layer.name());
  model::LoopEdgeProto* edge = info->add_edges();
  edge->set_target_layer(target);
  // Left unset when empty, so a reader can tell an edge without a source from one whose source is
  // named.
  if (!source.empty()) edge->set_source_layer(source);
  edge->set_direction(model::LoopEdgeDirection(direction));
  edge->set_iterations(iterations);
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_LAYER_PROTOS_H_
