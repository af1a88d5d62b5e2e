/*
 * Implements the two sink layers that hand their input over as a model output. Both let the base
 * class infer the shape and then refuse consumers. A shard also describes the whole output it
 * belongs to, combining its source shape, the full height y_out_dim and, when present, a stored
 * four-range region.
 */
#include "model/layers/output_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

// Called from UpdateOutputShape, not from the constructors, because consumers are linked after
// construction; the check sees just those linked by then.
void CheckIsSink(const Layer& layer) {
  if (!layer.outputs().empty()) {
    Fatal(absl::StrFormat("output layer \"%s\" has a consumer", layer.name()));
  }
}

// For extents computed here instead of copied from a region.
model::IndexRange DenseRange(int64_t size) {
  model::IndexRange range;
  model::RangeAppend(&range, false, size);
  return range;
}

}  // namespace

OutputLayer::OutputLayer(const model::LayerProto& layer,
                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kOutput, 1);
}

void OutputLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  CheckIsSink(*this);
}

OutputShardLayer::OutputShardLayer(const model::LayerProto& layer,
                                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kOutputShard, 1);
}

void OutputShardLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  CheckIsSink(*this);
}

std::string OutputShardLayer::ParametersToString() const {
  return absl::StrFormat(
      "output_byte_width: %d, y_shard_start: %d, %s",
      DataTypeByteWidth(layer_proto().output_type().data_type()),
      parameters().sharded_y_out_begin(), ShapesToString());
}

const std::string& OutputShardLayer::OutputTensorName() const {
  return parameters().output_layer_name();
}

int32_t OutputShardLayer::OutputTensorHeight() const {
  return parameters().y_out_dim();
}

model::DenseRegion OutputShardLayer::OutputTensorShape() const {
  const model::Region& source = SourceShape();
  model::Region whole = source;
  whole.y = DenseRange(parameters().y_out_dim());
  // Without four stored ranges, the source shape stretched to the full height is the answer.
  if (parameters().output_region().ranges_size() != 4) {
    return model::DenseRegion::CopyOf(whole);
  }
  const model::Region stored =
      model::RegionFromProto(parameters().output_region());
  model::Region result = source;
  result.batch = stored.batch;
  result.y = stored.y;
  result.x = stored.x;
  // Equal sizes keep the stored z range as it is. Otherwise z is recomputed: a 1 x 4 x 5 x 16
  // source of height 8 has 640 elements, and a stored 1 x 8 x 10 leaves z = 640 / 80 = 8.
  if (model::RegionSize(stored) == model::RegionSize(whole)) {
    result.z = stored.z;
  } else {
    const int64_t plane =
        RangeSize(stored.batch) * RangeSize(stored.y) * RangeSize(stored.x);
    const int64_t elements = model::RegionSize(whole);
    // The zero test must come first, since it shields the remainder from a division by zero.
    if (plane == 0 || elements % plane != 0) {
      Fatal(absl::StrFormat(
          "OUTPUT_SHARD layer \"%s\": %d elements do not fill rows of %d",
          name(), elements, plane));
    }
    result.z = DenseRange(elements / plane);
  }
  return model::DenseRegion::CopyOf(result);
}

// Unlike OutputTensorShape, this returns a stored region unchanged, with any z padding still in
// it.
model::Region OutputShardLayer::WholeOutputRegion() const {
  if (parameters().output_region().ranges_size() == 4) {
    return model::RegionFromProto(parameters().output_region());
  }
  model::Region whole = output_region();
  whole.y = DenseRange(parameters().y_out_dim());
  return whole;
}

}  // namespace korvex
