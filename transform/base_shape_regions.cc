// Step 6 of shape optimization: around each reshape, a region of layers
// that work as well in another shape of the same element count moves to a
// common base shape, when that removes more reshapes than it adds.

#include <map>
#include <set>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/shape_optimization.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::RangeSize;
using model::Region;

// These kinds end a region whatever their level. An inter-die output is not among them, so it can
// pass, and CollectBaseShapeRegion has to deal with that case itself.
bool IsBoundaryKind(LayerType kind) {
  return kind == k::kInput || kind == k::kReshape || kind == k::kConstant ||
         kind == k::kOutput || kind == k::kInterDieInput;
}

// How many dimensions, from z outwards, the reshape keeps unchanged.
int UnchangedInnerDimensions(const Region& input, const Region& output) {
  // Only sizes are compared, and counting stops at the first difference. Sizes 16, 4, 4, 1
  // reshaped to 16, 16, 1, 1 give 1, although the last dimension matches as well.
  int kept = 0;
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (RangeSize(input.range(dimension)) != RangeSize(output.range(dimension)))
      break;
    ++kept;
  }
  return kept;
}

}  // namespace

// A layer passes when its level lies within the dimensions the reshape leaves alone, so it can
// work in either shape. Layers that pass form the inside of a region; those that don't become its
// sources and sinks.
bool ShapeOptimization::Passes(const std::string& layer, int kept) const {
  const LayerProto& proto = LayerProtoOf(layer);
  return !IsBoundaryKind(KindOf(proto)) && LayerProtoKindLevel(proto) <= kept;
}

// Gives the shape a source should have once its region uses `base`. That is `base` itself, unless
// the only consumer has a different element count, as when it broadcasts a smaller operand.
Region ShapeOptimization::BaseShapeOf(const std::string& layer,
                                      const Region& base) {
  const std::vector<std::string>& consumers = name_graph().Successors(layer);
  KORVEX_CHECK(!consumers.empty());
  Region shape = base;
  if (consumers.size() != 1) return shape;
  const Region& own = OutputRegion(layer);
  const Region& next = OutputRegion(consumers.front());
  if (model::RegionSize(own) == model::RegionSize(next)) return shape;
  // Dimensions the consumer widens stay single in the member.
  for (int dimension = 0; dimension < 4; ++dimension) {
    // Say the source has sizes 16, 1, 1, 1, its consumer 16, 4, 4, 1 and the base is 16, 16, 1, 1.
    // Dimensions 1 and 2 are widened by the consumer, so they become 1 and the source keeps 16, 1,
    // 1, 1.
    if (RangeSize(own.range(dimension)) < RangeSize(next.range(dimension))) {
      shape.SetDimensionRange(dimension, 1);
    }
  }
  return shape;
}

void ShapeOptimization::PropagateBaseShapes() {
  const std::vector<std::string> order = name_graph().TopologicalOrder();
  // Works out every output region before anything changes. ConvertRegionToBaseShape relies on
  // these remembered shapes while it edits the layers.
  for (const std::string& name : order) OutputRegion(name);
  for (const std::string& name : order) {
    // The order is a snapshot. A conversion may have removed a later reshape from the graph, so
    // presence is checked first; reshapes inserted on the way are not visited.
    if (!IsPresent(name) || KindOf(LayerProtoOf(name)) != k::kReshape) continue;
    const std::vector<std::string> inputs = name_graph().Predecessors(name);
    KORVEX_CHECK(inputs.size() == 1);
    const int kept =
        UnchangedInnerDimensions(OutputRegion(inputs[0]), OutputRegion(name));
    KORVEX_VLOG(3) << "Base shape around " << name << ", " << kept
                   << " dimensions kept";
    // The layers below the reshape are tried first, then those above. The first conversion can
    // remove the reshape itself, which ends the work on it.
    for (bool down : {true, false}) {
      if (!IsPresent(name)) break;
      // The reshape is in the region from the start, so the walk stops when it comes back to it.
      std::set<std::string> region = {name};
      const std::vector<std::string> neighbours =
          down ? name_graph().Successors(name)
               : name_graph().Predecessors(name);
      bool collected = true;
      for (const std::string& neighbour : neighbours) {
        if (!CollectBaseShapeRegion(neighbour, down, region, kept)) {
          collected = false;
          break;
        }
      }
      if (!collected) continue;
      KORVEX_VLOG(3) << "Base-shape region of " << region.size() << " layers";
      ConvertRegionToBaseShape(GenericGraph<std::string>(name_graph(), region),
                               kept);
    }
  }
}

