/*
 * Validates a SCALAR_OP layer in stages, each of which ends the process on a violation. The
 * constructor checks the kind and the input count that the operation and its immediate imply.
 * UpdateOutputShape then compares data types across the connected inputs and the output, and
 * Prepare checks the quantization, which has to be unscaled for comparison outputs and for an
 * input combined with an immediate.
 */
#include "model/layers/scalar_op_layer.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/enum_name.h"
#include "support/check.h"

namespace korvex {

ScalarOpLayer::ScalarOpLayer(const model::LayerProto& layer,
                             std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      parameters_(layer.scalar_op()),
      single_(model::DenseRegion(1, 1, 1, 1)) {
  CheckKindAndInputCount(*this, layer_kind::kScalarOp, OperandCount());
}

int32_t ScalarOpLayer::OperandCount() const {
  const int32_t op = parameters_.op();
  if (op < 1 || op > 8) {
    Fatal(
        absl::StrFormat("SCALAR_OP layer \"%s\" has operation %d", name(), op));
  }
  const int32_t operands =
      op == model::ScalarOpLayerParameters::IDENTITY ? 1 : 2;
  // An identity with an immediate takes 1 - 1 = 0 inputs; a two-operand operation with one takes 2
  // - 1 = 1.
  return parameters_.has_immediate() ? operands - 1 : operands;
}

bool ScalarOpLayer::IsComparison() const {
  const int32_t op = parameters_.op();
  return op >= 1 && op <= 3;
}

void ScalarOpLayer::UpdateOutputShape() {
  Layer::UpdateOutputShape();
  // An identity with an immediate has no inputs, so there is no type to compare and inputs()[0]
  // would not exist.
  if (inputs().empty()) return;
  const int32_t type = inputs()[0]->layer_proto().output_type().data_type();
  if (type < 0 || type >= 6) Fatal("Data type out of range");
  for (const Layer* input : inputs()) {
    if (input->layer_proto().output_type().data_type() != type) {
      Fatal(absl::StrFormat("SCALAR_OP layer \"%s\" mixes input data types",
                            name()));
    }
  }
  // A comparison may change the type here, since Prepare holds its output to data type 0.
  if (!IsComparison() && layer_proto().output_type().data_type() != type) {
    Fatal(absl::StrFormat(
        "SCALAR_OP layer \"%s\" changes the data type of its input", name()));
  }
  if (type >= 3) {
    Fatal(
        absl::StrFormat("SCALAR_OP layer \"%s\" needs integer inputs", name()));
  }
}

void ScalarOpLayer::Prepare() {
  if (IsComparison()) {
    const QuantizationParams& out = output_quantization();
    // The negated equality also refuses a NaN scale, which a plain inequality test against a range
    // could let through.
    if (layer_proto().output_type().data_type() != 0 || out.zero_point != 0 ||
        !(out.scale == 1.0f)) {
      Fatal(absl::StrFormat(
          "SCALAR_OP comparison \"%s\" needs an unscaled 8-bit output",
          name()));
    }
  }
  if (!parameters_.has_immediate()) return;
  // With an immediate the identity has no input, hence no input record to test.
  if (parameters_.op() == model::ScalarOpLayerParameters::IDENTITY) return;
  if (input_quantization().empty()) Fatal("SCALAR_OP without input record");
  const QuantizationParams& in = input_quantization()[0];
  // One record is enough: a two-operand operation with an immediate has a single input.
  if (in.zero_point != 0 || !(in.scale == 1.0f)) {
    Fatal(absl::StrFormat(
        "SCALAR_OP layer \"%s\" combines an immediate with a scaled input",
        name()));
  }
}

std::string ScalarOpLayer::ParametersToString() const {
  return absl::StrFormat(
      "op %s, output_type: %s, %s, %s",
      model::EnumName(parameters_.op(),
                      model::ScalarOpLayerParameters_ScalarOperation_IsValid),
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString(),
      parameters_.has_immediate()
          ? absl::StrCat("imm: ", parameters_.immediate())
          : "");
}

}  // namespace korvex
