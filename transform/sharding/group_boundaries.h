#ifndef KORVEX_TRANSFORM_SHARDING_GROUP_BOUNDARIES_H_
#define KORVEX_TRANSFORM_SHARDING_GROUP_BOUNDARIES_H_

// Where data enters and leaves a group of layers that a rewrite treats as
// one unit. Membership is by identity; every query returns members in group
// order, each once.

#include <vector>

#include "model/layers/layer.h"

namespace korvex::sharding {

using LayerGroup = std::vector<const Layer*>;

bool GroupContains(const LayerGroup& group, const Layer* layer);

// Members none of whose inputs is a member (layers without inputs too).
LayerGroup GroupSourceLayers(const LayerGroup& group);
// Members with inputs both inside and outside the group.
LayerGroup GroupLayersWithOutsideInputs(const LayerGroup& group);
// Members none of whose consumers is a member (layers without consumers
// too).
LayerGroup GroupSinkLayers(const LayerGroup& group);
// Members with consumers both inside and outside the group.
LayerGroup GroupLayersWithOutsideConsumers(const LayerGroup& group);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_GROUP_BOUNDARIES_H_
