/*
 * Fills the parts of a LayerProto that different operation kinds have in common, such as weight
 * and bias references, host data type and loop edges, and reads extents out of shapes. Names come
 * from the context's mapper and constants from the context's map, so a constant has to be recorded
 * before a layer that reads it is converted. Optional parts that are absent leave their fields
 * unset, while a required part that is missing comes back as an error status.
 */
#include "mlir/translate/translation_context.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/tensor_types.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;

// `back` counts from 1 at the last dimension. For [8, 16], 1 gives 16, 2 gives 8, and 3 gives 1
// because the shape has no such dimension.
int32_t DimensionFromBack(llvm::ArrayRef<int64_t> shape, size_t back) {
  if (shape.size() < back) return 1;
  return static_cast<int32_t>(shape[shape.size() - back]);
}

// The match is exact and case-sensitive; other text, or an attribute that is not a string, becomes
// UNSPECIFIED_DIRECTION instead of an error.
korvex::model::LoopEdgeDirection DirectionOf(Attribute attr) {
  auto text = llvm::dyn_cast<StringAttr>(attr);
  if (text && text.getValue() == "FORWARD") return korvex::model::FORWARD;
  if (text && text.getValue() == "BACKWARD") return korvex::model::BACKWARD;
  return korvex::model::UNSPECIFIED_DIRECTION;
}

}  // namespace

std::string UniqueName(TranslationContext& context, Operation* op) {
  return context.mapper->GetUniqueName(op).str();
}

std::string ProducerName(TranslationContext& context, Value value) {
  // A block argument has no defining operation, so the mapper is asked about the value itself.
  if (Operation* op = value.getDefiningOp()) return UniqueName(context, op);
  return context.mapper->GetUniqueName(value).str();
}

void AddInputName(LayerProto& layer, absl::string_view name) {
  layer.add_input_layers(std::string(name));
}

// The pointer refers to an entry inside context.constants. Recording another constant may rehash
// the map and invalidate it, so use it before the next insertion.
absl::StatusOr<const ConstantRecord*> RecordOfOperand(
    TranslationContext& context, Operation* op, unsigned index) {
  // An index past the last operand falls through to the same error as an operand without a record.
  if (index < op->getNumOperands()) {
    auto it = context.constants.find(op->getOperand(index));
    if (it != context.constants.end()) return &it->second;
  }
  const std::string text =
      absl::StrFormat("Operand %d of %s is not a recorded constant", index,
                      op->getName().getStringRef().str());
  op->emitOpError(text);
  return absl::InternalError(text);
}

// A weight is required: an operand of none type is not excused here as it is in SetBias, and fails
// because no record exists for it.
absl::Status SetWeight(TranslationContext& context, Operation* op,
                       unsigned index, LayerProto& layer) {
  absl::StatusOr<const ConstantRecord*> record =
      RecordOfOperand(context, op, index);
  if (!record.ok()) return record.status();
  layer.set_parameter_index((*record)->index);
  *layer.mutable_parameter_type() = (*record)->type;
  return absl::OkStatus();
}

absl::Status SetBias(TranslationContext& context, Operation* op, unsigned index,
                     LayerProto& layer) {
  // With a none-typed bias the index stays unset, which later checks read as "no bias". An index
  // out of range is not treated that way; it goes on to RecordOfOperand and fails.
  if (index < op->getNumOperands() &&
      llvm::isa<NoneType>(op->getOperand(index).getType()))
    return absl::OkStatus();
  absl::StatusOr<const ConstantRecord*> record =
      RecordOfOperand(context, op, index);
  if (!record.ok()) return record.status();
  layer.set_bias_index((*record)->index);
  *layer.mutable_bias_type() = (*record)->type;
  return absl::OkStatus();
}

