#ifndef KORVEX_MODEL_SCHEMA_ENUM_NAME_H_
#define KORVEX_MODEL_SCHEMA_ENUM_NAME_H_

#include <string>

#include "model/schema/layer_model.pb.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::model {

// The printed name of a value of any enumeration of the model schemas: its
// decimal number ("255" for CUSTOM), or the empty string when `is_valid` is
// false. Printers show numbers, never the declared value names. The texts
// are built once and live for the whole process.
const std::string& EnumNumberName(int value, bool is_valid);

// The same for a generated enumeration, e.g.
// EnumName(value, LayerActivationFunction_IsValid).
template <typename Enum>
const std::string& EnumName(Enum value, bool (*is_valid)(int)) {
  const int number = static_cast<int>(value);
  return EnumNumberName(number, is_valid(number));
}

// Printed names of the enumerations that printers show. Use these, not the
// generated *_Name functions, which return the declared value names.
inline const std::string& DataTypeName(int value) {
  return EnumNumberName(value, DataType_IsValid(value));
}
inline const std::string& LayerActivationFunctionName(int value) {
  return EnumNumberName(value, LayerActivationFunction_IsValid(value));
}
inline const std::string& LayerCellOperationName(int value) {
  return EnumNumberName(value, LayerCellOperation_IsValid(value));
}
inline const std::string& PaddingTypeName(int value) {
  return EnumNumberName(value, PaddingType_IsValid(value));
}
inline const std::string& DynamicSliceLocationName(int value) {
  return EnumNumberName(value, DynamicSliceLocation_IsValid(value));
}
inline const std::string& ClassifierOperationName(int value) {
  return EnumNumberName(value, ClassifierOperation_IsValid(value));
}
inline const std::string& FullyConnectedKindName(int value) {
  return EnumNumberName(value, FullyConnectedKind_IsValid(value));
}
inline const std::string& RankingOpName(int value) {
  return EnumNumberName(value, RankingOp_IsValid(value));
}
inline const std::string& DistanceMeasureName(int value) {
  return EnumNumberName(value, DistanceMeasure_IsValid(value));
}
inline const std::string& ConcatenationModeName(int value) {
  return EnumNumberName(
      value, ConcatenationLayerParameters::ConcatenationMode_IsValid(value));
}
inline const std::string& InterleaveModeName(int value) {
  return EnumNumberName(
      value, InterleaveLayerParameters::InterleaveMode_IsValid(value));
}
inline const std::string& PaddingDimensionName(int value) {
  return EnumNumberName(
      value, ZeroPaddingLayerParameters::PaddingDimension_IsValid(value));
}
inline const std::string& VectorOperationName(int value) {
  return EnumNumberName(value,
                        VectorLayerParameters::VectorOperation_IsValid(value));
}
inline const std::string& ScalarOperationName(int value) {
  return EnumNumberName(
      value, ScalarOpLayerParameters::ScalarOperation_IsValid(value));
}
inline const std::string& PoolingModeName(int value) {
  return EnumNumberName(value,
                        PoolingLayerParameters::PoolingMode_IsValid(value));
}
inline const std::string& ReductionOperationName(int value) {
  return EnumNumberName(
      value, ReductionLayerParameters::ReductionOperation_IsValid(value));
}
inline const std::string& InterpolationModeName(int value) {
  return EnumNumberName(
      value,
      ImageInterpolationLayerParameters::InterpolationMode_IsValid(value));
}
inline const std::string& InterpolationStrideModeName(int value) {
  return EnumNumberName(
      value, ImageInterpolationLayerParameters::InterpolationStrideMode_IsValid(
                 value));
}
inline const std::string& DimensionKindName(int value) {
  return EnumNumberName(value, DimensionKind_IsValid(value));
}
inline const std::string& DimensionModeName(int value) {
  return EnumNumberName(value, DimensionMode_IsValid(value));
}
inline const std::string& InternalPaddingTypeName(int value) {
  return EnumNumberName(value, InternalPaddingType_IsValid(value));
}
inline const std::string& PreprocessingFunctionName(int value) {
  return EnumNumberName(
      value, RescalingLayerParameters::PreprocessingFunction_IsValid(value));
}

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SCHEMA_ENUM_NAME_H_
