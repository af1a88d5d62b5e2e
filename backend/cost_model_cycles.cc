#include "backend/cost_model_cycles.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::backend {
namespace {

// The fitted model: milliseconds at no work, then per parameter value
// (counted twice), per operation and per output element.
constexpr double kBaseMilliseconds = 3.29074795;
constexpr double kMillisecondsPerParameter = 3.88933532e-7;
constexpr double kMillisecondsPerOperation = 3.26391623e-9;
constexpr double kMillisecondsPerOutputElement = 2.5380692e-7;

// The 32-bit values a weighted layer stores beside its array (its biases).
int64_t StoredValueCount(const Layer& layer) {
  if (!LayerKindHasParameterArray(layer.kind()) ||
      layer.kind() == layer_kind::kConstant) {
    return 0;
  }
  if (layer.parameter_store() == nullptr) {
    Fatal(absl::StrCat("Layer ", layer.name(), " has no parameter store"));
  }
  const std::vector<int32_t>* values =
      layer.parameter_store()->FindValueList(layer.int_values_key());
  if (values == nullptr) {
    Fatal(absl::StrCat("Layer ", layer.name(), " has no stored values"));
  }
  return static_cast<int64_t>(values->size());
}

}  // namespace

int64_t EstimateCyclesByCostModel(const LayerGraph& model, int32_t clock_hz) {
  int64_t parameters = 0;
  int64_t operations = 0;
  int64_t output_elements = 0;
  for (const Layer* layer : model.layers()) {
    parameters += layer->ParameterStoreEntryValue() + StoredValueCount(*layer);
    operations += layer->mac_count() + layer->other_op_count();
    const model::Region& output = layer->output_region();
    output_elements += model::RangeSize(output.y) * model::RangeSize(output.x) *
                       model::RangeSize(output.z);
  }
  const double milliseconds =
      kBaseMilliseconds +
      2.0 * static_cast<double>(parameters) * kMillisecondsPerParameter +
      static_cast<double>(operations) * kMillisecondsPerOperation +
      static_cast<double>(output_elements) * kMillisecondsPerOutputElement;
  return static_cast<int64_t>(milliseconds * clock_hz / 1000.0);
}

}  // namespace korvex::backend
