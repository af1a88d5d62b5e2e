/*
 * Implements an element-wise layer over two inputs: it validates the message, counts the work and
 * prepares the constants for integer addition and subtraction. Construction checks what the
 * message alone can show, and UpdateOutputShape checks the attached inputs. Prepare then fills the
 * quantization records and derives rescale_ from them, so code that reads rescale() has to come
 * after it. Some operations pass construction and end the program only in Prepare.
 */
#include "model/layers/vector_layer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "model/layers/elementwise_output_stage.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/tensor_type.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

using Parameters = model::VectorLayerParameters;

}  // namespace

// Rests on the enum values from EQUAL to LESS_EQUAL being contiguous; a comparison numbered
// outside them would be missed here and could then carry a function.
bool IsComparisonVectorOperation(int operation) {
  return operation >= Parameters::EQUAL && operation <= Parameters::LESS_EQUAL;
}

// parameters_ is a copy taken from the base class's message, which is ready because bases are
// initialized before members.
VectorLayer::VectorLayer(const model::LayerProto& layer,
                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer_proto().vector()) {
  CheckKindAndInputCount(*this, layer_kind::kVector, 2);
  KORVEX_CHECK(parameters_.has_flexible_activation_function());
  if (IsComparisonVectorOperation(parameters_.op())) {
    KORVEX_CHECK(parameters_.flexible_activation_function().function_case() ==
                 model::FlexibleActivationFunctionProto::kNone);
  }
}

void VectorLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  // Layers are attached after construction, so the number present is checked here before both are
  // indexed.
  KORVEX_CHECK(inputs().size() == 2);
  KORVEX_CHECK(CheckedOutputDataType(*inputs()[0]) ==
               CheckedOutputDataType(*inputs()[1]));
}

void VectorLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  set_mac_count(model::RangeSize(out.x) * model::RangeSize(out.y) *
                model::RangeSize(out.batch) * model::RangeSize(out.z));
}

std::string VectorLayer::ParametersToString() const {
  return absl::StrFormat("op %d, output_type: %d, %s", parameters_.op(),
                         layer_proto().output_type().data_type(),
                         ShapesToString());
}

LayerEvaluator VectorLayer::MakeEvaluator() const {
  return MakeVectorLayerEvaluator(*this);
}

void VectorLayer::Prepare() {
  ComputeInputQuantization();
  SetOutputQuantization();
  // The cases below read the quantization records, so the two calls above must come first.
  switch (parameters_.op()) {
    case Parameters::ADD:
      ComputeAddRescale();
      break;
    case Parameters::SUBTRACT:
      ComputeSubtractRescale();
      break;
    case Parameters::ARITHMETIC_RIGHT_SHIFT:
    case Parameters::BITWISE_AND:
    case Parameters::POW:
    case Parameters::DIVIDE:
      Fatal(absl::StrFormat("VECTOR layer %s: operation %d is not supported",
                            name(), parameters_.op()));
    // On 8-bit data, scale 1 with zero point 0 passes, while a scale of 0.5 or a zero point of 3
    // is fatal.
    case Parameters::LOGICAL_AND:
    case Parameters::LOGICAL_OR:
      KORVEX_CHECK(input_quantization().size() >= 2);
      KORVEX_CHECK(IsUnitQuantization(CheckedOutputDataType(*inputs()[0]),
                                      input_quantization()[0]));
      KORVEX_CHECK(IsUnitQuantization(CheckedOutputDataType(*inputs()[1]),
                                      input_quantization()[1]));
      KORVEX_CHECK(IsUnitQuantization(CheckedOutputDataType(*this),
                                      output_quantization()));
      break;
    default:
      break;
  }
}

void VectorLayer::ComputeAddRescale() {
  KORVEX_CHECK(!inputs().empty());
  // Only the first input's type picks the width; UpdateOutputShape is what holds the second input
  // to the same type.
  switch (CheckedOutputDataType(*inputs()[0])) {
    case model::UFIXED_INT8:
      FillRescaleConstants(/*subtract=*/false, ZeroPointWidth::k8Bit);
      break;
    case model::UFIXED_INT16:
      FillRescaleConstants(/*subtract=*/false, ZeroPointWidth::k16Bit);
      break;
    case model::SFIXED_INT32:
      Fatal("VECTOR ADD on 32-bit integers");
    default:
      break;  // Floating data needs no constants.
  }
}

void VectorLayer::ComputeSubtractRescale() {
  KORVEX_CHECK(!inputs().empty());
  switch (CheckedOutputDataType(*inputs()[0])) {
    case model::UFIXED_INT8:
      FillRescaleConstants(/*subtract=*/true, ZeroPointWidth::k8Bit);
      // Folding rewrites rescale_ in place. The fill before it assigns the whole struct, so a
      // repeated Prepare does not fold twice.
      FoldSubtractRescale(rescale_);
      break;
    case model::UFIXED_INT16:
      FillRescaleConstants(/*subtract=*/true, ZeroPointWidth::k16Bit);
      FoldSubtractRescale(rescale_);
      break;
    case model::SFIXED_INT32:
      Fatal("VECTOR SUBTRACT on 32-bit integers");
    default:
      break;
  }
}

void VectorLayer::FillRescaleConstants(bool subtract, ZeroPointWidth width) {
  const std::vector<QuantizationParams>& in = input_quantization();
  KORVEX_CHECK(in.size() >= 2);
  // For ADD with scales of 0.5 and zero points 10 and 20, 0.5 * (a - 10) + 0.5 * (b - 20) = 0.5 *
  // (a + b - 30), which gives multipliers 1 and 1, bias -30 and value_rescale 0.5.
  rescale_ = ComputeRescaleConstants(in[0].scale, in[0].zero_point, in[1].scale,
                                     in[1].zero_point, subtract, width);
  // Both reciprocals serve only the log line, where %A shows the exact value beside the rounded
  // decimal.
  const double inverse_output = 1.0 / output_quantization().scale;
  const double common = 1.0 / rescale_.value_rescale;
  KORVEX_VLOG(10) << absl::StrFormat(
      "output quantization=%.8g  %A common_quantization=%.8g  %A, "
      "value_rescale: %.8g %A, rescale0: %d, rescale1: %d, bias: %d",
      inverse_output, inverse_output, common, common,
      static_cast<double>(rescale_.value_rescale),
      static_cast<double>(rescale_.value_rescale), rescale_.rescale0,
      rescale_.rescale1, rescale_.bias);
}

bool VectorLayer::InputShapesDiffer() const {
  return InputShape(0) != InputShape(1);
}

}  // namespace korvex