absl::StatusOr<korvex::model::RegionProto> RegionOfShape(
    Operation* op, llvm::ArrayRef<int64_t> shape) {
  bool sized = shape.size() == 4;
  // A dynamic extent is stored as a negative marker, so this one comparison rejects it along with
  // zero: [1, 0, 3, 4] fails.
  for (int64_t extent : shape) sized = sized && extent >= 1;
  if (!sized) {
    std::string dims;
    // Dynamic extents are printed as -1 in place of MLIR's internal marker, for example "1, -1, 3,
    // 4".
    for (int64_t extent : shape)
      absl::StrAppend(&dims, dims.empty() ? "" : ", ",
                      ShapedType::isDynamic(extent) ? -1 : extent);
    return ContractError(
        op, absl::StrCat("shape [", dims, "] is not four static extents"));
  }
  return korvex::model::RegionToProto(
      korvex::model::DenseRegion(shape[0], shape[1], shape[2], shape[3]));
}

absl::Status SetHostDataType(Operation* op, LayerProto& layer) {
  auto host = op->getAttrOfType<TypeAttr>("host_data_type");
  if (!host) return absl::OkStatus();
  absl::StatusOr<int> data_type = ConvertElementType(host.getValue());
  if (!data_type.ok())
    return ContractError(
        op, absl::StrCat("host_data_type: ", data_type.status().message()));
  layer.set_host_data_type(static_cast<korvex::model::DataType>(*data_type));
  return absl::OkStatus();
}

// The layer must already have its name, because the loop information copies it.
void AddLoopInfo(TranslationContext& context, Operation* op,
                 LayerProto& layer) {
  if (op->getNumResults() == 0) return;
  Value result = op->getResult(0);
  // A user appears once per use; each description counts once.
  llvm::SmallPtrSet<Operation*, 4> seen;
  for (Operation* user : result.getUsers()) {
    auto loop_info = llvm::dyn_cast<LoopInfoOp>(user);
    // A loop_info can also use this value as a target or source; it describes the value only when
    // it is operand 0.
    if (!loop_info || loop_info->getOperand(0) != result) continue;
    if (!seen.insert(user).second) continue;
    // The message is created on the first match, so has_loop_info stays false without one. Several
    // descriptions append their edges to the same message.
    korvex::model::LoopInfoProto* info = layer.mutable_loop_info();
    info->set_layer_name(layer.name());
    auto targets = loop_info.getTargets();
    auto sources = loop_info.getSources();
    ArrayAttr directions = loop_info.getEdgeAttributes();
    auto iterations = loop_info.getIterations().getValues<llvm::APInt>();
    // The shortest list decides, which keeps every index below in range: three targets, three
    // sources, two directions and three iteration counts give two edges.
    const size_t count =
        std::min({targets.size(), sources.size(), directions.size(),
                  static_cast<size_t>(loop_info.getIterations().size())});
    auto iteration = iterations.begin();
    for (size_t i = 0; i < count; ++i, ++iteration) {
      korvex::model::LoopEdgeProto* edge = info->add_edges();
      edge->set_target_layer(ProducerName(context, targets[i]));
      if (!llvm::isa<NoneType>(sources[i].getType()))
        edge->set_source_layer(ProducerName(context, sources[i]));
      edge->set_direction(DirectionOf(directions[i]));
      edge->set_iterations(static_cast<int32_t>((*iteration).getSExtValue()));
    }
  }
}

// Counting from the back ignores extra leading dimensions: for [2, 1, 8, 8, 3] the batch size is
// 1, not 2.
int32_t BatchSize(llvm::ArrayRef<int64_t> shape) {
  return DimensionFromBack(shape, 4);
}
int32_t YSize(llvm::ArrayRef<int64_t> shape) {
  return DimensionFromBack(shape, 3);
}
int32_t XSize(llvm::ArrayRef<int64_t> shape) {
  return DimensionFromBack(shape, 2);
}
int32_t ZSize(llvm::ArrayRef<int64_t> shape) {
  return DimensionFromBack(shape, 1);
}

// The array belongs to the type's storage in the MLIR context, so it outlives the value. The rank
// test comes first because getShape requires a rank.
llvm::ArrayRef<int64_t> ShapeOf(Value value) {
  auto shaped = llvm::dyn_cast<ShapedType>(value.getType());
  if (!shaped || !shaped.hasRank()) return {};
  return shaped.getShape();
}

}  // namespace mlir::veltran_layer
