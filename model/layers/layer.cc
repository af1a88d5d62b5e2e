#include "model/layers/layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/builders/activation.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/generic_output_stage.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/output_shape.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::Region;

int CheckedDataType(int data_type) {
  if (data_type < 0 || data_type >= 6) Fatal("data type out of range");
  return data_type;
}

bool IsFloatType(int data_type) { return data_type >= 3 && data_type <= 5; }

QuantizationParams RecordOf(const model::QuantizationProto& entry) {
  QuantizationParams q;
  q.zero_point = static_cast<uint16_t>(entry.zero_point() & 0xFFFF);
  q.scale = static_cast<float>(entry.scale());
  q.num_fxp_values = entry.num_fxp_values();
  return q;
}

std::string RecordText(const QuantizationParams& q) {
  return absl::StrFormat("scale: %.15f, zero point: %d, num_fxp_values: %d",
                         q.scale, q.zero_point, q.num_fxp_values);
}

// "[per channel scale]" when some record differs from the one before it.
std::string PerChannelMarker(const std::vector<QuantizationParams>& records) {
  for (size_t i = 1; i < records.size(); ++i) {
    if (!(records[i] == records[i - 1])) return "[per channel scale]";
  }
  return "";
}

}  // namespace

bool SourceTypeIn3To5(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  int data_type;
  if (layer.IsSourceKind()) {
    data_type = proto.output_type().data_type();
  } else if (LayerKindHasParameterArray(layer.kind()) &&
             CheckedDataType(proto.parameter_type().data_type()) > 2) {
    return true;
  } else if (!layer.inputs().empty()) {
    data_type = layer.inputs()[0]->layer_proto().output_type().data_type();
  } else {
    data_type = proto.output_type().data_type();
  }
  return IsFloatType(CheckedDataType(data_type));
}

QuantizationParams OutputQuantization(const model::LayerProto& layer) {
  return QuantizationOfType(layer.output_type());
}

QuantizationParams QuantizationOfType(const model::TensorTypeProto& type) {
  const int data_type = CheckedDataType(type.data_type());
  if (IsFloatType(data_type) && type.quantization_size() != 0) {
    Fatal("floating output type with quantization entries");
  }
  if (type.quantization_size() > 1) Fatal("more than one output entry");
  if (type.quantization_size() == 1) return RecordOf(type.quantization(0));
  if (IsFloatType(data_type)) return QuantizationParams{0, 1.0f, 0};
  if (data_type == 2) return QuantizationParams{0, 1.0f, int64_t{1} << 32};
  return model::ComputeScalingFactorsForIndex(data_type, 0.0, 1.0);
}

model::ValueRange RealRangeOfType(const model::TensorTypeProto& type) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  model::ValueRange range{-kInfinity, kInfinity};
  if (type.quantization_size() == 0) return range;
  const QuantizationParams q = QuantizationOfType(type);
  if (q.num_fxp_values <= 0) return range;
  range.min = static_cast<float>(-int64_t{q.zero_point}) * q.scale;
  range.max = static_cast<float>(q.num_fxp_values - 1 - q.zero_point) * q.scale;
  return range;
}

std::string QuantizationRecordText(const QuantizationParams& q) {
  return absl::StrFormat("[zp=%dscale=%gfxp_pts=%d]", q.zero_point, q.scale,
                         q.num_fxp_values);
}

namespace {

thread_local int borrowing_scopes = 0;

}  // namespace

BorrowedLayerProtos::BorrowedLayerProtos() { ++borrowing_scopes; }

BorrowedLayerProtos::~BorrowedLayerProtos() { --borrowing_scopes; }

bool BorrowedLayerProtos::active() { return borrowing_scopes > 0; }

