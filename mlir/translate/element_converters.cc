// The element-wise, scalar, reduction, normalization and classification
// kinds.

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "mlir/translate/attribute_encodings.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/converter_support.h"
#include "mlir/translate/layer_converters.h"
#include "mlir/translate/tensor_types.h"
#include "model/builders/compute_layer_builders.h"

namespace mlir::veltran_layer {

using korvex::model::LayerProto;

namespace {

// A layer of `op` that lists its operands as inputs.
absl::StatusOr<LayerProto> StartWithOperands(TranslationContext& context,
                                             Operation* op) {
  // Suits only operations whose operands are all inputs of the layer. Converters that treat later
  // operands differently call StartLayer themselves and name the inputs one by one.
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputNames(context, op->getOperands(), *layer);
  return layer;
}

// Keeps an absent attribute apart from one that is 0.0, which the normalization converter relies
// on. An attribute of another kind, such as an integer, counts as absent.
std::optional<float> OptionalFloat(Operation* op, llvm::StringRef name) {
  if (auto attr = op->getAttrOfType<FloatAttr>(name))
    return static_cast<float>(attr.getValue().convertToDouble());
  return std::nullopt;
}

}  // namespace

absl::StatusOr<LayerProto> ConvertClassifierOp(TranslationContext& context,
                                               Operation* op) {
  // The numbers are cast straight to ClassifierOperation, so they have to equal the values of that
  // enum: "SOFTMAX_ON_TILE" becomes the enumerator numbered 2. The same holds for the other tables
  // and their enums.
  static constexpr NamedCode kKinds[] = {{"SOFTMAX", 1},
                                         {"SOFTMAX_ON_TILE", 2}};
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  // Returns a status, so an op_type without a code ends the conversion here instead of reaching
  // the cast.
  absl::StatusOr<int> kind = RequiredCodeOf(op, "op_type", kKinds);
  if (!kind.ok()) return kind.status();
  korvex::model::ClassifierLayerParameters* parameters =
      layer->mutable_classifier();
  parameters->set_beta(FloatAttrValue(op, "beta"));
  parameters->set_op(static_cast<korvex::model::ClassifierOperation>(*kind));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertCwiseOp(TranslationContext& context,
                                          Operation* op) {
  // Separate from the table of ConvertScalarOp, whose enum numbers the same names differently: ADD
  // is 1 here and 5 there, MULTIPLY 2 here and 6 there.
  static constexpr NamedCode kOps[] = {
      {"ADD", 1},
      {"MULTIPLY", 2},
      {"SUBTRACT", 3},
      {"MINIMUM", 4},
      {"MAXIMUM", 5},
      {"SUM_OF_SQUARED_DIFFERENCE", 6},
      {"SUM_OF_ABSOLUTE_DIFFERENCE", 7},
      {"EQUAL", 8},
      {"NOT_EQUAL", 9},
      {"GREATER", 10},
      {"GREATER_EQUAL", 11},
      {"LESS", 12},
      {"LESS_EQUAL", 13},
      {"ARITHMETIC_RIGHT_SHIFT", 14},
      {"BITWISE_AND", 15},
      {"LOGICAL_AND", 16},
      {"POW", 17},
      {"LOGICAL_OR", 18},
      {"DIVIDE", 19},
  };
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  // At most the first two operands become inputs; any further ones are not listed.
  AddInputNames(context, op->getOperands().take_front(2), *layer);
  absl::StatusOr<int> code = RequiredCodeOf(op, "op_type", kOps);
  if (!code.ok()) return code.status();
  // Can fail, so it is resolved before the parameters are touched and moved into them afterwards.
  absl::StatusOr<korvex::model::FlexibleActivationFunctionProto> activation =
      FlexibleActivation(op);
  if (!activation.ok()) return activation.status();
  korvex::model::VectorLayerParameters* parameters = layer->mutable_vector();
  parameters->set_op(
      static_cast<korvex::model::VectorLayerParameters::VectorOperation>(
          *code));
  *parameters->mutable_flexible_activation_function() = *std::move(activation);
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertScalarOp(TranslationContext& context,
                                           Operation* op) {
  static constexpr NamedCode kOps[] = {
      {"NOT_EQUAL", 1}, {"EQUAL", 2},    {"LESS", 3},   {"IDENTITY", 4},
      {"ADD", 5},       {"MULTIPLY", 6}, {"DIVIDE", 7}, {"SUBTRACT", 8}};
  absl::StatusOr<LayerProto> layer = StartWithOperands(context, op);
  if (!layer.ok()) return layer.status();
  korvex::model::ScalarOpLayerParameters* parameters =
      layer->mutable_scalar_op();
  // Written only when the operation has the attribute, so that the field stays untouched for an
  // operation without an immediate.
  if (op->getAttrOfType<IntegerAttr>("immediate"))
    parameters->set_immediate(IntAttr(op, "immediate"));
  // CodeOf yields a plain number with no status to test, unlike the RequiredCodeOf used for the
  // element-wise kinds.
  parameters->set_op(
      static_cast<korvex::model::ScalarOpLayerParameters::ScalarOperation>(
          CodeOf(op, "op_type", kOps)));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertReductionOp(TranslationContext& context,
                                              Operation* op) {
  static constexpr NamedCode kOps[] = {{"MAX", 1},         {"SUM", 2},
                                       {"MEAN", 3},        {"MIN", 4},
                                       {"LOGICAL_AND", 5}, {"LOGICAL_OR", 6}};
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  korvex::model::ReductionLayerParameters* parameters =
      layer->mutable_reduction();
  // Fills the repeated field in place. On an error only the status is returned, so a partly filled
  // layer does not get out.
  if (absl::Status status = TranslateDimensionList(
          IntsAttr(op, "dimensions"), op, *parameters->mutable_dimensions());
      !status.ok())
    return status;
  parameters->set_op(
      static_cast<korvex::model::ReductionLayerParameters::ReductionOperation>(
          CodeOf(op, "op_type", kOps)));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertSelectOp(TranslationContext& context,
                                           Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithOperands(context, op);
  if (!layer.ok()) return layer.status();
  // Looks like a statement without effect, but asking protobuf for the mutable message marks it as
  // present. That is all that makes this layer a select, as there are no parameters to set.
  layer->mutable_select();
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertRescalingOp(TranslationContext& context,
                                              Operation* op) {
  static constexpr NamedCode kPaddings[] = {
      {"NONE", 0}, {"FLOAT_MAX", 1}, {"FLOAT_MIN", 2}, {"FLOAT_ZERO", 3}};
  // Starts at 1 and has no entry for "none", while the padding table has NONE as 0. This is why
  // the preprocessing function is set only if its attribute is there, and the padding is set in
  // every case.
  static constexpr NamedCode kPreprocessing[] = {{"EXTRACT_EXPONENT", 1},
                                                 {"COPY_SIGNIFICAND", 2},
                                                 {"LOAD_EXPONENT", 3},
                                                 {"FRACTIONAL_PART", 4},
                                                 {"INTEGRAL_PART", 5}};
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  // Only operand 0 is named as an input above; the bias is attached through SetBias, and a failure
  // there ends the conversion.
  if (absl::Status status = SetBias(context, op, 1, *layer); !status.ok())
    return status;
  absl::StatusOr<korvex::model::FlexibleActivationFunctionProto> activation =
      FlexibleActivation(op);
  if (!activation.ok()) return activation.status();
  korvex::model::RescalingLayerParameters* parameters =
      layer->mutable_rescaling();
  // An absent attribute leaves the list empty. Entries that are not floats are skipped without an
  // error, so [0.5, unit, 0.25] gives the two scales 0.5 and 0.25, and positions after a skipped
  // entry move up.
  if (auto scales =
          op->getAttrOfType<ArrayAttr>("output_activation_per_z_out_scales"))
    for (Attribute scale : scales)
      if (auto value = llvm::dyn_cast<FloatAttr>(scale))
        parameters->add_output_activation_per_z_out_scales(
            static_cast<float>(value.getValue().convertToDouble()));
  parameters->set_per_z_out_scales_padding(
      static_cast<korvex::model::RescalingLayerParameters::ScalesPaddingMethod>(
          CodeOf(op, "per_z_out_scales_padding", kPaddings)));
  *parameters->mutable_activation_function() = *std::move(activation);
  // The check is on the attribute's presence; its text is then turned into a code by the table
  // above.
  if (op->getAttrOfType<StringAttr>("preprocessing_function"))
    parameters->set_preprocessing_function(
        static_cast<
            korvex::model::RescalingLayerParameters::PreprocessingFunction>(
            CodeOf(op, "preprocessing_function", kPreprocessing)));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertMultinomialOp(TranslationContext& context,
                                                Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithOperands(context, op);
  if (!layer.ok()) return layer.status();
  korvex::model::MultinomialLayerParameters* parameters =
      layer->mutable_multinomial();
  // Taken from the shape of the result, whereas ConvertTopKOp reads the field of the same name
  // from an attribute.
  parameters->set_z_out_dim(ZSize(ShapeOf(op->getResult(0))));
  // Accepts an integer of any width, a boolean included, since MLIR stores a boolean as a one-bit
  // integer. Any value but zero counts as true, and a missing attribute as false.
  auto normalized = op->getAttrOfType<IntegerAttr>("is_normalized");
  parameters->set_is_normalized(normalized && !normalized.getValue().isZero());
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertOneHotXeloOp(TranslationContext& context,
                                               Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  korvex::model::OneHotLayerParameters* parameters = layer->mutable_one_hot();
  // The depth is taken from the attribute and is not compared here with the shape of the result.
  parameters->set_depth(IntAttr(op, "depth"));
  *parameters->mutable_on_value() =
      ScalarValueFromAttribute(op->getAttr("on_value"));
  *parameters->mutable_off_value() =
      ScalarValueFromAttribute(op->getAttr("off_value"));
  // Works on the layer as a whole, not on the one-hot parameters, and may refuse the dimension;
  // the status is then returned in place of the layer.
  if (absl::Status status =
          SetAxisMode(IntAttr(op, "dimension_index"), op, *layer);
      !status.ok())
    return status;
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertNormalizationOp(TranslationContext& context,
                                                  Operation* op) {
  // This converter does without StartLayer, because the model builders below make the whole layer
  // at once. It therefore has to gather the name, the input and the result type itself.
  const std::string name = UniqueName(context, op);
  const std::string input = ProducerName(context, op->getOperand(0));
  absl::StatusOr<korvex::model::TensorTypeProto> type =
      ConvertTensorType(op->getResult(0));
  if (!type.ok()) return type.status();
  // Checked ahead of the kind, so another activation function is an INTERNAL error whatever the
  // normalization type says.
  if (StringAttrValue(op, "activation_function") != "RECIPROCAL_SQRT")
    return absl::InternalError("Bad normalization activation function");
  const llvm::StringRef kind = StringAttrValue(op, "normalization_type");
  // Read once for the LAYER and L2 branches, where it is optional; each kind's required attribute
  // is read in its own branch.
  const std::optional<float> epsilon = OptionalFloat(op, "epsilon");
  LayerProto layer;
  if (kind == "BIASED") {
    const std::optional<float> alpha = OptionalFloat(op, "alpha");
    if (!alpha) {
      // The diagnostic ties the error to the operation's location, and the status carries the same
      // text to the caller. Both are needed, since emitting a diagnostic does not by itself stop
      // the conversion.
      op->emitOpError("Missing attribute alpha");
      return absl::InvalidArgumentError("Missing attribute alpha");
    }
    layer =
        korvex::model::MakeBiasedNormalizationLayer(name, *type, input, *alpha);
  } else if (kind == "LAYER") {
    // Required for this kind although the builder takes it as an optional: past the check below it
    // holds a value.
    const std::optional<float> stddev_inv_max =
        OptionalFloat(op, "stddev_inv_max");
    if (!stddev_inv_max) {
      op->emitOpError("Missing attribute stddev_inv_max");
      return absl::InvalidArgumentError("Missing attribute stddev_inv_max");
    }
    layer = korvex::model::MakeLayerNormalizationLayer(name, *type,
                                                       stddev_inv_max, input);
    // Set after the builder has run, so that it replaces whatever the builder put there. The test
    // is for presence, so an epsilon of 0.0 is written too, and without the attribute the
    // builder's result stands.
    if (epsilon)
      layer.mutable_normalization()
          ->mutable_normalization_type()
          ->mutable_layer_normalization()
          ->set_epsilon(*epsilon);
  } else if (kind == "L2") {
    // Unlike the other two kinds, this one has no required attribute.
    layer = korvex::model::MakeL2NormalizationLayer(name, *type, input);
    if (epsilon)
      layer.mutable_normalization()
          ->mutable_normalization_type()
          ->mutable_l2_normalization()
          ->set_epsilon(*epsilon);
  } else {
    // Reached for a missing or empty normalization_type too, if StringAttrValue gives a text that
    // matches none of the three names.
    return absl::UnimplementedError("Unknown normalization type");
  }
  AddLoopInfo(context, op, layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertTopKOp(TranslationContext& context,
                                         Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  layer->mutable_top_k()->set_z_out_dim(IntAttr(op, "z_out_dim"));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertMatrixMultiplyOp(TranslationContext& context,
                                                   Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  // As with the element-wise kinds, operands after the second do not become inputs.
  AddInputNames(context, op->getOperands().take_front(2), *layer);
  // Only a one-bit integer passes as a BoolAttr, so an i32 attribute of 1 reads as false here,
  // while is_normalized in ConvertMultinomialOp would take it as true. A missing attribute means
  // no transposition.
  auto transpose_rhs = op->getAttrOfType<BoolAttr>("transpose_rhs");
  layer->mutable_matrix_multiply()->set_transpose_rhs(transpose_rhs &&
                                                      transpose_rhs.getValue());
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertIdentityOp(TranslationContext& context,
                                             Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  // As for select, the call is there for its side effect: it marks the empty identity message as
  // present and so gives the layer its kind.
  layer->mutable_identity();
  AddLoopInfo(context, op, *layer);
  return layer;
}

}  // namespace mlir::veltran_layer
