/*
 * Decides whose buffer a layer's result lives in, so that layers able to share memory get one
 * owner. A search follows links, such as to a concatenation that gathers the result, a loop target
 * or a last reader, until it meets a layer that owns itself or one visited before; the whole chain
 * then takes that owner. The rules have a fixed order and the first match decides. Answers build
 * up across searches, so the order of the layer list can affect the outcome. The rules for tensor
 * movements apply when a distribution function is given.
 */
#include "memory/buffer_owner_search.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "memory/liveness_analysis.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::Region;
using model::TensorDistribution;

// The target of the layer's first backward loop link when the layer is
// that link's source (its result feeds the target at the next iteration).
Layer* NextIterationTarget(const Layer& layer) {
  for (const LoopLink& link : layer.loop_links()) {
    if (link.direction != 2) continue;
    // An edge without a source layer names its target as the source.
    const Layer* source = link.second != nullptr ? link.second : link.first;
    // The first link of direction 2 settles the answer: if its source is another layer the result
    // is null, and later links are not looked at.
    return source == &layer ? link.first : nullptr;
  }
  return nullptr;
}

bool IsConcatenationOfMode(const Layer& layer,
                           std::initializer_list<int32_t> modes) {
  return layer.kind() == k::kConcatenation &&
         std::find(modes.begin(), modes.end(),
                   layer.layer_proto().concatenation().mode()) != modes.end();
}

// A window of one element at its own position. A padded one (a PAD made a
// convolution) reads its input's buffer around the output's own piece, a
// halo that a buffer shared in place does not hold.
bool IsPointwise(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  return proto.kernel_y_dim() == 1 && proto.kernel_x_dim() == 1 &&
         proto.y_stride() == 1 && proto.x_stride() == 1 &&
         layer.padding() == model::WindowPadding();
}

const TensorMovementLayer* AsMovement(const Layer& layer) {
  if (layer.kind() != k::kTensorMovement) return nullptr;
  // Null also when the kind matches but the object is of another class, so callers test the
  // pointer.
  return dynamic_cast<const TensorMovementLayer*>(&layer);
}

bool IsIdentityMovement(const Layer& layer) {
  const TensorMovementLayer* movement = AsMovement(layer);
  return movement != nullptr && movement->IsIdentity();
}

bool SplitOnlyAlongFirstDimension(const TensorDistribution& d) {
  // The set must be exactly {0}: both {0, 1} and the empty set fail.
  return model::DistributedDimensions(d) == std::set<int>{0};
}

// One instance serves a whole list of layers: a search that runs into a layer settled by an
// earlier one stops there and takes its owner.
class OwnerSearch {
 public:
  OwnerSearch(const std::optional<DistributionFunction>& distribution,
              bool method_b, const LivenessAnalysis& liveness)
      : distribution_(distribution), method_b_(method_b), liveness_(liveness) {}

  const LayerOwners& owners() const { return owners_; }

  // Walks from `start` to an owner and records it for the layers passed. If A leads to B and B to
  // C, which owns itself, all three get C. If A leads to B and B back to A, the second visit to A
  // makes A the owner of both.
  Layer* Find(Layer* start) {
    std::vector<Layer*> chain;
    Layer* current = start;
    Layer* owner = nullptr;
    while (owner == nullptr) {
      if (visited_.contains(current)) {
        // Back at a layer whose search is still running: it is its own
        // owner for the moment.
        auto [it, inserted] = owners_.try_emplace(current, current);
        owner = it->second;
        break;
      }
      // Marked before the next step is chosen, so a cycle of links comes back to a visited layer
      // and the loop ends.
      visited_.insert(current);
      Step step = NextStep(*current);
      if (step.owner != nullptr) {
        owners_[current] = step.owner;
        owner = step.owner;
      } else {
        chain.push_back(current);
        current = step.next;
      }
    }
    for (Layer* layer : chain) owners_[layer] = owner;
    return owner;
  }

 private:
  // Either the owner is known (`owner`) or it is the owner of `next`.
  struct Step {
    Layer* owner = nullptr;
    Layer* next = nullptr;
  };

  // Dereferences the optional, so callers first make sure that a distribution function is present.
  TensorDistribution DistributionOf(const Layer& layer) const {
    return (*distribution_)(layer);
  }

  Layer* LastLiveInLayer(const Layer& layer) const {
    return liveness_.LayerAt(liveness_.LastLiveIn(liveness_.NodeOf(layer)));
  }