Layer::Layer(const model::LayerProto& layer,
             std::shared_ptr<ParameterStore> store)
    : layer_proto_(&layer),
      owned_proto_(BorrowedLayerProtos::active()
                       ? nullptr
                       : std::make_unique<model::LayerProto>(layer)),
      parameter_store_(std::move(store)),
      parameter_owner_(this),
      output_region_(model::DenseRegion(1, 0, 0, 0)) {
  if (owned_proto_ != nullptr) layer_proto_ = owned_proto_.get();
  const LayerType layer_kind = kind();
  if (layer_kind != k::kUnset && LayerKindIsConvLikeOrVector(layer_kind) &&
      layer_proto_->has_actv_function()) {
    Fatal(absl::StrFormat("\"%s\" keeps its activation in its parameters",
                          name()));
  }
  CheckNotNull(parameter_store_.get(), "store");
  parameter_key_ = parameter_store_->NewKey(name());
  SetParameterKey(parameter_store_->NewKey(name()));
}

model::LayerProto& Layer::mutable_layer_proto() {
  if (owned_proto_ == nullptr) {
    owned_proto_ = std::make_unique<model::LayerProto>(*layer_proto_);
    layer_proto_ = owned_proto_.get();
  }
  return *owned_proto_;
}

void Layer::UpdateOutputShape() {
  output_region_ = InferLayerOutputShape(*layer_proto_, InputShapes());
  OnOutputShapeUpdated();
}

void Layer::UpdateOutputShapeAndPadding() {
  Layer::UpdateOutputShape();
  const absl::Status padding = UpdatePadding();
  if (!padding.ok()) Fatal(std::string(padding.message()));
}

bool Layer::HasSplineActivation() const {
  return LayerProtoHasSplineActivation(*layer_proto_);
}

std::pair<float, float> Layer::OutputRange() const {
  const LayerType layer_kind = kind();
  if (layer_kind == k::kScatterNd) Fatal("SCATTER_ND answers for itself");
  const model::FlexibleActivationFunctionProto& activation =
      LayerKindIsConvLikeOrVector(layer_kind)
          ? ParameterActivationOf(*layer_proto_)
          : model::SharedActivation(layer_proto_->actv_function());
  const model::ValueRange clamped = model::ClampRangeByActivation(
      RealRangeOfType(layer_proto_->output_type()), activation);
  const std::pair<float, float> range = {clamped.min, clamped.max};
  if (!(range.second > range.first)) Fatal("empty output range");
  return range;
}

const std::string& Layer::InputTensorName() const { return name(); }

int32_t Layer::InputHeight() const {
  return static_cast<int32_t>(RangeSize(InputShape(0).y));
}

int32_t Layer::InputWidth() const {
  return static_cast<int32_t>(RangeSize(InputShape(0).x));
}

model::DenseRegion Layer::OutputTensorShape() const {
  return model::DenseRegion::CopyOf(SourceShape());
}

int32_t Layer::OutputTensorHeight() const {
  return static_cast<int32_t>(RangeSize(output_region_.y));
}

int32_t Layer::OutputTensorWidth() const {
  return static_cast<int32_t>(RangeSize(output_region_.x));
}

const std::string& Layer::OutputTensorName() const { return name(); }

const Region& Layer::SourceShape() const {
  if (inputs_.size() != 1) {
    Fatal(absl::StrFormat("\"%s\" has no single input to take its shape from",
                          name()));
  }
  return inputs_[0]->output_region();
}

int32_t Layer::ParameterStoreEntryValue() const {
  if (!HasParameterArrays()) return 0;
  if (kind() == k::kSfc) Fatal("SFC layers answer for themselves");
  const TypedArray* array = parameter_store_->FindArray(parameter_key_);
  if (array == nullptr) Fatal("the parameter key holds only a bitmap");
  return array->size();
}