// Grows the region from `layer`, where `down` tells that it was reached from one of its inputs. It
// returns false when the region cannot be used at all, and the caller then drops what was
// gathered.
bool ShapeOptimization::CollectBaseShapeRegion(const std::string& layer,
                                               bool down,
                                               std::set<std::string>& region,
                                               int kept) {
  if (region.count(layer) != 0) return true;
  const LayerProto& proto = LayerProtoOf(layer);
  if (KindOf(proto) == k::kInterDieOutput && Passes(layer, kept)) {
    KORVEX_VLOG(4) << "Region reaches inter-die output " << layer;
    return false;
  }
  // Inserted before the recursion, because the walk goes both up and down and would otherwise
  // bounce between a layer and its consumer forever.
  region.insert(layer);
  const bool passes = Passes(layer, kept);
  // A layer that passes spreads the region both ways. One that doesn't, reached from above, is a
  // sink and adds its other inputs; reached from below it is a source and adds its other
  // consumers, since they all read the output whose shape would change.
  if (passes || down) {
    const std::vector<std::string> inputs = name_graph().Predecessors(layer);
    for (const std::string& input : inputs) {
      if (!CollectBaseShapeRegion(input, false, region, kept)) return false;
    }
  }
  if (passes || !down) {
    const std::vector<std::string> consumers = name_graph().Successors(layer);
    for (const std::string& consumer : consumers) {
      if (!CollectBaseShapeRegion(consumer, true, region, kept)) return false;
    }
  }
  return true;
}

Region ShapeOptimization::ChooseBaseShape(
    const GenericGraph<std::string>& region) {
  // Regions in the order first counted; a tie goes to the earliest.
  std::vector<std::pair<Region, int>> counts;
  // A linear search is enough here: it needs nothing but equality of regions and keeps the order
  // in which they were first seen.
  auto count = [&](const Region& shape) {
    for (auto& [counted, n] : counts) {
      if (counted == shape) {
        ++n;
        return;
      }
    }
    counts.push_back({shape, 1});
  };
  for (const std::string& source : region.Sources()) {
    if (KindOf(LayerProtoOf(source)) != k::kReshape) continue;
    const std::vector<std::string>& inputs = name_graph().Predecessors(source);
    KORVEX_CHECK(inputs.size() == 1);
    // A source reshape votes for the shape it reads and a sink reshape for the shape it produces,
    // since that base makes the reshape needless.
    count(OutputRegion(inputs[0]));
  }
  for (const std::string& sink : region.Sinks()) {
    if (KindOf(LayerProtoOf(sink)) == k::kReshape) count(OutputRegion(sink));
  }
  const std::pair<Region, int>* best = nullptr;
  for (const auto& entry : counts) {
    // The strict comparison keeps the earliest entry on a tie. Votes A, B, B choose B, while A, B
    // choose A, and sources vote before sinks.
    if (best == nullptr || entry.second > best->second) best = &entry;
  }
  if (counts.size() > 1) {
    KORVEX_VLOG(4) << "Base shape " << model::RegionToString(best->first)
                   << " chosen of " << counts.size();
  }
  // Without a reshape at the edges there are no votes, and the result is a default Region. The
  // profitability check tests validity before it uses the shape.
  return best == nullptr ? Region() : best->first;
}

