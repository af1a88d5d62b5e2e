/*
 * Cuts one layer's per-output-channel data into ranges and joins the data of several layers, with
 * two lookup functions at the base that turn a missing store entry into a fatal error. Channel
 * counts come from each layer's output region and first input shape, not from the stored data, so
 * those must be set before a call. The three joining functions are independent of each other and
 * follow the order of the list they get. A caller must pass all three the same order, or rows,
 * values and quantization entries stop lining up.
 */
#include "model/build/per_channel_parameters.h"

#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int64_t OutputChannels(const Layer& layer) {
  return RangeSize(layer.output_region().z);
}

int64_t InputChannels(const Layer& layer) {
  return RangeSize(layer.InputShape(0).z);
}

// Types 1, 3 and 4 share the size 2. Type 2 is refused together with unknown values, so a merge
// stops before it allocates anything.
int WeightElementSize(int data_type) {
  switch (data_type) {
    case 0:
      return 1;
    case 1:
    case 3:
    case 4:
      return 2;
    default:
      Fatal("weights of this data type cannot be merged");
  }
}

}  // namespace

const std::vector<int32_t>& LayerInt32Values(const Layer& layer) {
  const std::vector<int32_t>* values =
      CheckNotNull(layer.parameter_store().get(), "parameter_store")
          ->FindValueList(layer.int_values_key());
  if (values == nullptr) Fatal("layer without its value list");
  return *values;
}

const TypedArray& LayerParameterArray(const Layer& layer) {
  if (layer.kind() == k::kSfc) Fatal("SFC layers keep a bitmap");
  const TypedArray* array =
      CheckNotNull(layer.parameter_store().get(), "parameter_store")
          ->FindArray(layer.parameter_key());
  if (array == nullptr) Fatal("layer without a stored array");
  return *array;
}

std::vector<int32_t> SliceLayerValueList(const Layer& layer, int32_t start,
                                         int32_t count) {
  const std::vector<int32_t>& values = LayerInt32Values(layer);
  // The sign tests come first because a negative start would wrap to a huge size_t. The sum is
  // then formed in size_t, so it cannot overflow int32_t. With two values, start 1 and count 1
  // pass (2 > 2 is false), and start 2 with count 0 gives an empty slice.
  if (start < 0 || count < 0 ||
      static_cast<size_t>(start) + count > values.size()) {
    Fatal("value list slice out of range");
  }
  return {values.begin() + start, values.begin() + start + count};
}

void CopyZShardParameters(const Layer& layer, int32_t start, int32_t end,
                          model::LayerProto* target) {
  const model::TensorTypeProto& type = layer.layer_proto().parameter_type();
  // One entry must exist for each output channel, so a layer with a single shared entry is refused
  // unless it has exactly one channel.
  if (type.quantization_size() != OutputChannels(layer)) {
    Fatal("parameter entries do not match the output channels");
  }
  model::TensorTypeProto* target_type = target->mutable_parameter_type();
  // The target is cleared before the source is read, so it must not be the message of the layer
  // itself. An empty range leaves it without entries.
  target_type->clear_quantization();
  for (int32_t i = start; i < end; ++i) {
    *target_type->add_quantization() = type.quantization(i);
  }
}

std::vector<int32_t> ConcatLayerValueLists(
    const std::vector<const Layer*>& layers) {
  std::vector<int32_t> joined;
  for (const Layer* layer : layers) {
    const std::vector<int32_t>& values = LayerInt32Values(*layer);
    joined.insert(joined.end(), values.begin(), values.end());
  }
  return joined;
}