  bool IsBefore(const Layer& a, const Layer& b) const {
    return liveness_.NodeOf(a) < liveness_.NodeOf(b);
  }

  // Picks out a movement that turns a tensor split along dimension 0 into a replicated one for a
  // single convolution. Callers refuse to share a buffer across it.
  static bool FeedsReplicatedConvolution(const Layer& movement,
                                         const TensorDistribution& in,
                                         const TensorDistribution& out) {
    return movement.outputs().size() == 1 &&
           movement.outputs().front()->kind() == k::kConvolution &&
           model::DistributionIsReplicated(out) &&
           SplitOnlyAlongFirstDimension(in);
  }

  // Tests, tile by tile, that the input's piece lies within what the output holds there. With an
  // input piece of [0, 3] along one dimension, an output holding [0, 7] covers it and one holding
  // [2, 7] does not. A tile without an input piece passes; one with an input piece but no output
  // piece fails.
  static bool PiecesCoveredByOutput(const Layer& layer,
                                    const TensorDistribution& in,
                                    const TensorDistribution& out) {
    for (const model::TilePosition& p : out.pieces.Positions()) {
      const std::vector<Region>& in_pieces = in.pieces.At(p);
      if (in_pieces.empty()) continue;
      const std::vector<Region>& out_pieces = out.pieces.At(p);
      if (out_pieces.empty()) return false;
      KORVEX_CHECK(in_pieces.size() == 1 && out_pieces.size() == 1);
      const Region& held = out_pieces.front();
      // Before a concatenation of mode 4 the piece is compared with the held region itself,
      // otherwise with the region's box, which must then be set.
      if (layer.outputs().size() == 1 &&
          IsConcatenationOfMode(*layer.outputs().front(), {4})) {
        if (!model::RegionContains(held, in_pieces.front())) return false;
        continue;
      }
      KORVEX_CHECK(held.box.is_set());
      const Region box = model::RegionFromIntervals(
          held.box.intervals[0], held.box.intervals[1], held.box.intervals[2],
          held.box.intervals[3]);
      if (!model::RegionContains(box, in_pieces.front())) return false;
    }
    return true;
  }

  // Returns the first movement in consumer order that qualifies, or null. That may be the very
  // layer the caller is asking about, so callers compare the result with it.
  Layer* FindSiblingMovement(const Layer& source) const {
    KORVEX_CHECK(distribution_.has_value());
    const TensorDistribution in = DistributionOf(source);
    for (Layer* consumer : source.outputs()) {
      const TensorMovementLayer* movement = AsMovement(*consumer);
      if (movement == nullptr) continue;
      const bool shape =
          movement->IsIdentity() ||
          (consumer->layer_proto().tensor_movement().transforms_size() == 1 &&
           (movement->HasDuplicate() || movement->HasPad()));
      if (!shape) continue;
      const TensorDistribution out = DistributionOf(*consumer);
      if (FeedsReplicatedConvolution(*consumer, in, out)) continue;
      if (PiecesCoveredByOutput(*consumer, in, out)) return consumer;
    }
    return nullptr;
  }

  // Tells whether a consumer could take over this layer's buffer for its own result, which makes
  // the buffer unfit for another layer to join.
  bool AnyConsumerSharesInPlace(const Layer& layer) const {
    for (const Layer* consumer : layer.outputs()) {
      if (CanShareWithLastReader(layer, *consumer)) return true;
    }
    return false;
  }