bool ShapeOptimization::BaseShapeConversionIsProfitable(
    const GenericGraph<std::string>& region, int kept) {
  const std::vector<std::string> sources = region.Sources();
  const std::vector<std::string> sinks = region.Sinks();
  KORVEX_CHECK(!sources.empty() && !sinks.empty());
  for (const auto* edge : {&sources, &sinks}) {
    // The walk adds the inputs and consumers of a layer that passes, so such a layer could sit at
    // an edge only if it had none on that side.
    for (const std::string& layer : *edge) KORVEX_CHECK(!Passes(layer, kept));
  }
  const Region base = ChooseBaseShape(region);
  if (!model::RegionIsValid(base)) return false;
  int removed = 0, added = 0;
  bool z_changes = false;
  int64_t max_z = 0;
  for (const std::string& source : sources) {
    const Region shape = BaseShapeOf(source, base);
    const Region& own = OutputRegion(source);
    // A reshape cannot change the number of elements, so one source that does not fit the base
    // rules out the whole region.
    if (model::RegionSize(shape) != model::RegionSize(own)) {
      KORVEX_VLOG(4) << absl::StrFormat(
          "    source node has different number of elements: %s vs %s: %s",
          model::RegionToString(shape), model::RegionToString(own), source);
      return false;
    }
    max_z = std::max(max_z, RangeSize(own.z));
    const LayerType kind = KindOf(LayerProtoOf(source));
    if (kind == k::kReshape) {
      const Region& input = OutputRegion(name_graph().Predecessors(source)[0]);
      // A reshape that already reads the base can go. Any other source reshape is merely given new
      // output dimensions, and inputs and constants are reshaped in place, so none of these counts
      // as added.
      if (input == base) ++removed;
      if (RangeSize(input.z) != RangeSize(own.z)) z_changes = true;
    } else if (kind != k::kInput && kind != k::kConstant) {
      if (name_graph().Successors(source).size() >= 2) return false;
      ++added;
    }
  }
  bool output_sink = false;
  for (const std::string& sink : sinks) {
    const std::vector<std::string>& inputs = name_graph().Predecessors(sink);
    const LayerType kind = KindOf(LayerProtoOf(sink));
    if (kind != k::kReshape && kind != k::kOutput && inputs.size() >= 2) {
      return false;
    }
    KORVEX_CHECK(inputs.size() == 1);
    const Region& input = OutputRegion(inputs[0]);
    max_z = std::max(max_z, RangeSize(input.z));
    if (kind == k::kReshape) {
      if (OutputRegion(sink) == base) ++removed;
      if (RangeSize(OutputRegion(sink).z) != RangeSize(input.z)) {
        z_changes = true;
      }
    } else if (kind == k::kOutput) {
      output_sink = true;
      auto it = output_fitter_choices_.find(sink);
      // An output layer is accepted only if a choice of exactly {2, 2, 2} is recorded for it;
      // having no record also refuses the region.
      if (it == output_fitter_choices_.end() ||
          it->second != OutputFitterChoices{2, 2, 2}) {
        return false;
      }
    } else {
      ++added;
    }
  }
  // A source reshape from z 16 to z 4 sets z_changes and makes max_z at least 4, so the region is
  // refused. From z 16 to z 1 it can go ahead, provided the other edges also have z 1 on the
  // region's side and no output layer is a sink.
  if (z_changes && (output_sink || max_z >= 2)) {
    KORVEX_VLOG(4) << "Base shape would move elements across z";
    return false;
  }
  // Breaking even is not enough. Two reshapes that undo each other around a passing layer give
  // removed 2 and added 0, while removing one and adding one leaves the graph alone.
  return removed > added;
}

