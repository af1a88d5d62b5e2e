/*
 * Picks a pad value from the direct consumers of a layer first and from its output data type
 * second. ClassOf reduces a consumer to the kind of neutral value it needs, ZReductionPadValue
 * requires those kinds to agree and turns them into bits, and PadValueForConsumers falls back to
 * the pooling rule of PaddingValue when no consumer has a kind.
 */
#include "model/graph/pad_value_queries.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "model/schema/enum_conversions.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using Reduction = model::ReductionLayerParameters;

enum class PadClass { kMax, kZeroPoint, kMin };

int32_t OutputDataType(const Layer& layer) {
  // The result indexes the six-entry tables in ZReductionPadValue, so a new data type needs an
  // entry in both tables as well as a wider check.
  return model::CheckEnumBelow6(layer.layer_proto().output_type().data_type());
}

// An absent result means that the consumer has no say in the pad value, not that it is an error.
std::optional<PadClass> ClassOf(const Layer& consumer) {
  if (IsKind(consumer, k::kNormalization)) return PadClass::kZeroPoint;
  if (!IsKind(consumer, k::kReduction)) return std::nullopt;
  const Reduction& reduction = consumer.layer_proto().reduction();
  // Z may stand beside other dimensions; it only has to be in the list.
  if (std::find(reduction.dimensions().begin(), reduction.dimensions().end(),
                Reduction::Z) == reduction.dimensions().end()) {
    return std::nullopt;
  }
  switch (reduction.op()) {
    case Reduction::MAX:
      return PadClass::kMax;
    case Reduction::SUM:
    case Reduction::MEAN:
      return PadClass::kZeroPoint;
    case Reduction::MIN:
      return PadClass::kMin;
    case Reduction::REDUCTION_OP_UNSPECIFIED:
    case Reduction::LOGICAL_AND:
    case Reduction::LOGICAL_OR:
      Fatal(absl::StrFormat("\"%s\" reduces z without a pad value",
                            consumer.name()));
    default:
      return std::nullopt;
  }
}

}  // namespace

uint16_t PaddingValue(const Layer& layer) {
  // all_of holds for an empty list, so a layer without consumers takes the max pooling branch.
  const bool all_max_pooling = std::all_of(
      layer.outputs().begin(), layer.outputs().end(), [](const Layer* c) {
        return IsKind(*c, k::kPooling) &&
               c->layer_proto().pooling().mode() ==
                   model::PoolingLayerParameters::MAX;
      });
  if (!all_max_pooling) return layer.output_quantization().zero_point;
  switch (OutputDataType(layer)) {
    case model::FLOAT16:
      return 0xFC00;
    case model::BFLOAT16:
      return 0xFF80;
    default:
      return 0;
  }
}

uint32_t ZReductionPadValue(const Layer& layer) {
  std::optional<PadClass> pad_class;
  for (const Layer* consumer : layer.outputs()) {
    const std::optional<PadClass> c = ClassOf(*consumer);
    if (!c.has_value()) continue;
    // Classes are compared, not values: with type 0 and zero point 0, a maximum and a sum would
    // both pad with 0, yet the pair is still fatal.
    if (pad_class.has_value() && *pad_class != *c) {
      Fatal(absl::StrFormat("Reductions of \"%s\" need different pad values",
                            layer.name()));
    }
    pad_class = c;
  }
  if (!pad_class.has_value()) return 0;
  const int32_t type = OutputDataType(layer);
  switch (*pad_class) {
    case PadClass::kZeroPoint:
      return layer.output_quantization().zero_point;
    case PadClass::kMax: {
      // The lowest value of each type.
      constexpr uint32_t kLowest[] = {0,      0,      0x80000000u,
                                      0xFF80, 0xFC00, 0xFF800000u};
      return kLowest[type];
    }
    case PadClass::kMin: {
      // The highest value of each type.
      constexpr uint32_t kHighest[] = {0xFF,   0xFFFF, 0x7FFFFFFFu,
                                       0x7F80, 0x7C00, 0x7F800000u};
      return kHighest[type];
    }
  }
  Fatal("unknown pad class");
}

uint32_t PadValueForConsumers(const Layer& layer) {
  // any_of stops at the first consumer with a class; conflicts among the rest surface in
  // ZReductionPadValue, which visits them all.
  const bool z_reduced =
      std::any_of(layer.outputs().begin(), layer.outputs().end(),
                  [](const Layer* c) { return ClassOf(*c).has_value(); });
  return z_reduced ? ZReductionPadValue(layer) : PaddingValue(layer);
}

}  // namespace korvex