  // Decides whether `reader` may write its result over the buffer of `layer`. A rescaling
  // qualifies under both partition methods, a vector layer only when method_b_ is false; each test
  // below can still refuse.
  bool CanShareWithLastReader(const Layer& layer, const Layer& reader) const {
    const bool vector = reader.kind() == k::kVector;
    if (reader.kind() != k::kRescaling && !(vector && !method_b_)) {
      return false;
    }
    if (LayerOutputElementBytes(layer) != LayerOutputElementBytes(reader)) {
      return false;
    }
    if (NextIterationTarget(reader) != nullptr) return false;
    if (vector) {
      // Looks one vector layer further: if an input of that layer also feeds a padding or a
      // concatenation of mode 1 or 4, that input may be placed in the padding's or concatenation's
      // buffer, and sharing is refused.
      for (const Layer* q : reader.outputs()) {
        if (q->kind() != k::kVector) continue;
        for (const Layer* input : q->inputs()) {
          for (const Layer* g : input->outputs()) {
            if (g->kind() == k::kZeroPadding ||
                IsConcatenationOfMode(*g, {1, 4})) {
              return false;
            }
          }
        }
      }
    }
    // Both results will occupy one buffer, so the readers of both must be free of windows, padding
    // and strides. `reader` is itself a consumer of `layer` and has to pass too.
    for (const Layer* owner : {&reader, &layer}) {
      for (const Layer* consumer : owner->outputs()) {
        if (!IsPointwise(*consumer) || IsConcatenationOfMode(*consumer, {1}) ||
            consumer->kind() == k::kImageInterpolation ||
            consumer->kind() == k::kZeroPadding) {
          return false;
        }
      }
    }
    // The inputs of a padding live in its buffer: a windowed reader of one
    // grows the buffer around each tile's piece, past the reader's boxes.
    if (layer.kind() == k::kZeroPadding) {
      for (const Layer* input : layer.inputs()) {
        for (const Layer* consumer : input->outputs()) {
          if (consumer != &layer && !IsPointwise(*consumer)) return false;
        }
      }
    }
    // A layer that still needs the value after `reader` would find it overwritten. NextStep passes
    // the last reader already, but AnyConsumerSharesInPlace tries each consumer, and there this
    // test matters.
    if (LastLiveInLayer(layer) != &reader) return false;
    if (IsSinglePixelPointwiseChain(layer) !=
        IsSinglePixelPointwiseChain(reader)) {
      return false;
    }
    if (vector) {
      KORVEX_CHECK(reader.inputs().size() >= 2);
      const Layer& a = *reader.inputs()[0];
      const Layer& b = *reader.inputs()[1];
      if (MovementInputIndex(reader).has_value()) return false;
      if (a.kind() == k::kArgumentCopy || b.kind() == k::kArgumentCopy) {
        return false;
      }
      // When both operands end at the reader, only the later one gives up its buffer, so the two
      // do not both claim the result. For operands at nodes 3 and 5, the one at 5 may share and
      // the one at 3 is refused. The same operand used twice needs no such choice.
      if (&a != &b) {
        const Layer& other = &a == &layer ? b : a;
        if (LastLiveInLayer(other) == &reader && !IsBefore(other, layer)) {
          return false;
        }
      }
    }
    if (distribution_.has_value()) {
      const TensorDistribution in = DistributionOf(layer);
      const TensorDistribution out = DistributionOf(reader);
      if (in != out) {
        KORVEX_VLOG(10) << absl::StrFormat(
            "Input output distriutions are different: Layer %s: input %s, "
            "output %s",
            reader.name(), model::DistributionToString(in),
            model::DistributionToString(out));
        return false;
      }
    }
    return true;
  }