void ShapeOptimization::ConvertRegionToBaseShape(
    const GenericGraph<std::string>& region, int kept) {
  if (!BaseShapeConversionIsProfitable(region, kept)) return;
  const Region base = ChooseBaseShape(region);
  KORVEX_VLOG(3) << "Converting to base shape " << model::RegionToString(base);
  std::set<std::string> touched;
  const std::vector<std::string> sources = region.Sources();
  const std::vector<std::string> sinks = region.Sinks();
  // Output layers come first, while their inputs' regions still describe the old shape. The output
  // region records that shape, with dimension 0 taken from the layer's own region size.
  for (const std::string& sink : sinks) {
    LayerProto& layer = MutableLayerProtoOf(sink);
    if (KindOf(layer) != k::kOutput) continue;
    const std::vector<std::string>& inputs = name_graph().Predecessors(sink);
    KORVEX_CHECK(inputs.size() == 1);
    Region shape = OutputRegion(inputs[0]);
    shape.SetDimensionRange(0, model::OutputLayerRegionSize(layer));
    *layer.mutable_output()->mutable_output_region() =
        model::RegionToProto(shape);
  }
  for (const std::string& source : sources) {
    const Region shape = BaseShapeOf(source, base);
    LayerProto& layer = MutableLayerProtoOf(source);
    switch (KindOf(layer)) {
      case k::kInput:
        *layer.mutable_input()->mutable_shape() = model::RegionToProto(shape);
        *layer.mutable_input()->mutable_padded_shape() =
            model::RegionToProto(shape);
        break;
      case k::kConstant: {
        model::ConstantLayerParameters* constant = layer.mutable_constant();
        // Both z fields are overwritten below with the same value, so they must agree beforehand.
        KORVEX_CHECK(constant->z_dim() == constant->inferred_z_dim());
        const int32_t b = static_cast<int32_t>(RangeSize(shape.batch));
        const int32_t y = static_cast<int32_t>(RangeSize(shape.y));
        const int32_t x = static_cast<int32_t>(RangeSize(shape.x));
        const int32_t z = static_cast<int32_t>(RangeSize(shape.z));
        constant->set_y_dim(y);
        constant->set_x_dim(x);
        constant->set_z_dim(z);
        constant->set_inferred_z_dim(z);
        constant->set_batch_dim(b);
        const TypedArray values = ParameterArrayOf(layer);
        // Widening the first factor makes the whole product 64-bit. The copy below would leave
        // gaps or overrun if the counts differed.
        KORVEX_CHECK(values.size() == int64_t{b} * y * x * z);
        TypedArray reshaped(values.type(), {b, y, x, z});
        // Elements keep their flat order and are copied as raw bits, so the element type does not
        // matter and no value is converted.
        for (int32_t n = 0; n < values.size(); ++n) {
          reshaped.SetBits(n, values.GetBits(n));
        }
        store()->InsertArray(ParameterKeyOf(source), std::move(reshaped));
        break;
      }
      case k::kReshape: {
        const std::string input = name_graph().Predecessors(source)[0];
        // A reshape to the shape its input already has does nothing. Its consumers are moved to
        // the input before it is removed, so none is left reading a missing layer.
        if (OutputRegion(input) == shape) {
          KORVEX_VLOG(5) << "Removing source reshape " << source;
          RedirectAllConsumers(source, input);
          RemoveLayer(source);
        } else {
          KORVEX_VLOG(5) << "Source reshape " << source << " to base shape";
          model::ReshapeLayerParameters* reshape = layer.mutable_reshape();
          reshape->set_batch_out_dim(
              static_cast<int32_t>(RangeSize(shape.batch)));
          reshape->set_y_out_dim(static_cast<int32_t>(RangeSize(shape.y)));
          reshape->set_x_out_dim(static_cast<int32_t>(RangeSize(shape.x)));
          reshape->set_z_out_dim(static_cast<int32_t>(RangeSize(shape.z)));
        }
        break;
      }
      default: {
        const std::string reshape =
            MakeUniqueNameJoined(source, "reshape_to_base_shape");
        KORVEX_VLOG(5) << "Reshaping " << source << " to the base shape";
        // Copied before the insertion. The new reshape reads `source` too, and a list taken
        // afterwards could include it and make it read itself.
        const std::vector<std::string> consumers =
            name_graph().Successors(source);
        InsertLayerAfter(
            model::MakeReshapeLayerToRegion(reshape, shape, source), source);
        RedirectConsumers(source, reshape, consumers, /*first_only=*/false);
        touched.insert(reshape);
      }
    }
  }
  for (const std::string& sink : sinks) {
    // The list of sinks was made before the source loop, which may have removed layers.
    if (!IsPresent(sink)) continue;
    const LayerType kind = KindOf(LayerProtoOf(sink));
    if (kind == k::kOutput) continue;
    const std::string input = name_graph().Predecessors(sink)[0];
    if (kind == k::kReshape) {
      // The input now has the base shape, so a sink reshape producing it is needless. One with
      // another target stays unchanged, since its output dimensions do not depend on the input's
      // shape.
      if (OutputRegion(sink) == base) {
        KORVEX_VLOG(5) << "Removing sink reshape " << sink;
        RedirectAllConsumers(sink, input);
        RemoveLayer(sink);
      }
      continue;
    }
    const std::string reshape =
        MakeUniqueNameJoined(sink, "reshape_from_base_shape");
    // A member's region is not erased until the last loop, so OutputRegion(input) still gives the
    // old shape, the one this sink needs. Erasing earlier would make this a reshape to the base
    // shape.
    InsertLayerAfter(
        model::MakeReshapeLayerToRegion(reshape, OutputRegion(input), input),
        input);
    // Only this sink is moved to the new reshape; other consumers of `input` go on reading the
    // base shape.
    RedirectConsumers(input, reshape, {sink}, /*first_only=*/false);
    touched.insert(reshape);
    KORVEX_VLOG(5) << "Reshaping the input of " << sink << " back";
  }
  const std::vector<std::string> members = region.Nodes();
  // Going in topological order means each region is worked out from inputs that are already up to
  // date. Removed layers no longer appear in the order, and layers outside the region keep their
  // shapes and are skipped.
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const bool member =
        std::find(members.begin(), members.end(), name) != members.end();
    if (!member && touched.count(name) == 0) continue;
    // The remembered region has to be erased first, or the next call would return the shape from
    // before the conversion.
    EraseRegion(name);
    OutputRegion(name);
  }
}

}  // namespace korvex
