/*
 * Fixes the output shape of MULTINOMIAL layers and checks them and ONE_HOT layers against the
 * types and scales they can work with. For MULTINOMIAL the constructor sets the z extent,
 * UpdateOutputShape checks the linked inputs, and Prepare checks the output record. A broken rule
 * ends in Fatal, so nothing is reported back to the caller.
 */
#include "model/layers/multinomial_and_one_hot_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/index_and_padding_layers.h"
#include "model/layers/kind_support.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

std::string DataTypeName(int32_t data_type) {
  return model::EnumName(data_type, model::DataType_IsValid);
}

// The scale must be exactly 1.0, compared as the float the record holds.
void CheckUnitScale(const Layer& layer, const QuantizationParams& q) {
  if (q.zero_point != 0) {
    Fatal(absl::StrFormat("\"%s\": output zero point %d is not 0", layer.name(),
                          q.zero_point));
  }
  // Written as a negated equality so that a NaN scale is refused as well.
  if (!(q.scale == 1.0f)) Fatal(FormatWithTwoNumbers(q.scale, 1.0));
}

}  // namespace

MultinomialLayer::MultinomialLayer(const model::LayerProto& layer,
                                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kMultinomial, 2);
  model::Region region = output_region();
  // The z range is emptied before the append so that the new extent replaces the old one; the
  // other dimensions keep their ranges.
  region.z = model::IndexRange();
  model::RangeAppend(&region.z, false, layer_proto().multinomial().z_out_dim());
  set_output_region(region);
}

void MultinomialLayer::UpdateOutputShape() {
  // The base class goes first because the output region is compared with the random numbers' shape
  // below.
  Layer::UpdateOutputShape();
  if (inputs().size() < 2) Fatal("MULTINOMIAL without random numbers");
  const int32_t random_type =
      inputs()[1]->layer_proto().output_type().data_type();
  int32_t required = 1;
  // Types 3 and 4 take this branch too, but fail the final type check because 5 is required.
  if (random_type >= 3 && random_type <= 5) {
    if (output_region() != InputShape(1)) {
      Fatal(absl::StrFormat(
          "MULTINOMIAL layer \"%s\": random numbers not laid out as the output",
          name()));
    }
    if (layer_proto().multinomial().is_normalized()) {
      Fatal("MULTINOMIAL over float random numbers cannot be normalized");
    }
    required = 5;
  }
  if (random_type != required) {
    Fatal(absl::StrFormat("random number type is not %s but %s",
                          DataTypeName(required), DataTypeName(random_type)));
  }
  // Class indices start at 0, so 256 classes end at 255 and still fit 8 bits, while 257 would not.
  const int64_t classes = RangeSize(InputShape(0).z);
  switch (layer_proto().output_type().data_type()) {
    case 0:
      if (classes > 256) Fatal("too many classes for an 8-bit output");
      break;
    case 1:
      if (classes > 65536) Fatal("too many classes for a 16-bit output");
      break;
    case 2:
      break;
    default:
      Fatal("MULTINOMIAL needs an integer output");
  }
}

void MultinomialLayer::Prepare() {
  const int32_t type = layer_proto().output_type().data_type();
  if (type < 0 || type > 2) Fatal("MULTINOMIAL needs an integer output");
  // A normalized layer may have any output scale and zero point.
  if (!layer_proto().multinomial().is_normalized()) {
    CheckUnitScale(*this, output_quantization());
  }
}

std::string OneHotLayer::ParametersToString() const {
  return absl::StrFormat("op: %s, depth: %d, dimension_index: %d",
                         ShapesToString(), layer_proto().one_hot().depth(),
                         layer_proto().one_hot().dimension_index());
}

void OneHotLayer::Prepare() {
  CheckKindAndInputCount(*this, layer_kind::kOneHot, 1);
  const model::OneHotLayerParameters& p = layer_proto().one_hot();
  if (p.dimension_index() < 0) Fatal("ONE_HOT with a negative dimension");
  const int32_t type = OutputDataType(*this);
  const auto wanted = type <= 2 ? model::ScalarValueProto::kIntValue
                                : model::ScalarValueProto::kFloatValue;
  // A fill value that was never set has a different case as well, so this also refuses missing
  // values.
  if (p.on_value().value_case() != wanted ||
      p.off_value().value_case() != wanted) {
    Fatal(absl::StrFormat("ONE_HOT layer \"%s\": fill values of the wrong type",
                          name()));
  }
  const int32_t input_type = InputDataType(*this);
  if (input_type < 0 || input_type > 2) Fatal("ONE_HOT needs integer indices");
  CheckUnitScale(*this, output_quantization());
}

}  // namespace korvex