void Layer::ComputeInputQuantization() {
  if (!input_quantization_.empty()) Fatal("input quantization set twice");
  input_quantization_.assign(inputs_.size(), QuantizationParams{});
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const Layer& input = *inputs_[i];
    if (input.kind() == k::kBlockEntrance) {
      const int argument =
          ArgumentIndex(input, layer_proto_->input_layers(static_cast<int>(i)));
      if (argument >= static_cast<int>(input.input_quantization().size())) {
        Fatal("block argument has no quantization record");
      }
      input_quantization_[i] = input.input_quantization()[argument];
    } else {
      input_quantization_[i] = OutputQuantization(input.layer_proto());
    }
  }
}

LayerEvaluator Layer::MakeEvaluator() const {
  return MakeGenericLayerEvaluator(*this);
}

const Region& Layer::ArgumentShape(const std::string& /*name*/) const {
  Fatal(absl::StrFormat("\"%s\" is no block entrance and has no arguments",
                        name()));
}

void Layer::SetParameterKey(const std::string& key) {
  if (key.empty()) Fatal("empty value-list key");
  CheckNotNull(parameter_store_.get(), "parameter_store");
  int_values_key_ = key;
  if (parameter_store_->FindValueList(key) == nullptr) {
    parameter_store_->InsertValueList(key, {});
  }
}

bool Layer::HasParameterArrays() const {
  if (parameter_store_ == nullptr) return false;
  return parameter_store_->FindArray(parameter_key_) != nullptr ||
         parameter_store_->FindBitmap(parameter_key_) != nullptr;
}

const Region& Layer::InputShape(int i) const {
  if (IsSourceKind()) return SourceShape();
  if (i < 0 || i >= static_cast<int>(inputs_.size())) {
    Fatal("input index out of range");
  }
  const Layer& input = *inputs_[i];
  if (input.kind() == k::kBlockEntrance) {
    return input.ArgumentShape(layer_proto_->input_layers(i));
  }
  return input.output_region();
}

std::vector<Region> Layer::InputShapes() const {
  if (IsSourceKind()) return {SourceShape()};
  std::vector<Region> shapes;
  shapes.reserve(inputs_.size());
  for (size_t i = 0; i < inputs_.size(); ++i) {
    shapes.push_back(InputShape(static_cast<int>(i)));
  }
  return shapes;
}

absl::Status Layer::UpdatePadding() {
  const Region& source = SourceShape();
  if (model::RangeIsFragmented(source.y) ||
      model::RangeIsFragmented(source.x)) {
    Fatal(absl::StrFormat("\"%s\" reads a fragmented y or x range", name()));
  }
  const auto valid = [](const model::IndexRange& range) {
    return static_cast<int32_t>(model::RangeValidSize(range));
  };
  const absl::StatusOr<model::WindowPadding> padding =
      kind() == k::kConvolution3d
          ? model::ComputeLayerPaddingForInput(*layer_proto_,
                                               valid(source.batch),
                                               valid(source.y), valid(source.x))
          : model::ComputeLayerPadding(*layer_proto_, valid(source.y),
                                       valid(source.x));
  if (!padding.ok()) return padding.status();
  padding_ = *padding;
  return absl::OkStatus();
}

model::DenseRegion Layer::MapSourceToOutputLayout() const {
  const Region& source = SourceShape();
  if (kind() != k::kOutput ||
      layer_proto_->output().output_region().ranges_size() != 4) {
    return model::DenseRegion::CopyOf(source);
  }
  model::DenseRegion mapped =
      model::RegionFromProto(layer_proto_->output().output_region());
  const int64_t source_count = model::RegionSize(source);
  if (model::RegionSize(mapped) == source_count) return mapped;
  const int64_t outer =
      RangeSize(mapped.batch) * RangeSize(mapped.y) * RangeSize(mapped.x);
  if (outer == 0 || source_count % outer != 0) {
    Fatal("output layout does not divide the source's elements");
  }
  mapped.SetDimensionRange(0, source_count / outer);
  return mapped;
}

bool Layer::ChangesLayout() const {
  if (kind() != k::kOutput) return false;
  const Region& source = SourceShape();
  const model::DenseRegion mapped = MapSourceToOutputLayout();
  return source.batch != mapped.batch || source.y != mapped.y ||
         source.x != mapped.x;
}

