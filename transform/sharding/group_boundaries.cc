/*
 * Sorts a group's members by where their neighbours lie, testing each input or consumer with the
 * same linear membership search. Two helpers take the direction as a flag and the four public
 * boundary queries only choose helper and direction, so the input and consumer sides follow the
 * same rule.
 */
#include "transform/sharding/group_boundaries.h"

#include <algorithm>

namespace korvex::sharding {
namespace {

// In a chain a, b, c with the group {b, c}, the input side returns only b: its input a is no
// member, while c reads b.
LayerGroup NoneInside(const LayerGroup& group, bool by_inputs) {
  LayerGroup result;
  for (const Layer* layer : group) {
    const std::vector<Layer*>& links =
        by_inputs ? layer->inputs() : layer->outputs();
    const bool any_inside =
        std::any_of(links.begin(), links.end(),
                    [&](const Layer* l) { return GroupContains(group, l); });
    if (!any_inside) result.push_back(layer);
  }
  return result;
}

// Needs at least one link of each sort, so no member is returned both here and by NoneInside for
// the same direction.
LayerGroup Mixed(const LayerGroup& group, bool by_inputs) {
  LayerGroup result;
  for (const Layer* layer : group) {
    bool inside = false;
    bool outside = false;
    for (const Layer* l : by_inputs ? layer->inputs() : layer->outputs()) {
      (GroupContains(group, l) ? inside : outside) = true;
    }
    if (inside && outside) result.push_back(layer);
  }
  return result;
}

}  // namespace

bool GroupContains(const LayerGroup& group, const Layer* layer) {
  return std::find(group.begin(), group.end(), layer) != group.end();
}

LayerGroup GroupSourceLayers(const LayerGroup& group) {
  return NoneInside(group, /*by_inputs=*/true);
}

LayerGroup GroupLayersWithOutsideInputs(const LayerGroup& group) {
  return Mixed(group, /*by_inputs=*/true);
}

LayerGroup GroupSinkLayers(const LayerGroup& group) {
  return NoneInside(group, /*by_inputs=*/false);
}

LayerGroup GroupLayersWithOutsideConsumers(const LayerGroup& group) {
  return Mixed(group, /*by_inputs=*/false);
}

}  // namespace korvex::sharding