  // Returns the first rule that applies, so moving a rule changes owners. A layer that matches
  // none owns its buffer.
  Step NextStep(Layer& layer) {
    // Through padding: the owner of the first input already searched.
    if (layer.kind() == k::kZeroPadding) {
      // Layers on the chain now being walked have no entry yet, so this finds inputs settled by
      // earlier searches. If there are none, the padding goes on to the rules below.
      for (const Layer* input : layer.inputs()) {
        auto it = owners_.find(input);
        if (it != owners_.end()) return Step{it->second, nullptr};
      }
    }
    // A block argument coalesced with a group shares the group's memory.
    if (const std::optional<int32_t> value =
            liveness_.ValueIndex(layer.name())) {
      const LivenessAnalysis::Coalescing& coalescing =
          liveness_.coalescing(*value);
      if (coalescing.valid) {
        const Layer* producer = liveness_.value(coalescing.target).producer;
        if (producer != nullptr) {
          return Step{nullptr, const_cast<Layer*>(producer)};
        }
      }
    }
    // An identity movement beside an equal sibling movement.
    if (distribution_.has_value() && layer.kind() == k::kTensorMovement) {
      KORVEX_CHECK(layer.inputs().size() == 1);
      const Layer& source = *layer.inputs().front();
      if (source.outputs().size() >= 2 && IsIdentityMovement(layer)) {
        Layer* sibling = FindSiblingMovement(source);
        // Of two equal identity movements M1 and M2 of one source, M2 is sent to M1. M1 finds
        // itself as the sibling and falls through to the later rules, which keeps the pair from
        // pointing at each other.
        if (sibling != nullptr && sibling != &layer &&
            IsIdentityMovement(*sibling)) {
          const TensorDistribution own = DistributionOf(layer);
          if (!FeedsReplicatedConvolution(layer, DistributionOf(source), own) &&
              !AnyConsumerSharesInPlace(*sibling) &&
              model::DistributionsEqual(own, DistributionOf(*sibling))) {
            return Step{nullptr, sibling};
          }
        }
      }
    }
    // Consumers that write into a buffer of their own.
    const std::vector<Layer*>& consumers = layer.outputs();
    if (consumers.size() == 1 &&
        consumers.front()->kind() == k::kInternalPadding) {
      return Step{nullptr, consumers.front()};
    }
    // Consumers are tried in order and the first that takes the result wins, even if a later one
    // would qualify as well.
    for (Layer* consumer : consumers) {
      if (IsConcatenationOfMode(*consumer, {1, 4}) ||
          consumer->kind() == k::kZeroPadding) {
        return Step{nullptr, consumer};
      }
      if (consumer->kind() == k::kOutput ||
          consumer->kind() == k::kOutputShard) {
        // The output layer itself is sent to the same target by the loop rule below, so it and its
        // input agree on the owner.
        if (Layer* target = NextIterationTarget(*consumer)) {
          return Step{nullptr, target};
        }
        continue;
      }
      const TensorMovementLayer* movement = AsMovement(*consumer);
      if (movement != nullptr && distribution_.has_value() && method_b_ &&
          movement->IsSliceOrPadOnly()) {
        KORVEX_CHECK(consumer->inputs().size() == 1 &&
                     consumer->inputs().front() == &layer);
        if (FindSiblingMovement(layer) != consumer) continue;
        // A trial run with its own owners and visited layers: the final owner must be known before
        // the link is accepted, and a rejected trial must leave no marks in this search.
        OwnerSearch separate(distribution_, true, liveness_);
        const Layer* owner = separate.Find(consumer);
        // The chain from the consumer may end at a layer distributed differently from the
        // consumer, so coverage is tested again against the final owner.
        const TensorDistribution own = DistributionOf(layer);
        const TensorDistribution theirs = DistributionOf(*owner);
        const bool replicated_convolution =
            consumer->outputs().size() == 1 &&
            consumer->outputs().front()->kind() == k::kConvolution &&
            model::DistributionIsReplicated(theirs) &&
            SplitOnlyAlongFirstDimension(own);
        if (PiecesCoveredByOutput(*owner, own, theirs) &&
            !replicated_convolution) {
          return Step{nullptr, consumer};
        }
      }
    }
    // A result carried to the next iteration lives in its target's buffer.
    if (Layer* target = NextIterationTarget(layer)) {
      KORVEX_VLOG(8) << absl::StrFormat(
          "Layer %s(%s) produces result for %s at next iteration.",
          layer.name(), LayerTypeToString(layer.kind()), target->name());
      return Step{nullptr, target};
    }
    // Reached when no loop target was found: the output adds no buffer and lives in that of its
    // single input.
    if (layer.kind() == k::kOutput || layer.kind() == k::kOutputShard) {
      KORVEX_CHECK(layer.inputs().size() == 1);
      return Step{nullptr, layer.inputs().front()};
    }
    // Without consumers there is no reader to hand the buffer to, and the layer keeps its own.
    if (!consumers.empty()) {
      Layer* reader = LastLiveInLayer(layer);
      if (CanShareWithLastReader(layer, *reader)) return Step{nullptr, reader};
    }
    return Step{&layer, nullptr};
  }

  // Held by reference, as is the liveness analysis, so both must outlive the search.
  const std::optional<DistributionFunction>& distribution_;
  const bool method_b_;
  const LivenessAnalysis& liveness_;
  LayerOwners owners_;
  absl::flat_hash_set<const Layer*> visited_;
};

}  // namespace

LayerOwners FindLoopCarriedLayers(
    const std::optional<DistributionFunction>& distribution,
    bool partition_method_b, const std::vector<Layer*>& layers) {
  const LivenessAnalysis liveness(layers);
  return FindLoopCarriedLayers(distribution, partition_method_b, layers,
                               liveness);
}

LayerOwners FindLoopCarriedLayers(
    const std::optional<DistributionFunction>& distribution,
    bool partition_method_b, const std::vector<Layer*>& layers,
    const LivenessAnalysis& liveness) {
  OwnerSearch search(distribution, partition_method_b, liveness);
  // Afterwards each listed layer has an entry; layers reached through links get one too, even if
  // they are not in the list.
  for (Layer* layer : layers) search.Find(layer);
  return search.owners();
}

}  // namespace korvex