model::DenseRegion Layer::WrittenRegion() const {
  if (kind() != k::kOutput || !ChangesLayout()) {
    return model::DenseRegion::CopyOf(output_region_);
  }
  model::DenseRegion written = model::DenseRegion::CopyOf(SourceShape());
  const int64_t all =
      RangeSize(output_region_.z) * RangeSize(output_region_.x) *
      RangeSize(output_region_.y) * RangeSize(output_region_.batch);
  const int64_t outer =
      RangeSize(written.batch) * RangeSize(written.y) * RangeSize(written.x);
  if (outer == 0 || all % outer != 0) {
    Fatal("written region does not divide the output's elements");
  }
  written.SetDimensionRange(0, all / outer);
  return written;
}

void Layer::EnsureEvaluator() {
  if (evaluator_ready_) return;
  evaluator_ready_ = true;
  ComputeQuantization();
  evaluator_ = MakeEvaluator();
}

QuantizationParams Layer::SetOutputQuantization() {
  output_quantization_ = OutputQuantization(*layer_proto_);
  return output_quantization_;
}

void Layer::ComputeQuantization() {
  const LayerType layer_kind = kind();
  if (layer_kind == k::kUnset) {
    Fatal(absl::StrFormat("Unexpected layer type %d", layer_kind));
  }
  if (LayerKindOnlyMovesData(layer_kind)) {
    ComputeInputQuantization();
    OutputQuantizationFromInputs();
    return;
  }
  switch (layer_kind) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kFullyConnected:
    case k::kTransposedConvolution:
    case k::kSfc:
    case k::kConvolution3d:
      ComputeInputQuantization();
      SetOutputQuantization();
      ComputeParameterQuantization();
      ComputeAccumulatorQuantization();
      break;
    case k::kImageInterpolation:
      ComputeInputQuantization();
      OutputQuantizationFromInputs();
      break;
    case k::kInput:
    case k::kInputShard:
    case k::kInterDieInput:
      SetOutputQuantization();
      break;
    case k::kConstant:
      ComputeParameterQuantization();
      SetOutputQuantization();
      break;
    case k::kRescaling:
      ComputeInputQuantization();
      SetOutputQuantization();
      ComputeAccumulatorQuantization();
      break;
    case k::kBranchOp:
    case k::kBlockEntrance:
    case k::kJumpOp:
      ComputeInputQuantization();
      break;
    case k::kClassifier:
    case k::kVector:
      break;
    default:
      ComputeInputQuantization();
      SetOutputQuantization();
  }
  Prepare();
}

void Layer::OutputQuantizationFromInputs() {
  if (input_quantization_.empty()) Fatal("no input quantization records");
  const LayerType layer_kind = kind();
  if (layer_kind == k::kDynamicSlice || layer_kind == k::kDynamicUpdateSlice) {
    output_quantization_ = input_quantization_[0];
    return;
  }
  size_t first = 0;
  if (layer_kind == k::kSelect || layer_kind == k::kGather) {
    if (input_quantization_.size() < 2) Fatal("selector without data input");
    first = 1;
  }
  for (size_t i = first + 1; i < input_quantization_.size(); ++i) {
    if (!(input_quantization_[i] == input_quantization_[first])) {
      Fatal(absl::StrFormat(
          "Inputs of \"%s\" differ in quantization (%s vs. %s)", name(),
          QuantizationRecordText(input_quantization_[first]),
          QuantizationRecordText(input_quantization_[i])));
    }
  }
  output_quantization_ = input_quantization_[first];
}

