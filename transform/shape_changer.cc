/*
 * Rewrites a model from the batch it computes to a smaller one by editing the extents held in
 * layer protos. The batch is first derived from the convolution-like and fully-connected layers,
 * and its quotient by the target is the divisor for inputs and reshapes. Regions are then cleared
 * and inferred again in topological order, during which constant operands of vector layers are cut
 * and output layers are matched to their inputs. At the end the batch is derived once more and
 * must equal the target. Models that cannot be folded yield FAILED_PRECONDITION, while broken
 * assumptions stop at the check macros.
 */
#include "transform/shape_changer.h"

#include <array>
#include <numeric>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;
using model::Region;

// Kinds whose output batch extent is read directly as the model batch times the current
// space-to-batch factor. Fully-connected layers are handled apart, because there the batch may sit
// in y or x.
bool CarriesTheBatch(LayerType kind) {
  return kind == k::kConvolution || kind == k::kDepthwiseConvolution ||
         kind == k::kTransposedConvolution || kind == k::kSfc ||
         kind == k::kMatrixMultiply;
}

int64_t ExactQuotient(int64_t a, int64_t b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

// Position order, batch first, which is the reverse of the dimension numbers (0 z, 1 x, 2 y, 3
// batch) that Region::range takes.
std::array<int64_t, 4> Sizes(const Region& region) {
  return {RangeSize(region.batch), RangeSize(region.y), RangeSize(region.x),
          RangeSize(region.z)};
}

}  // namespace

absl::Status ShapeChanger::Run() {
  if (!enabled) return absl::OkStatus();
  return FoldBatch(batch_size);
}

absl::StatusOr<int32_t> ShapeChanger::FindModelBatch() {
  // Running product of the batch growth caused by space-to-batch layers passed so far. After one
  // that turns batch 1 into 4, a convolution of batch 4 still counts as model batch 1; the
  // matching batch-to-space brings the factor back to 1.
  int64_t factor = 1;
  std::optional<int64_t> convolution, fully_connected;
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const Region& region = OutputRegion(name);
    KORVEX_VLOG(4) << absl::StrFormat("  layer %s: %s", name,
                                      model::RegionToString(region));
    const LayerType kind = KindOf(LayerProtoOf(name));
    const int64_t batch = RangeSize(region.batch);
    if (CarriesTheBatch(kind)) {
      const int64_t value = ExactQuotient(batch, factor);
      if (convolution.has_value() && *convolution != value) {
        return absl::FailedPreconditionError(
            absl::StrFormat("Model has inconsistent batch dimension: %d vs %d "
                            "(%s)",
                            *convolution, value, name));
      }
      convolution = value;
    } else if (kind == k::kFullyConnected) {
      const int64_t elements = model::RegionSize(region);
      // Everything but z is counted as batch, so an output of 8 rows with batch 1 yields 8. This
      // may be a multiple of the true batch, hence the gcd over all such layers instead of a
      // demand for equality.
      const int64_t value =
          ExactQuotient(ExactQuotient(elements, RangeSize(region.z)), factor);
      fully_connected = fully_connected.has_value()
                            ? std::gcd(*fully_connected, value)
                            : value;
    } else if (kind == k::kSpaceToBatch || kind == k::kBatchToSpace) {
      const std::vector<Region> inputs = InputRegions(name);
      KORVEX_CHECK(inputs.size() == 1);
      const int64_t in = RangeSize(inputs.front().batch);
      factor = kind == k::kSpaceToBatch
                   ? factor * ExactQuotient(batch, in)
                   : ExactQuotient(factor, ExactQuotient(in, batch));
    }
  }
  if (convolution.has_value() && fully_connected.has_value()) {
    // The fully-connected value only has to be a multiple of the convolution batch: 8 against 4 is
    // accepted and gives 4, while 6 against 4 is an error.
    if (*fully_connected % *convolution != 0) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Model has inconsistent batch dimension: %d (other) vs %d (fc)",
          *convolution, *fully_connected));
    }
    return static_cast<int32_t>(*convolution);
  }
  if (fully_connected.has_value())
    return static_cast<int32_t>(*fully_connected);
  if (convolution.has_value()) return static_cast<int32_t>(*convolution);
  // With neither kind of layer present the model counts as batch 1, so folding to 1 does nothing.
  return 1;
}

