/*
 * Turns one vtg operation into the options union of the graph flatbuffer.
 * TranslateAttributeOptions selects a case by the operation's type, copies its attributes into the
 * matching options struct and passes that to Of, which derives the union's kind from the struct's
 * type. Operations without settings therefore still need an empty struct, as it is what carries
 * their kind. Relayout is the only case that can fail; it has its own function because its layouts
 * are nested. No state is kept here between calls.
 */
#include "mlir/vts/op_options.h"

#include "absl/status/status.h"
#include "llvm/ADT/TypeSwitch.h"
#include "mlir/graph/ir/vtg_ops.h"

namespace mlir::veltran_graph {
namespace {

namespace vts = ::korvex::executable::vts;

template <typename Options>
vts::VtsOpOptionsUnion Of(Options options) {
  // Set records the kind the schema ties to Options and moves the struct into an object the union
  // owns, so kind and value always agree.
  vts::VtsOpOptionsUnion result;
  result.Set(std::move(options));
  return result;
}

// A missing attribute, one that is not an integer, and an integer ReadInteger yields no value for
// all become 0, so the flatbuffer does not tell them apart from a real 0.
int32_t Int32(Attribute attr) {
  auto integer = llvm::dyn_cast_or_null<IntegerAttr>(attr);
  return integer ? static_cast<int32_t>(ReadInteger(integer).value_or(0)) : 0;
}

absl::StatusOr<vts::VtsOpOptionsUnion> RelayoutOptions(RelayoutOp op) {
  vts::VtsRelayoutOptionsT options;
  for (Attribute element : op.getSubTensorLayouts()) {
    // The cast gives null for another attribute type, so that test has to come before the getters
    // are called on the layout.
    auto layout = llvm::dyn_cast<SubTensorLayout>(element);
    if (!layout || !layout.offset() || !layout.strides() ||
        !layout.dimensions())
      return absl::InvalidArgumentError(
          "vtg.relayout has a sub-tensor layout without offset, strides or "
          "dimensions");
    auto piece = std::make_unique<vts::VtsSubTensorLayoutT>();
    piece->offset = Int32(layout.offset());
    // Strides and dimensions treat odd elements differently: a stride that is not an integer is
    // stored as 0, while a dimension that is not a range fails the whole relayout.
    for (Attribute stride : layout.strides())
      piece->strides.push_back(Int32(stride));
    for (Attribute dimension : layout.dimensions()) {
      auto range = llvm::dyn_cast<RangeAttr>(dimension);
      if (!range)
        return absl::InvalidArgumentError(
            "vtg.relayout has a sub-tensor dimension that is not a range");
      auto out = std::make_unique<vts::VtsRangeT>();
      out->first = range.getFirst();
      out->second = range.getSecond();
      piece->dimensions.push_back(std::move(out));
    }
    // Pieces keep the order of the attribute. An error on a later piece discards those already
    // gathered, so a caller never receives a partial list.
    options.sub_tensor_layouts.push_back(std::move(piece));
  }
  return Of(std::move(options));
}

}  // namespace

absl::StatusOr<vts::VtsOpOptionsUnion> TranslateAttributeOptions(
    Operation* op) {
  using Result = absl::StatusOr<vts::VtsOpOptionsUnion>;
  // The result type is spelled out because the relayout case returns a StatusOr and the others a
  // plain union; both convert to Result.
  return llvm::TypeSwitch<Operation*, Result>(op)
      .Case([](BarrierOp) { return Of(vts::VtsBarrierOptionsT{}); })
      .Case([](RelayoutOp relayout) { return RelayoutOptions(relayout); })
      .Case([](AddOp) { return Of(vts::VtsAddOptionsT{}); })
      .Case([](SubOp) { return Of(vts::VtsSubOptionsT{}); })
      .Case([](MulOp) { return Of(vts::VtsMulOptionsT{}); })
      .Case([](LtOp) { return Of(vts::VtsLtOptionsT{}); })
      .Case([](LeOp) { return Of(vts::VtsLeOptionsT{}); })
      .Case([](EqOp) { return Of(vts::VtsEqOptionsT{}); })
      .Case([](NeOp) { return Of(vts::VtsNeOptionsT{}); })
      .Case([](GtOp) { return Of(vts::VtsGtOptionsT{}); })
      .Case([](GeOp) { return Of(vts::VtsGeOptionsT{}); })
      .Case([](MemoryCopyOp copy) {
        vts::VtsMemoryCopyOptionsT options;
        // The copy becomes a list of exactly one region, and only its size is filled in; whatever
        // else the struct holds keeps its default.
        auto region = std::make_unique<vts::VtsCopyRegionT>();
        region->size_bytes = copy.getSizeBytes();
        options.regions.push_back(std::move(region));
        return Of(std::move(options));
      })
      .Case([](OneHotOp one_hot) {
        vts::VtsOneHotOptionsT options;
        options.axis = Int32(one_hot.getAxisAttr());
        return Of(options);
      })
      .Case([](ReductionOp reduction) {
        vts::VtsReductionOptionsT options;
        // The comparison is exact: "SUM" is stored as 1 and every other operation type as 0.
        options.reduction_type = reduction.getOpType() == "SUM" ? 1 : 0;
        // Sign extension keeps negative dimensions negative whatever the integer's width, so -1 is
        // stored as -1.
        for (const llvm::APInt& dimension : reduction.getDimensions())
          options.dimensions.push_back(
              static_cast<int32_t>(dimension.getSExtValue()));
        return Of(std::move(options));
      })
      .Case([](CastOp) { return Of(vts::VtsCastOptionsT{}); })
      .Case([](GatherOp gather) {
        vts::VtsGatherOptionsT options;
        options.axis = Int32(gather.getAxisAttr());
        return Of(options);
      })
      .Case([](SliceOp slice) {
        vts::VtsSliceOptionsT options;
        // These go through Int32, so a slice lacking one of the attributes is written with 0 in
        // that field.
        options.in_begin = Int32(slice.getInBeginAttr());
        options.in_size = Int32(slice.getInSizeAttr());
        options.mode = Int32(slice.getModeAttr());
        return Of(options);
      })
      .Case([](ArithmeticRightShiftOp) {
        return Of(vts::VtsArithmeticRightShiftOptionsT{});
      })
      .Case([](BitwiseAndOp) { return Of(vts::VtsBitwiseAndOptionsT{}); })
      .Case([](LogicalAndOp) { return Of(vts::VtsLogicalAndOptionsT{}); })
      .Case([](PowOp) { return Of(vts::VtsPowOptionsT{}); })
      .Case([](SelectOp) { return Of(vts::VtsSelectOptionsT{}); })
      .Case([](AssignOp) { return Of(vts::VtsAssignOptionsT{}); })
      .Case(
          [](CastOuterSliceOp) { return Of(vts::VtsCastOuterSliceOptionsT{}); })
      .Case([](DimensionLengthOp) {
        return Of(vts::VtsDimensionLengthOptionsT{});
      })
      .Case(
          [](CopyOuterSliceOp) { return Of(vts::VtsCopyOuterSliceOptionsT{}); })
      .Case([](SetDimensionLengthOp) {
        return Of(vts::VtsSetDimensionLengthOptionsT{});
      })
      .Case([](MaximumOp) { return Of(vts::VtsMaximumOptionsT{}); })
      .Case([](MinimumOp) { return Of(vts::VtsMinimumOptionsT{}); })
      .Case([](RoiToTransformMatrixOp roi) {
        vts::VtsRoiToTransformMatrixOptionsT options;
        options.output_width = Int32(roi.getOutputWidthAttr());
        options.output_height = Int32(roi.getOutputHeightAttr());
        return Of(options);
      })
      .Case([](UniformRandomNumberGenerationOp) {
        return Of(vts::VtsUniformRandomNumberGenerationOptionsT{});
      })
      .Case([](TransformTensorBilinearOp bilinear) {
        vts::VtsTransformTensorBilinearOptionsT options;
        options.output_width = Int32(bilinear.getOutputWidthAttr());
        options.output_height = Int32(bilinear.getOutputHeightAttr());
        return Of(options);
      })
      .Case([](TransformLandmarksOp) {
        return Of(vts::VtsTransformLandmarksOptionsT{});
      })
      .Default([](Operation*) { return vts::VtsOpOptionsUnion(); });
}

}  // namespace mlir::veltran_graph
