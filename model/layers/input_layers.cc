#include "model/layers/input_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

model::Region Trimmed(const Layer& layer, const model::Region& source,
                      const model::Region& output) {
  const int64_t source_count = model::RegionSize(source);
  const int64_t output_count = model::RegionSize(output);
  if (output_count < source_count) {
    Fatal(absl::StrFormat("INPUT \"%s\": output region smaller than source",
                          layer.name()));
  }
  const int64_t depth = RangeSize(output.z);
  if (depth == 0) Fatal("INPUT output region without depth");
  const int64_t positions = output_count / depth;
  const int64_t extra = output_count - source_count;
  if (positions == 0 || extra % positions != 0) {
    Fatal(absl::StrFormat("INPUT \"%s\": %d extra elements over %d positions",
                          layer.name(), extra, positions));
  }
  model::Region trimmed = output;
  trimmed.z = model::IndexRange();
  model::RangeAppend(&trimmed.z, false, depth - extra / positions);
  if (model::RegionSize(trimmed) != source_count) Fatal("INPUT trim mismatch");
  return trimmed;
}

}  // namespace

InputLayer::InputLayer(const model::LayerProto& layer,
                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kInput, 0);
  source_ = model::RegionFromProto(layer_proto().input().shape());
  trimmed_ =
      Trimmed(*this, source_,
              model::RegionFromProto(layer_proto().input().padded_shape()));
}

std::string InputLayer::ParametersToString() const {
  return OutputByteWidthText(*this);
}

InputShardLayer::InputShardLayer(const model::LayerProto& layer,
                                 std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kInputShard, 0);
  shard_ = model::DenseRegion(
      parameters().batch_in_dim(), parameters().sharded_y_in_dim(),
      parameters().sharded_x_in_dim(), parameters().z_in_dim());
}

void InputShardLayer::UpdateOutputShape() {
  shard_ = model::DenseRegion(
      parameters().batch_in_dim(), parameters().sharded_y_in_dim(),
      parameters().sharded_x_in_dim(), parameters().z_in_dim());
  Layer::UpdateOutputShape();
  if (parameters().sharded_y_in_begin() + RangeSize(shard_.y) >
          parameters().y_in_dim() ||
      parameters().sharded_x_in_begin() + RangeSize(shard_.x) >
          parameters().x_in_dim()) {
    Fatal(
        absl::StrFormat("INPUT_SHARD \"%s\" reaches beyond its input", name()));
  }
}

const std::string& InputShardLayer::InputTensorName() const {
  return parameters().input_layer_name();
}

int32_t InputShardLayer::InputHeight() const { return parameters().y_in_dim(); }

int32_t InputShardLayer::InputWidth() const { return parameters().x_in_dim(); }

model::DenseRegion InputShardLayer::OutputTensorShape() const {
  return model::DenseRegion(parameters().batch_in_dim(),
                            parameters().y_in_dim(), parameters().x_in_dim(),
                            parameters().z_in_dim());
}

std::string InputShardLayer::ParametersToString() const {
  return absl::StrFormat("%s, y_shard_start: %d, x_shard_start: %d",
                         ShapesToString(), parameters().sharded_y_in_begin(),
                         parameters().sharded_x_in_begin());
}

int64_t InputShardLayer::ShardByteOffset() const {
  return int64_t{parameters().sharded_y_in_begin()} * InputWidth() *
         RangeSize(InputShape(0).z) *
         DataTypeByteWidth(layer_proto().output_type().data_type());
}

InterDieInputLayer::InterDieInputLayer(const model::LayerProto& layer,
                                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      virtual_traffic_id_(layer.inter_die_input().virtual_traffic_id()) {
  CheckKindAndInputCount(*this, k::kInterDieInput, 0);
  UpdateReceivedRegion();
}

void InterDieInputLayer::UpdateReceivedRegion() {
  const model::InterDieInputLayerParameters& p =
      layer_proto().inter_die_input();
  received_ = model::DenseRegion(p.batch_out_dim(), p.y_out_dim(),
                                 p.x_out_dim(), p.z_out_dim());
}

void InterDieInputLayer::UpdateOutputShape() {
  UpdateReceivedRegion();
  Layer::UpdateOutputShape();
}

InterDieOutputLayer::InterDieOutputLayer(const model::LayerProto& layer,
                                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      virtual_traffic_id_(layer.inter_die_output().virtual_traffic_id()) {
  CheckKindAndInputCount(*this, k::kInterDieOutput, 1);
}

}  // namespace korvex
