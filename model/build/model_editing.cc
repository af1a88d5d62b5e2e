// The operations with which a phase changes the layer structure of its
// working model. Each keeps the order, the index of layer messages and the
// name graph in step, so that Finalize finds every layer's predecessors
// equal to its input names.

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/build/transformation_pass.h"
#include "support/check.h"

namespace korvex {

using model::LayerProto;

// Both checks come before the first change, so a missing anchor or a duplicate name is fatal while
// the order, index and graph still agree. With order {a, b} and anchor a, the new layer n gives
// {a, n, b} when `after` is set and {n, a, b} otherwise.
void TransformationPass::InsertLayerAt(const LayerProto& layer,
                                       const std::string& anchor, bool after) {
  auto position = std::find(order_.begin(), order_.end(), anchor);
  if (position == order_.end()) {
    Fatal(absl::StrFormat("anchor \"%s\" is not in the order", anchor));
  }
  if (index_.contains(layer.name())) {
    Fatal(absl::StrFormat("\"%s\" is already a layer", layer.name()));
  }
  order_.insert(after ? position + 1 : position, layer.name());
  // The index owns its own heap copy of the message, so later edits go to that copy and not to the
  // caller's `layer`.
  index_[layer.name()] = std::make_unique<LayerProto>(layer);
  graph_.AddNode(layer.name());
  // Edges are added in input order, once per entry, so a layer that reads the same input twice
  // makes two AddEdge calls.
  for (const std::string& input : layer.input_layers()) {
    graph_.AddEdge(input, layer.name());
  }
}

void TransformationPass::InsertLayerAfter(const LayerProto& layer,
                                          const std::string& anchor) {
  InsertLayerAt(layer, anchor, /*after=*/true);
}

void TransformationPass::InsertLayerBefore(const LayerProto& layer,
                                           const std::string& anchor) {
  InsertLayerAt(layer, anchor, /*after=*/false);
}

// The layer must be inserted before its parameters, because the duplicate-name check there keeps
// KeysFor from handing back the record of an existing layer. The array and the value list each get
// a key of their own, and both are moved into the store.
void TransformationPass::InsertLayerWithParameters(const LayerProto& layer,
                                                   TypedArray array,
                                                   std::vector<int32_t> values,
                                                   const LayerProto& anchor) {
  InsertLayerAfter(layer, anchor.name());
  CheckNotNull(store_.get(), "store");
  ParameterKeys& keys = KeysFor(layer.name());
  keys.array_key = store_->NewKey(layer.name());
  keys.value_list_key = store_->NewKey(layer.name());
  store_->InsertArray(keys.array_key, std::move(array));
  store_->InsertValueList(keys.value_list_key, std::move(values));
}

// The new layer gets the anchor's two keys, not new ones, so both layers refer to the same stored
// array and value list. Nothing is written to the store.
void TransformationPass::InsertLayerSharingParameters(
    const LayerProto& layer, const std::string& anchor) {
  InsertLayerAfter(layer, anchor);
  auto it = keys_.find(anchor);
  if (it == keys_.end()) {
    Fatal(absl::StrFormat("\"%s\" has no parameter record", anchor));
  }
  // Copied before KeysFor runs, so that a record added to `keys_` by that call cannot disturb the
  // one being read.
  const ParameterKeys shared = it->second;
  ParameterKeys& keys = KeysFor(layer.name());
  keys.array_key = shared.array_key;
  keys.value_list_key = shared.value_list_key;
}

// Takes the layer out of the graph, the order and the index but leaves its record in `keys_`,
// which RemoveLayer erases as a further step. `name` must not refer to an element of `order_`,
// since it is still read after that element is erased.
void TransformationPass::DetachLayer(const std::string& name) {
  graph_.RemoveNode(name);
  auto position = std::find(order_.begin(), order_.end(), name);
  if (position == order_.end()) {
    Fatal(absl::StrFormat("\"%s\" is not in the order", name));
  }
  order_.erase(position);
  index_.erase(name);
}

void TransformationPass::RemoveLayer(const std::string& name) {
  // The name may live in a message that detaching frees.
  const std::string copy = name;
  DetachLayer(copy);
  keys_.erase(copy);
}

void TransformationPass::RedirectConsumers(
    const std::string& old_name, const std::string& new_name,
    const std::vector<std::string>& consumers, bool first_only) {
  // Consumers still to be rewritten. Names listed here that are not successors of `old_name` are
  // ignored.
  absl::flat_hash_set<std::string> pending(consumers.begin(), consumers.end());
  const std::vector<std::string> successors = graph_.Successors(old_name);
  for (const std::string& successor : successors) {
    // Skipping `new_name` lets a layer inserted between `old_name` and its consumers keep reading
    // `old_name`; rewriting it would make it its own input.
    if (successor == new_name || !pending.contains(successor)) continue;
    auto it = index_.find(successor);
    if (it == index_.end()) {
      Fatal(absl::StrFormat("consumer \"%s\" is not a layer", successor));
    }
    LayerProto& consumer = *it->second;
    bool changed = false;
    for (std::string& input : *consumer.mutable_input_layers()) {
      if (input != old_name) continue;
      input = new_name;
      changed = true;
      if (first_only) break;
    }
    // A successor may be listed more than once. With `first_only`, inputs {a, a} redirected to b
    // must end as {b, a}, so the consumer leaves `pending` after one visit and a repeat cannot
    // rewrite the second a.
    if (first_only || !changed) pending.erase(successor);
  }
  // The graph is changed last, with the same arguments, after the successor list that drives the
  // loop has been read from it.
  graph_.RedirectEdges(old_name, new_name, consumers, first_only);
}

void TransformationPass::RedirectInput(const std::string& consumer, int index,
                                       const std::string& new_name) {
  auto it = index_.find(consumer);
  if (it == index_.end()) {
    Fatal(absl::StrFormat("consumer \"%s\" is not a layer", consumer));
  }
  LayerProto& layer = *it->second;
  if (index < 0 || index >= layer.input_layers_size()) {
    Fatal(absl::StrFormat("\"%s\" has no input %d", consumer, index));
  }
  // A copy is needed because the next line overwrites the string in the message, while the graph
  // must still be told which edge to drop.
  const std::string old_name = layer.input_layers(index);
  layer.set_input_layers(index, new_name);
  graph_.RemoveSuccessor(old_name, consumer);
  graph_.AddSuccessor(new_name, consumer);
  // Predecessors are matched to inputs by position, so the replacement goes to the same index as
  // in the message.
  graph_.ReplacePredecessorAt(consumer, static_cast<size_t>(index), new_name);
}

// The replacement goes in first because the old layer is its anchor, and the old layer is detached
// last because its successors are read from the graph. The replacement needs a different name, or
// the insertion is fatal. The old parameter record stays in `keys_`.
void TransformationPass::ReplaceLayer(const std::string& old_name,
                                      const LayerProto& replacement) {
  const std::string old_copy = old_name;
  InsertLayerAfter(replacement, old_copy);
  const std::vector<std::string> consumers = graph_.Successors(old_copy);
  RedirectConsumers(old_copy, replacement.name(), consumers,
                    /*first_only=*/false);
  DetachLayer(old_copy);
}

std::string TransformationPass::FirstInModelOrder(
    const std::vector<std::string>& names) const {
  if (names.empty()) Fatal("FirstInModelOrder of no names");
  // Starts one past the last index. Since `names` is not empty and each name must be found, it
  // ends as a valid index: with order {a, b, c}, names {c, b} give 2, then 1, and b is returned.
  size_t best = order_.size();
  for (const std::string& name : names) {
    auto position = std::find(order_.begin(), order_.end(), name);
    if (position == order_.end()) {
      Fatal(absl::StrFormat("\"%s\" is not in the order", name));
    }
    best = std::min(best, static_cast<size_t>(position - order_.begin()));
  }
  return order_[best];
}

}  // namespace korvex
