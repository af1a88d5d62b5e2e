#include "model/layers/concatenation_and_constant_layers.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

void CheckKind(const Layer& layer, LayerType kind) {
  if (layer.kind() != kind) {
    Fatal(absl::StrFormat("\"%s\" is not a %s layer", layer.name(),
                          LayerTypeToString(kind)));
  }
}

}  // namespace

BatchToSpaceLayer::BatchToSpaceLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kBatchToSpace, 1);
  const model::BlockShapeProto& block =
      layer_proto().batch_to_space().block_size();
  if (uint64_t{block.y_dim()} * block.x_dim() < 2) {
    Fatal(absl::StrFormat("BATCH_TO_SPACE layer \"%s\" has a block of one",
                          name()));
  }
}

BroadcastLayer::BroadcastLayer(const model::LayerProto& layer,
                               std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKind(*this, k::kBroadcast);
}

void BroadcastLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  const model::Region& input = InputShape(0);
  if (BroadcastEntry(*this, 2) && RangeSize(input.y) != 1) {
    Fatal(absl::StrFormat("BROADCAST layer \"%s\" repeats y of size %d", name(),
                          RangeSize(input.y)));
  }
  if (BroadcastEntry(*this, 3) && RangeSize(input.x) != 1) {
    Fatal(absl::StrFormat("BROADCAST layer \"%s\" repeats x of size %d", name(),
                          RangeSize(input.x)));
  }
}

bool BroadcastEntry(const Layer& layer, int32_t code) {
  const auto& dimensions = layer.layer_proto().broadcast().dimensions();
  return layer.kind() == k::kBroadcast &&
         std::find(dimensions.begin(), dimensions.end(), code) !=
             dimensions.end();
}

ClassifierLayer::ClassifierLayer(const model::LayerProto& layer,
                                 std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.classifier()) {
  CheckKindAndInputCount(*this, k::kClassifier, 1);
}

std::string ClassifierLayer::ParametersToString() const {
  return absl::StrFormat(
      "op: %s, output_type: %s, beta: %f, %s",
      model::EnumName(parameters_.op(), model::ClassifierOperation_IsValid),
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      parameters_.beta(), ShapesToString());
}

const Layer& ClassifierLayer::DataSource() const {
  if (inputs().empty()) Fatal("CLASSIFIER without an input");
  const Layer* source = inputs()[0];
  if (source->kind() == k::kReshape && !source->inputs().empty()) {
    const model::Region& in = source->InputShape(0);
    const model::Region& out = source->output_region();
    if (RangeSize(in.z) == RangeSize(out.z) &&
        RangeSize(in.y) == RangeSize(out.y) &&
        RangeSize(in.x) == RangeSize(out.x)) {
      source = source->inputs()[0];
    }
  }
  if ((source->kind() == k::kIdentity ||
       source->kind() == k::kInternalPadding) &&
      !source->inputs().empty()) {
    source = source->inputs()[0];
  }
  if (source->kind() == k::kPooling && source->layer_proto().pooling().mode() ==
                                           model::PoolingLayerParameters::MAX) {
    Fatal("CLASSIFIER over a max pooling");
  }
  return *source;
}

void ClassifierLayer::Prepare() {
  set_output_quantization(OutputQuantization(layer_proto()));
  int32_t source_type;
  if (IsSourceKind()) {
    source_type = layer_proto().output_type().data_type();
  } else {
    if (inputs().empty()) Fatal("CLASSIFIER without an input");
    source_type = inputs()[0]->layer_proto().output_type().data_type();
  }
  if (source_type < 0 || source_type >= 6) Fatal("Data type out of range");
  if (source_type >= 3) {
    classifier_inputs_.push_back(QuantizationParams{0, 1.0f, 0});
    return;
  }
  if (source_type == 2) {
    if (parameters_.op() != model::SOFTMAX) {
      Fatal("CLASSIFIER over 32-bit values must be a softmax");
    }
    const Layer& source = DataSource();
    if (source.input_quantization().empty()) Fatal("source without records");
    const float h = source.input_quantization()[0].scale;
    if (h == 0) Fatal("source input scale of 0");
    const std::vector<QuantizationParams>& parameters =
        source.parameter_quantization();
    if (parameters.empty()) Fatal("source without parameter records");
    const auto scale_of = [&parameters](int64_t i) {
      return parameters[parameters.size() == 1 ? 0 : static_cast<size_t>(i)]
          .scale;
    };
    const int64_t channels = RangeSize(InputShape(0).z);
    if (parameters.size() != 1 &&
        static_cast<int64_t>(parameters.size()) < channels) {
      Fatal("fewer parameter records than channels");
    }
    const float t = parameters[0].scale;
    bool all_equal = true;
    for (int64_t i = 1; i < channels; ++i) {
      if (!(scale_of(i) == t)) all_equal = false;
    }
    if (all_equal) {
      classifier_inputs_.push_back(QuantizationParams{0, h * t, 0});
    } else {
      for (int64_t j = 0; j < channels; ++j) {
        classifier_inputs_.push_back(QuantizationParams{0, scale_of(j) * h, 0});
      }
    }
    return;
  }
  if (inputs().empty()) Fatal("CLASSIFIER without an input");
  classifier_inputs_.push_back(OutputQuantization(inputs()[0]->layer_proto()));
}

ConcatenationLayer::ConcatenationLayer(const model::LayerProto& layer,
                                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKind(*this, k::kConcatenation);
}

void ConcatenationLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  const int32_t mode = layer_proto().concatenation().mode();
  if (mode == model::ConcatenationLayerParameters::BATCH) return;
  offsets_.clear();
  int64_t offset = 0;
  for (const Layer* input : inputs()) {
    offsets_.push_back(static_cast<int32_t>(offset));
    const model::Region& region = input->output_region();
    switch (mode) {
      case model::ConcatenationLayerParameters::Z:
        offset += RangeSize(region.z);
        break;
      case model::ConcatenationLayerParameters::X:
        offset += RangeSize(region.x);
        break;
      case model::ConcatenationLayerParameters::Y:
        offset += RangeSize(region.y);
        break;
      default:
        Fatal(absl::StrFormat("CONCATENATION layer \"%s\" has mode %d", name(),
                              mode));
    }
  }
}

std::string ConcatenationLayer::ParametersToString() const {
  return absl::StrFormat(
      "mode: %s, %s",
      model::EnumName(
          layer_proto().concatenation().mode(),
          model::ConcatenationLayerParameters_ConcatenationMode_IsValid),
      ShapesToString());
}

ConstantLayer::ConstantLayer(const model::LayerProto& layer,
                             std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kConstant, 0);
  UpdateSourceRegion();
}

void ConstantLayer::UpdateSourceRegion() {
  const model::ConstantLayerParameters& p = layer_proto().constant();
  source_ = model::DenseRegion(p.batch_dim(), p.y_dim(), p.x_dim(), p.z_dim());
}

void ConstantLayer::UpdateOutputShape() {
  UpdateSourceRegion();
  Layer::UpdateOutputShape();
}

std::string ConstantLayer::ParametersToString() const {
  return absl::StrFormat(
      "output_byte_width: %d, %s",
      TypedArrayElementSize(layer_proto().output_type().data_type()),
      ShapesToString());
}

}  // namespace korvex