void ConcatParameterQuantization(const std::vector<const Layer*>& layers,
                                 model::LayerProto* target) {
  model::TensorTypeProto* target_type = target->mutable_parameter_type();
  target_type->clear_quantization();
  for (const Layer* layer : layers) {
    const model::TensorTypeProto& type = layer->layer_proto().parameter_type();
    const int64_t channels = OutputChannels(*layer);
    // Surplus entries are tolerated here, unlike in CopyZShardParameters: only the first
    // `channels` of them are copied, which keeps one entry per merged row.
    if (type.quantization_size() < channels) {
      Fatal("fewer parameter entries than output channels");
    }
    for (int64_t i = 0; i < channels; ++i) {
      *target_type->add_quantization() = type.quantization(static_cast<int>(i));
    }
  }
}

TypedArray MergeZShardWeights(const std::vector<const Layer*>& layers) {
  if (layers.empty()) Fatal("no layers to merge");
  const Layer& first = *layers.front();
  const int data_type = first.layer_proto().parameter_type().data_type();
  // Settles kind and declared type for the whole list first, since the element size and the
  // result's type are then taken from the first layer alone.
  for (const Layer* layer : layers) {
    if (!LayerKindHasParameterArray(layer->kind())) {
      Fatal("merged layer keeps no parameter array");
    }
    if (layer->layer_proto().parameter_type().data_type() != data_type) {
      Fatal("merged layers differ in parameter data type");
    }
  }
  const int element_size = WeightElementSize(data_type);
  const int32_t input_channels = static_cast<int32_t>(InputChannels(first));
  const int32_t kernel_y = first.layer_proto().kernel_y_dim();
  const int32_t kernel_x = first.layer_proto().kernel_x_dim();
  int64_t total = 0;
  for (const Layer* layer : layers) {
    if (InputChannels(*layer) != input_channels ||
        layer->layer_proto().kernel_y_dim() != kernel_y ||
        layer->layer_proto().kernel_x_dim() != kernel_x) {
      Fatal("merged layers differ in input channels or kernel");
    }
    total += OutputChannels(*layer);
  }
  // Elements that no row writes (the input channels after the first of
  // depthwise rows) stay zero.
  TypedArray result(data_type, {static_cast<int32_t>(total), kernel_y, kernel_x,
                                input_channels});
  // The copy below moves raw element bits, which only works when source and result elements have
  // the same width.
  if (result.element_size() != element_size) Fatal("unexpected element size");

  int64_t offset = 0;
  for (const Layer* layer : layers) {
    const TypedArray& weights = LayerParameterArray(*layer);
    if (weights.element_size() != element_size) {
      Fatal("stored weights of an unexpected element size");
    }
    const int64_t channels = OutputChannels(*layer);
    // A depthwise row has its weights in input channel 0 only, though the result keeps the full
    // input depth.
    const int32_t copied_inputs =
        layer->kind() == k::kDepthwiseConvolution ? 1 : input_channels;
    const std::vector<int32_t>& dims = weights.dims();
    if (dims.size() != 4) Fatal("stored weights without four dimensions");
    for (int64_t i = 0; i < channels; ++i) {
      for (int32_t j = 0; j < kernel_y; ++j) {
        for (int32_t x = 0; x < kernel_x; ++x) {
          for (int32_t l = 0; l < copied_inputs; ++l) {
            // The loops run over the layer's shape, not the array's, so a stored array smaller
            // than the shape is caught here before it is read.
            if (i >= dims[0] || j >= dims[1] || x >= dims[2] || l >= dims[3]) {
              Fatal("weight index out of range");
            }
            // Both indices are row-major, but the source uses the stored dimensions and the target
            // the merged ones. For shards of 3 and 5 rows, a 1 x 1 kernel and 8 inputs, row 4,
            // channel 3 of the second shard is read at 4 * 8 + 3 = 35 and written at (3 + 4) * 8 +
            // 3 = 59.
            const int64_t from =
                ((i * dims[1] + j) * dims[2] + x) * dims[3] + l;
            const int64_t to = (((offset + i) * kernel_y + j) * kernel_x + x) *
                                   input_channels +
                               l;
            result.SetBits(to, weights.GetBits(from));
          }
        }
      }
    }
    offset += channels;
  }
  return result;
}

}  // namespace korvex
