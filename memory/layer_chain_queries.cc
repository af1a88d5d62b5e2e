/*
 * Walks the layer graph along its input and output links to answer questions for callers that hold
 * a map or list of layers. The graph itself is left unchanged; AppendInputChain writes only to the
 * caller's list. A broken precondition in the byte sum or the chain walk ends the program, whereas
 * the diamond query answers false for any shape that does not fit.
 */
#include "memory/layer_chain_queries.h"

#include <algorithm>

#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

bool Listed(const std::vector<Layer*>& list, const Layer* layer) {
  return std::find(list.begin(), list.end(), layer) != list.end();
}

bool IsRescaling(const Layer* layer) { return layer->kind() == k::kRescaling; }

// Whether the chain from `start` through single consumers reaches `join`
// with every layer a listed single-consumer RESCALING (`skip` need not be
// listed).
bool BranchIsListedRescalingChain(Layer* start, const Layer* join,
                                  const Layer* skip,
                                  const std::vector<Layer*>& list) {
  // A branch that starts at the join runs no iterations, so a direct edge from fork to join counts
  // as a valid branch.
  for (Layer* current = start; current != join;
       current = current->outputs().front()) {
    if (current->outputs().size() != 1 || !IsRescaling(current)) return false;
    if (current != skip && !Listed(list, current)) return false;
  }
  return true;
}

}  // namespace

int32_t SumInputBytesNotMappedTo(
    const absl::flat_hash_map<const Layer*, const Layer*>& map,
    const Layer& layer) {
  int32_t bytes = 0;
  for (const Layer* input : layer.inputs()) {
    auto it = map.find(input);
    if (it == map.end()) Fatal("SumInputBytesNotMappedTo: unmapped input");
    if (it->second != &layer) bytes += LayerOutputElementBytes(*input);
  }
  return bytes;
}

bool AppendInputChain(Layer* from, const Layer* to, std::vector<Layer*>& list) {
  bool appended = false;
  for (Layer* current = from;; current = current->inputs().front()) {
    KORVEX_VLOG(7) << "Input chain at " << current->name();
    if (!Listed(list, current)) {
      list.push_back(current);
      appended = true;
      KORVEX_VLOG(9) << "Appended " << current->name();
    }
    // Testing for `to` before the input count lets the chain end at a layer without inputs. A
    // chain that reaches such a layer without meeting `to` fails the check below.
    if (current == to) return appended;
    KORVEX_CHECK(current->inputs().size() == 1);
  }
}

bool IsRescalingDiamondMember(const Layer& layer,
                              const std::vector<Layer*>& list) {
  if (layer.kind() != k::kRescaling || layer.outputs().size() != 1) {
    return false;
  }
  for (const Layer* neighbour : layer.inputs()) {
    if (!Listed(list, neighbour)) return false;
  }
  for (const Layer* neighbour : layer.outputs()) {
    if (!Listed(list, neighbour)) return false;
  }
  // Upward to the fork: the first input with two or more consumers.
  const Layer* fork = nullptr;
  for (const Layer* current = &layer; fork == nullptr;) {
    if (current->inputs().size() != 1) return false;
    const Layer* input = current->inputs().front();
    if (input->outputs().size() >= 2) {
      fork = input;
    } else {
      if (input->inputs().empty() || !IsRescaling(input)) return false;
      current = input;
    }
  }
  // Downward to the join: the first consumer with two or more inputs.
  const Layer* join = nullptr;
  for (const Layer* current = &layer; join == nullptr;) {
    // front() needs a consumer: `layer` has exactly one by the first check, and each later
    // `current` is tested before the walk moves to it.
    const Layer* consumer = current->outputs().front();
    if (consumer->inputs().size() >= 2) {
      join = consumer;
    } else {
      if (!IsRescaling(consumer) || consumer->outputs().size() != 1) {
        return false;
      }
      current = consumer;
    }
  }
  // A fork with two consumers and a join with three inputs fail here, since one input would belong
  // to no branch.
  if (join->inputs().size() != fork->outputs().size()) return false;
  for (Layer* branch : fork->outputs()) {
    if (!BranchIsListedRescalingChain(branch, join, &layer, list)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex
