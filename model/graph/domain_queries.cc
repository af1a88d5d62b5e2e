/*
 * Decides on which side of the scalar and tensor domains a layer's value is read, by looking at
 * its consumers and, for some queries, its first loop link in one direction. INTERNAL_PADDING and
 * output layers are looked through rather than taken as final readers. Several loops return at the
 * first consumer that settles the matter, so the order of outputs() can change the answer.
 */
#include "model/graph/domain_queries.h"

#include "model/graph/layer_query_support.h"
#include "model/schema/enum_conversions.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex {
namespace {

namespace k = layer_kind;

constexpr int32_t kForward = 1;
constexpr int32_t kBackward = 2;

}  // namespace

bool NeedsTensorOutput(const Layer& layer) {
  if (IsScalarDomain(layer)) return false;
  if (LayerKindIsDataMovement(layer.kind()) &&
      !IsKind(layer, k::kInternalPadding)) {
    return true;
  }
  if (model::CheckEnumBelow6(layer.layer_proto().output_type().data_type()) !=
      model::SFIXED_INT32) {
    return true;
  }
  if (layer.outputs().empty()) return true;
  for (const Layer* consumer : layer.outputs()) {
    // A padding consumer is asked the same question in turn: a 32-bit integer layer padded for a
    // tensor-domain VECTOR gets true, one padded for a SCALAR_OP alone gets false.
    if (IsKind(*consumer, k::kInternalPadding) ? NeedsTensorOutput(*consumer)
                                               : !IsScalarDomain(*consumer)) {
      return true;
    }
  }
  return false;
}

bool FeedsScalarLayer(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    // A padding with consumers is judged by them and not by itself; one without any falls through
    // to the tests below.
    if (IsKind(*consumer, k::kInternalPadding) &&
        !consumer->outputs().empty()) {
      for (const Layer* next : consumer->outputs()) {
        if (IsScalarDomain(*next)) return true;
      }
      continue;
    }
    // Ends the whole search, not just this consumer: a scalar layer listed after the branch is not
    // seen, while one listed before it has already given true.
    if (IsKind(*consumer, k::kBranchOp) || IsKind(*consumer, k::kJumpOp)) {
      return false;
    }
    if (IsScalarDomain(*consumer)) return true;
  }
  return false;
}

bool HasScalarConsumer(const Layer& layer) {
  if (IsScalarDomain(layer)) return false;
  if (layer.outputs().empty()) return true;
  const LoopLink* forward = FirstLoopLink(layer, kForward);
  // Only the second layer of the link counts; the first one goes on to the other tests.
  if (forward != nullptr && forward->second == &layer) return true;
  if (IsKind(layer, k::kSpill) &&
      layer.layer_proto().spill().spill_location() == model::DRAM) {
    return true;
  }
  return FeedsScalarLayer(layer);
}

bool HasTensorConsumer(const Layer& layer) {
  const LayerType kind = layer.kind();
  if (kind == k::kBranchOp || kind == k::kBlockEntrance || kind == k::kJumpOp ||
      !IsScalarDomain(layer)) {
    return false;
  }
  const LoopLink* backward = FirstLoopLink(layer, kBackward);
  if (backward != nullptr && backward->second == &layer &&
      backward->first != nullptr && !IsScalarDomain(*backward->first)) {
    return true;
  }
  for (const Layer* consumer : layer.outputs()) {
    // The index operand of a dynamic slice or update stays scalar.
    if (IsKind(*consumer, k::kDynamicUpdateSlice) &&
        &InputAt(*consumer, 2) == &layer) {
      return false;
    }
    if (IsKind(*consumer, k::kDynamicSlice) &&
        &InputAt(*consumer, 1) == &layer) {
      return false;
    }
    if (!IsScalarDomain(*consumer)) return true;
    // An output of a scalar value may itself be scalar-domain, so its own consumers are searched
    // for a tensor-domain reader.
    if ((IsKind(*consumer, k::kOutput) || IsKind(*consumer, k::kOutputShard)) &&
        HasTensorConsumer(*consumer)) {
      return true;
    }
  }
  return false;
}

}  // namespace korvex