absl::StatusOr<Region> ShapeChanger::ShrinkBatch(const Region& region,
                                                 int32_t divisor) const {
  // A divisor of 1 would divide every extent, so the search would stop at batch and change
  // nothing. From 2 upwards an extent of 1 is never divisible, which lets the loop step over
  // leading ones.
  KORVEX_CHECK(divisor >= 2);
  Region shrunk = region;
  // Positions from batch: dimension number 3 - position.
  for (int position = 0; position < 4; ++position) {
    const int dimension = 3 - position;
    const int64_t size = RangeSize(region.range(dimension));
    if (size % divisor == 0) {
      shrunk.SetDimensionRange(dimension, size / divisor);
      return shrunk;
    }
    // Reached only for an extent the divisor does not divide. Skipping one larger than 1 would
    // take the division past real data, so 2x3x5x7 with divisor 4 fails here at batch.
    KORVEX_INTERNAL_CHECK(size == 1);
  }
  return absl::FailedPreconditionError(
      absl::StrFormat("Cannot find batch dimension: batch divisor %d, shape %s",
                      divisor, model::RegionToString(region)));
}

// Protos are edited in place as the layers are visited, so an error returned midway leaves the
// earlier layers already rewritten.
absl::Status ShapeChanger::FoldBatch(int32_t target) {
  absl::StatusOr<int32_t> batch = FindModelBatch();
  if (!batch.ok()) return batch.status();
  if (*batch == target) return absl::OkStatus();
  // The target must divide the model batch. Since equal values returned above, the quotient is at
  // least 2, as ShrinkBatch requires: batch 4 to target 1 gives 4.
  const int32_t divisor = static_cast<int32_t>(ExactQuotient(*batch, target));
  const std::vector<std::string> order = name_graph().TopologicalOrder();
  for (const std::string& name : order) {
    const Region& region = RegionOf(name);
    model::LayerProto& layer = MutableLayerProtoOf(name);
    switch (KindOf(layer)) {
      case k::kConstant:
        // The batch extent is set to the target outright, not divided; y, x and z stay. Where a
        // vector layer needs a smaller constant still, ShrinkVectorConstants cuts it later.
        layer.mutable_constant()->set_batch_dim(target);
        break;
      case k::kReshape: {
        absl::StatusOr<Region> shrunk = ShrinkBatch(region, divisor);
        if (!shrunk.ok()) return shrunk.status();
        KORVEX_VLOG(4) << absl::StrFormat("  Reshape %s: %s -> %s", name,
                                          model::RegionToString(region),
                                          model::RegionToString(*shrunk));
        // All four extents are written, because the divided one need not be batch: 1x8x8x3 with
        // divisor 4 becomes 1x2x8x3.
        const std::array<int64_t, 4> sizes = Sizes(*shrunk);
        model::ReshapeLayerParameters* reshape = layer.mutable_reshape();
        reshape->set_batch_out_dim(static_cast<int32_t>(sizes[0]));
        reshape->set_y_out_dim(static_cast<int32_t>(sizes[1]));
        reshape->set_x_out_dim(static_cast<int32_t>(sizes[2]));
        reshape->set_z_out_dim(static_cast<int32_t>(sizes[3]));
        break;
      }
      case k::kInput: {
        absl::StatusOr<Region> shrunk = ShrinkBatch(region, divisor);
        if (!shrunk.ok()) return shrunk.status();
        // The input carries two shapes, the one stored in its proto and the region used for
        // inference. Each is divided on its own; the first goes back to shape, the second to
        // padded_shape.
        absl::StatusOr<Region> stored =
            ShrinkBatch(model::RegionFromProto(layer.input().shape()), divisor);
        if (!stored.ok()) return stored.status();
        KORVEX_VLOG(4) << absl::StrFormat("  Input %s: %s -> %s", name,
                                          model::RegionToString(region),
                                          model::RegionToString(*shrunk));
        // If batch, y and x are all 1, ShrinkBatch falls through to z and would divide the
        // channels. An input is refused in that case, before its proto is touched.
        if (shrunk->z != region.z) {
          return absl::FailedPreconditionError(
              "Batch elements cannot be transferred in z-dimension.");
        }
        *layer.mutable_input()->mutable_shape() = model::RegionToProto(*stored);
        *layer.mutable_input()->mutable_padded_shape() =
            model::RegionToProto(*shrunk);
        break;
      }
      default:
        break;
    }
  }
  // Has to follow the loop above, since it clears the old regions and infers new ones from the
  // extents just written.
  if (absl::Status status = ShrinkVectorConstants(); !status.ok()) {
    return status;
  }
  for (const std::string& name : order) {
    // Called for its effect on every layer, not just outputs, so that the regions of an output's
    // inputs are inferred from the folded extents by the time they are read.
    OutputRegion(name);
    model::LayerProto& layer = MutableLayerProtoOf(name);
    if (KindOf(layer) != k::kOutput) continue;
    const std::vector<Region> inputs = InputRegions(name);
    KORVEX_CHECK(inputs.size() == 1);
    model::RegionProto* stored =
        layer.mutable_output()->mutable_output_region();
    // A single stored range describes z alone. Its last index is inclusive, so a z size of 8 is
    // stored as last 7. With four ranges the whole region is replaced by that of the input.
    if (stored->ranges_size() == 1) {
      model::IndexRangeProto* range = stored->mutable_ranges(0);
      KORVEX_CHECK(range->segments_size() == 1 &&
                   !range->segments(0).padding() &&
                   range->segments(0).first() == 0);
      range->mutable_segments(0)->set_last(
          static_cast<int32_t>(RangeSize(inputs.front().z)) - 1);
    } else {
      KORVEX_CHECK(stored->ranges_size() == 4);
      *stored = model::RegionToProto(inputs.front());
    }
  }
  // Output protos have changed since their regions were inferred, so the closing batch check must
  // start from nothing cached.
  ClearRegions();
  absl::StatusOr<int32_t> folded = FindModelBatch();
  if (!folded.ok()) return folded.status();
  KORVEX_INTERNAL_CHECK(*folded == target);
  return absl::OkStatus();
}

