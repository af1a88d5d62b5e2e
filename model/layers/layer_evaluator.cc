/*
 * Builds and reads back the description of a layer's output stage. ZeroPointOffset and the
 * LayerEvaluator constructors check the data type against 0 to 5, and the accessors then refuse a
 * request that does not match the record held.
 */
#include "model/layers/layer_evaluator.h"

#include <utility>

#include "support/check.h"

namespace korvex {
namespace {

void CheckDataType(int32_t data_type) {
  if (data_type < 0 || data_type > 5) {
    Fatal("Output data type out of range for an output stage");
  }
}

}  // namespace

BiasSource BiasSource::FromReader(Reader reader) {
  KORVEX_CHECK(reader != nullptr);
  BiasSource source;
  source.reader_ = std::move(reader);
  return source;
}

BiasSource BiasSource::FromList(std::vector<int64_t> values) {
  BiasSource source;
  source.list_ = std::move(values);
  return source;
}

std::vector<int64_t> BiasSource::Values() const {
  // An empty reader_ marks the held-list form. A reader runs anew on each call, with nothing
  // cached, and its 32-bit values are widened to 64 bits.
  if (!reader_) return list_;
  const std::vector<int32_t> values = reader_();
  return std::vector<int64_t>(values.begin(), values.end());
}

OutputOffset ZeroPointOffset(int32_t data_type, uint16_t zero_point) {
  CheckDataType(data_type);
  // The type of the returned expression picks the variant's alternative. `zero_point` counts for
  // types 0 and 1; after the check, `default` is left with type 5.
  switch (data_type) {
    case 0:
    case 1:
      return zero_point;
    case 2:
      return int32_t{0};
    case 3:
    case 4:
      return model::HalfParts{};
    default:
      return model::FloatParts{};
  }
}

// record_ stays at monostate, so built() is true while has_record() is false and index() is fatal.
LayerEvaluator::LayerEvaluator(bool float_source, int32_t data_type)
    : built_(true), float_source_(float_source), data_type_(data_type) {
  CheckDataType(data_type);
}

LayerEvaluator::LayerEvaluator(bool float_source, int32_t data_type,
                               RescaleEvaluator record)
    : built_(true),
      float_source_(float_source),
      data_type_(data_type),
      record_(std::move(record)) {
  CheckDataType(data_type);
}

LayerEvaluator::LayerEvaluator(bool float_source, int32_t data_type,
                               FunctionEvaluator record)
    : built_(true),
      float_source_(float_source),
      data_type_(data_type),
      record_(std::move(record)) {
  CheckDataType(data_type);
}

int32_t LayerEvaluator::index() const {
  // A float source with a function and data type 3 gives 12 + 6 + 3 = 21. Without the check, a
  // missing record would yield the index of a rescale record.
  KORVEX_CHECK(has_record());
  return 12 * (float_source_ ? 1 : 0) + 6 * (with_function() ? 1 : 0) +
         data_type_;
}

const RescaleEvaluator& LayerEvaluator::rescale() const {
  const auto* record = std::get_if<RescaleEvaluator>(&record_);
  KORVEX_CHECK(record != nullptr);
  return *record;
}

const FunctionEvaluator& LayerEvaluator::function() const {
  const auto* record = std::get_if<FunctionEvaluator>(&record_);
  KORVEX_CHECK(record != nullptr);
  return *record;
}

}  // namespace korvex
