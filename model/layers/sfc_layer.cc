#include "model/layers/sfc_layer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "model/enum_name.h"
#include "model/index_range.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/region.h"

namespace korvex {

SfcLayer::SfcLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer_proto().sfc()) {
  CheckKindAndInputCount(*this, layer_kind::kSfc, 1);
}

void SfcLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // The batch-by-channel product is taken in 32 bits, as the counts the
  // code generator compares it with.
  const int32_t outputs = static_cast<int32_t>(model::RangeSize(out.batch)) *
                          static_cast<int32_t>(model::RangeSize(out.z));
  set_mac_count(int64_t{outputs} * model::RangeSize(InputShape(0).z));
}

std::string SfcLayer::ParametersToString() const {
  return absl::StrFormat(
      "output_type: %s, parameter_type: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
}

}  // namespace korvex