// Expects the folded extents to be in the protos already. Topological order ensures that both
// operands are settled before the vector layer that combines them is inferred.
absl::Status ShapeChanger::ShrinkVectorConstants() {
  ClearRegions();
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const model::LayerProto& layer = LayerProtoOf(name);
    if (KindOf(layer) == k::kVector) {
      const std::vector<std::string>& inputs = name_graph().Predecessors(name);
      KORVEX_CHECK(inputs.size() >= 2);
      const Region a = OutputRegion(inputs[0]);
      const Region b = OutputRegion(inputs[1]);
      Region common = a;
      model::RegionIntersect(&common, b);
      KORVEX_VLOG(4) << absl::StrFormat(
          "  Vector %s: lhs %s(%s), rhs %s(%s)", name, inputs[0],
          model::RegionToString(a), inputs[1], model::RegionToString(b));
      if (a != b) {
        if (KindOf(LayerProtoOf(inputs[0])) == k::kConstant) {
          // A constant contained in the other operand is left as it is. Only one that reaches
          // beyond it is cut to the intersection: 1x4x1x8 against a folded 1x1x1x8 becomes
          // 1x1x1x8.
          if (!model::RegionContains(b, a)) {
            KORVEX_VLOG(4) << absl::StrFormat(
                "  Vector %s has constant lhs: lhs %s(%s), rhs %s(%s)", name,
                inputs[0], model::RegionToString(a), inputs[1],
                model::RegionToString(b));
            if (absl::Status s = ShrinkConstant(inputs[0], a, common);
                !s.ok()) {
              return s;
            }
            // The constant's region was inferred from its old extents, so it is replaced to agree
            // with the proto that ShrinkConstant has just edited.
            SetRegion(inputs[0], common);
          }
        } else if (KindOf(LayerProtoOf(inputs[1])) == k::kConstant &&
                   !model::RegionContains(a, b) && RangeSize(b.batch) > 1) {
          KORVEX_VLOG(4) << absl::StrFormat(
              "  Vector %s has constant rhs: lhs %s(%s), rhs %s(%s)", name,
              inputs[0], model::RegionToString(a), inputs[1],
              model::RegionToString(b));
          if (absl::Status s = ShrinkConstant(inputs[1], b, common); !s.ok()) {
            return s;
          }
          SetRegion(inputs[1], common);
        }
      }
    }
    // Comes after any cut, so that the vector layer's own region is inferred from the operand's
    // new size.
    OutputRegion(name);
  }
  return absl::OkStatus();
}

