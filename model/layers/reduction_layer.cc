/*
 * Implements the reduction layer and the two-input ranking layer: each constructor validates its
 * proto, and the reduction also derives operation counts and an evaluator. The constructor turns
 * the dimension list into the flags for y, x and z, which MakeEvaluator later passes to the output
 * stage for max and mean. Sum and the logical operations use the base class evaluator instead, and
 * for the logical ones Prepare first insists on unit quantization.
 */
#include "model/layers/reduction_layer.h"

#include "absl/strings/str_format.h"
#include "model/builders/activation_function.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/reduction_output_stage.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

// Operation 4 has no constant here: both the counting and the evaluator treat it as fatal.
constexpr int32_t kMax = 1;
constexpr int32_t kSum = 2;
constexpr int32_t kMean = 3;
constexpr int32_t kLogicalAnd = 5;
constexpr int32_t kLogicalOr = 6;

}  // namespace

ReductionLayer::ReductionLayer(const model::LayerProto& layer,
                               std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.reduction()) {
  CheckKindAndInputCount(*this, layer_kind::kReduction, 1);
  if (parameters_.dimensions_size() == 0) {
    Fatal(
        absl::StrFormat("REDUCTION layer \"%s\" reduces no dimension", name()));
  }
  // Dimension numbers run 3 for y, 2 for x and 1 for z. Any other number sets no flag, yet still
  // satisfies the check above that something is reduced.
  for (int dimension : parameters_.dimensions()) {
    if (dimension == 3) reduces_y_ = true;
    if (dimension == 2) reduces_x_ = true;
    if (dimension == 1) reduces_z_ = true;
  }
  // An output depth is optional, so it is checked only when the proto sets it.
  if (parameters_.has_z_out_dim() && parameters_.z_out_dim() < 1) {
    Fatal(absl::StrFormat("REDUCTION layer \"%s\" has output depth %d", name(),
                          parameters_.z_out_dim()));
  }
}

void ReductionLayer::OnOutputShapeUpdated() {
  const int32_t operation = op();
  // Has to come before the switch, whose default is fatal: operations above 6 pass through here
  // uncounted and are stopped in MakeEvaluator.
  if (operation > kLogicalOr) return;
  const model::Region& input = InputShape(0);
  // Reducing visits every input element once, so the count takes y, x and z from the input
  // whatever is reduced. An input of 4 x 4 x 8 with batch 1 counts 128.
  const int64_t count = RangeSize(output_region().batch) * RangeSize(input.y) *
                        RangeSize(input.x) * RangeSize(input.z);
  switch (operation) {
    case kMax:
    case kLogicalAnd:
    case kLogicalOr:
      set_other_op_count(count);
      break;
    case kSum:
    case kMean:
      set_mac_count(count);
      break;
    default:
      Fatal(absl::StrFormat("REDUCTION layer \"%s\" has operation %d", name(),
                            operation));
  }
}

// The letters follow the order of the proto's list, so dimensions 2, 3 print as "xy". A dimension
// other than 1 to 3 prints nothing.
std::string ReductionLayer::ParametersToString() const {
  std::string reduced = "reduce: ";
  for (int dimension : parameters_.dimensions()) {
    if (dimension == 3) reduced += "y";
    if (dimension == 2) reduced += "x";
    if (dimension == 1) reduced += "z";
  }
  return absl::StrFormat(
      "op: %s %s %s",
      model::EnumName(
          parameters_.op(),
          model::ReductionLayerParameters_ReductionOperation_IsValid),
      reduced, ShapesToString());
}

void ReductionLayer::Prepare() {
  if (op() != kLogicalAnd && op() != kLogicalOr) return;
  // Must precede the access to element 0 below.
  if (input_quantization().empty()) Fatal("logical reduction without input");
  // Both sides must have unit quantization, since the logical operations get no rescaling of their
  // own here; either one failing is fatal.
  if (!IsUnitQuantization(InputDataType(*this), input_quantization()[0]) ||
      !IsUnitQuantization(OutputDataType(*this), output_quantization())) {
    Fatal(absl::StrFormat(
        "logical REDUCTION layer \"%s\" needs 8-bit unit quantization",
        name()));
  }
}

// Only max and mean reach the code below the switch, where the inputs of the output stage are
// gathered.
LayerEvaluator ReductionLayer::MakeEvaluator() const {
  switch (op()) {
    case kSum:
    case kLogicalAnd:
    case kLogicalOr:
      return Layer::MakeEvaluator();
    case kMax:
    case kMean:
      break;
    default:
      Fatal(absl::StrFormat("REDUCTION layer \"%s\" has operation %d", name(),
                            op()));
  }
  const model::Region& input = InputShape(0);
  ReductionOutputStageInputs in;
  in.op = op();
  in.reduces_y = reduces_y_;
  in.reduces_x = reduces_x_;
  in.reduces_z = reduces_z_;
  // These are the extents before reduction; together with the three flags they tell the output
  // stage how many elements are merged into one.
  in.input_y = static_cast<int32_t>(RangeSize(input.y));
  in.input_x = static_cast<int32_t>(RangeSize(input.x));
  in.input_z = static_cast<int32_t>(RangeSize(input.z));
  in.activation = layer_proto().actv_function();
  in.activation_is_spline = model::IsSplineFunctionKind(in.activation);
  in.function_mode = FunctionCaseTableValue(in.activation);
  in.float_source = SourceTypeIn3To5(*this);
  in.input_data_type = InputDataType(*this);
  in.output_data_type = OutputDataType(*this);
  in.input_records = StageRecords(input_quantization());
  in.output_record = StageRecord(output_quantization());
  // Holds a pointer to this layer, so it must not be called after the layer is gone.
  in.output_range = [this] { return OutputRange(); };
  in.spline = ActivationSplineReader(in.activation);
  return MakeReductionOutputStage(in);
}

RankingLayer::RankingLayer(const model::LayerProto& layer,
                           std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kRanking, 2);
  // Operation 0 counts as not set and is refused at construction; other values are not checked
  // here.
  if (layer_proto().ranking().op() == 0) {
    Fatal(absl::StrFormat("RANKING layer \"%s\" has no operation", name()));
  }
}

std::string RankingLayer::ParametersToString() const {
  return absl::StrFormat(
      "op: %s %s",
      model::EnumName(layer_proto().ranking().op(), model::RankingOp_IsValid),
      ShapesToString());
}

}  // namespace korvex