void Layer::ComputeParameterQuantization() {
  if (!LayerKindHasParameterArray(kind())) Fatal("kind has no parameters");
  const int64_t channels = RangeSize(output_region_.z);
  if (channels <= 0) Fatal("output without channels");
  const model::TensorTypeProto& type = layer_proto_->parameter_type();
  const int data_type = CheckedDataType(type.data_type());
  if (IsFloatType(data_type)) {
    parameter_quantization_.push_back(QuantizationParams{0, 1.0f, 0});
    return;
  }
  if (type.quantization_size() == 0) {
    parameter_quantization_.push_back(
        model::ComputeScalingFactorsForIndex(data_type, -1.0, 1.0));
    return;
  }
  if (type.quantization_size() > 1 && type.quantization_size() != channels) {
    Fatal("per-channel parameter entries do not match the output channels");
  }
  parameter_quantization_.reserve(parameter_quantization_.size() +
                                  type.quantization_size());
  for (const model::QuantizationProto& entry : type.quantization()) {
    parameter_quantization_.push_back(RecordOf(entry));
  }
}

void Layer::ComputeAccumulatorQuantization() {
  if (!LayerKindHasParameterArray(kind())) Fatal("kind has no parameters");
  const int64_t channels = RangeSize(output_region_.z);
  accumulator_quantization_.resize(channels, QuantizationParams{0, 1.0f, 0});
  if (IsFloatType(
          CheckedDataType(layer_proto_->parameter_type().data_type()))) {
    std::fill(accumulator_quantization_.begin(),
              accumulator_quantization_.end(), QuantizationParams{0, 1.0f, 0});
    return;
  }
  if (input_quantization_.size() != 1) Fatal("expected one input record");
  for (const QuantizationParams& p : parameter_quantization_) {
    if (std::isinf(1.0f / p.scale)) Fatal("parameter scale is zero");
    if (std::isinf(p.scale)) Fatal("parameter scale is infinite");
  }
  const float in_scale = input_quantization_[0].scale;
  if (in_scale == 0.0f || std::isinf(in_scale)) Fatal("bad input scale");
  for (int64_t c = 0; c < channels; ++c) {
    float factor = 1.0f;
    if (parameter_quantization_.size() == 1) {
      factor = parameter_quantization_[0].scale;
    } else if (!parameter_quantization_.empty()) {
      factor = parameter_quantization_[c].scale;
    }
    accumulator_quantization_[c] = QuantizationParams{0, in_scale * factor, 0};
  }
}

std::string Layer::ToString() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    names.push_back(inputs_[i]->kind() == k::kBlockEntrance
                        ? layer_proto_->input_layers(static_cast<int>(i))
                        : inputs_[i]->name());
  }
  CheckedDataType(layer_proto_->output_type().data_type());
  return absl::StrFormat(
      "name: %s, type: %s, actv_function: %s, %s, out_data_type: %s, "
      "input_layers: {%s}, ",
      name(), LayerTypeToString(kind()),
      model::EnumName(layer_proto_->actv_function(),
                      model::LayerActivationFunction_IsValid),
      ParametersToString(), "", absl::StrJoin(names, ", "));
}

std::string Layer::ShapesToString() const {
  std::string text = "in: ";
  for (const Region& shape : InputShapes()) {
    absl::StrAppend(&text, model::RegionShapeToString(shape), " ");
  }
  absl::StrAppendFormat(&text, " out: %s",
                        model::RegionShapeToString(output_region_));
  return text;
}

std::string Layer::QuantizationToString() const {
  std::string inputs;
  for (size_t i = 0; i < input_quantization_.size(); ++i) {
    absl::StrAppendFormat(&inputs, "input[%d]: %s, ", i,
                          RecordText(input_quantization_[i]));
  }
  std::string parameters;
  for (size_t i = 0; i < parameter_quantization_.size(); ++i) {
    absl::StrAppendFormat(&parameters, "parameter[%d]: %s, ", i,
                          RecordText(parameter_quantization_[i]));
  }
  return absl::StrFormat("%s: %s %s %s %s output: %s", name(), inputs,
                         PerChannelMarker(input_quantization_), parameters,
                         PerChannelMarker(parameter_quantization_),
                         RecordText(output_quantization_));
}

}  // namespace korvex