absl::Status ShapeChanger::ShrinkConstant(const std::string& constant,
                                          const Region& old_region,
                                          const Region& new_region) {
  // The constant may only lose extent. Each dimension that shrinks must hold repeated values, and
  // all are tested before the first write, so a refused constant keeps its extents.
  KORVEX_CHECK(model::RegionContains(old_region, new_region));
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (RangeSize(new_region.range(dimension)) >=
        RangeSize(old_region.range(dimension))) {
      continue;
    }
    if (!ConstantIsUniformAlong(constant, dimension)) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Constant layer has non uniform values on dimension %d. Cannot be "
          "shrunken.",
          dimension));
    }
  }
  // Only the declared extents change here; the stored parameter array is not touched.
  const std::array<int64_t, 4> sizes = Sizes(new_region);
  model::ConstantLayerParameters* parameters =
      MutableLayerProtoOf(constant).mutable_constant();
  parameters->set_batch_dim(static_cast<int32_t>(sizes[0]));
  parameters->set_y_dim(static_cast<int32_t>(sizes[1]));
  parameters->set_x_dim(static_cast<int32_t>(sizes[2]));
  parameters->set_z_dim(static_cast<int32_t>(sizes[3]));
  return absl::OkStatus();
}

// Compares each element with the one at index 0 along the tested axis. An extent of 1 compares
// elements with themselves and yields true, as does an array without elements.
bool ShapeChanger::ConstantIsUniformAlong(const std::string& constant,
                                          int dimension) const {
  const TypedArray& values = ParameterArrayOf(LayerProtoOf(constant));
  // The array as [batch, y, x, z], missing leading extents being 1.
  std::array<int64_t, 4> dims = {1, 1, 1, 1};
  const std::vector<int32_t>& stored = values.dims();
  KORVEX_CHECK(stored.size() <= 4);
  for (size_t i = 0; i < stored.size(); ++i) {
    // Stored extents are aligned to the right: a one-dimensional array of 8 is read as 1x1x1x8, so
    // its values lie along z.
    dims[4 - stored.size() + i] = stored[i];
  }
  const int axis = 3 - dimension;
  std::array<int64_t, 4> at = {0, 0, 0, 0};
  for (at[0] = 0; at[0] < dims[0]; ++at[0]) {
    for (at[1] = 0; at[1] < dims[1]; ++at[1]) {
      for (at[2] = 0; at[2] < dims[2]; ++at[2]) {
        for (at[3] = 0; at[3] < dims[3]; ++at[3]) {
          std::array<int64_t, 4> base = at;
          base[axis] = 0;
          // Row-major offset with z running fastest. In a 2x1x1x4 array, [1][0][0][1] is element
          // 5.
          auto offset = [&](const std::array<int64_t, 4>& p) {
            return ((p[0] * dims[1] + p[1]) * dims[2] + p[2]) * dims[3] + p[3];
          };
          // Raw bits are compared, so values count as equal only if their encodings match.
          const uint32_t value = values.GetBits(offset(at));
          const uint32_t reference = values.GetBits(offset(base));
          if (value != reference) {
            KORVEX_VLOG(4) << absl::StrFormat(
                "Non uniform value in dim %d: %d vs %d in [%d][%d][%d][%d]",
                dimension, value, reference, at[0], at[1], at[2], at[3]);
            return false;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace korvex
