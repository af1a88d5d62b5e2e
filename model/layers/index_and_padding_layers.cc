#include "model/layers/index_and_padding_layers.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t TypeOfInput(const Layer& layer, size_t index) {
  if (layer.inputs().size() <= index) Fatal("missing input");
  return layer.inputs()[index]->layer_proto().output_type().data_type();
}

}  // namespace

std::string QuantizationToString(const QuantizationParams& a,
                                 const QuantizationParams& b) {
  return absl::StrCat(QuantizationRecordText(a), " vs. ",
                      QuantizationRecordText(b));
}

std::string FormatWithTwoNumbers(float a, double b) {
  return absl::StrCat(a, " vs. ", b);
}

IndexUnpoolLayer::IndexUnpoolLayer(const model::LayerProto& layer,
                                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.index_unpool()) {
  CheckKindAndInputCount(*this, k::kIndexUnpool, 2);
  if (layer_proto().actv_function() != model::NONE) {
    Fatal(absl::StrFormat("INDEX_UNPOOL \"%s\" cannot apply an activation",
                          name()));
  }
}

void IndexUnpoolLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  if (InputShape(0) != InputShape(1)) {
    Fatal(absl::StrFormat("INDEX_UNPOOL \"%s\": values and indices differ",
                          name()));
  }
}

std::string IndexUnpoolLayer::ParametersToString() const {
  return absl::StrFormat(
      "data_type: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
}

void IndexUnpoolLayer::Prepare() {
  if (TypeOfInput(*this, 0) != layer_proto().output_type().data_type()) {
    Fatal("INDEX_UNPOOL values and output differ in type");
  }
  if (input_quantization().empty()) Fatal("INDEX_UNPOOL without records");
  const QuantizationParams& values = input_quantization()[0];
  const QuantizationParams& out = output_quantization();
  if (!(values.zero_point == out.zero_point && values.scale == out.scale &&
        values.num_fxp_values == out.num_fxp_values)) {
    Fatal(::korvex::QuantizationToString(values, out));
  }
  const int32_t index_type = TypeOfInput(*this, 1);
  if (index_type < 0 || index_type > 2) Fatal("INDEX_UNPOOL float indices");
  if (input_quantization().size() < 2) Fatal("INDEX_UNPOOL without indices");
  const QuantizationParams& indices = input_quantization()[1];
  if (indices.zero_point != 0) Fatal("INDEX_UNPOOL indices with zero point");
  const bool unit =
      indices.scale == 1.0f || (index_type == 2 && indices.scale == 0.0f);
  if (!unit) Fatal(FormatWithTwoNumbers(indices.scale, 1.0));
}

IndexedSliceLayer::IndexedSliceLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kIndexedSlice, 1);
}

std::string IndexedSliceLayer::ParametersToString() const {
  const model::Region& in = InputShape(0);
  const model::Region& out = output_region();
  return absl::StrFormat(
      "mode: %s, batch_in_dim: %d, batch_out_dim: %d, y_in_dim: %d, "
      "y_out_dim: %d, x_in_dim: %d, x_out_dim: %d, z_in_dim: %d, "
      "z_out_dim: %d",
      model::EnumName(layer_proto().indexed_slice().mode(),
                      model::DimensionMode_IsValid),
      RangeSize(in.batch), RangeSize(out.batch), RangeSize(in.y),
      RangeSize(out.y), RangeSize(in.x), RangeSize(out.x), RangeSize(in.z),
      RangeSize(out.z));
}

InterleaveLayer::InterleaveLayer(const model::LayerProto& layer,
                                 std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  if (kind() != k::kInterleave) Fatal("not an INTERLEAVE layer");
  if (layer_proto().input_layers_size() < 1) {
    Fatal(absl::StrFormat("INTERLEAVE \"%s\" has no input", name()));
  }
}

InternalPaddingLayer::InternalPaddingLayer(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kInternalPadding, 1);
}

std::string InternalPaddingLayer::ParametersToString() const {
  const model::InternalPaddingLayerParameters& p =
      layer_proto().internal_padding();
  return absl::StrFormat(
      "input%s -> output%s, %d",
      model::RegionToString(model::RegionFromProto(p.input_region())),
      model::RegionToString(model::RegionFromProto(p.output_region())),
      static_cast<int>(p.padding_type()));
}

}  // namespace korvex
