/*
 * Answers yes-or-no questions about a chain by the kind of its steps, and for batch duplicates
 * also by their listed dimensions. The "has" questions look for one matching step, so an empty
 * chain gives false; the identity and slice-or-pad questions need all steps to agree, so an empty
 * chain gives true.
 */
#include "model/layers/tensor_movement_chain.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "absl/strings/str_join.h"
#include "model/schema/spline.pb.h"

namespace korvex {
namespace {

using Step = model::TensorTransformProto;

bool AnyStepOf(const TensorMovementChain& chain, Step::TransformCase kind) {
  return std::any_of(
      chain.transforms().begin(), chain.transforms().end(),
      [kind](const Step& step) { return step.transform_case() == kind; });
}

}  // namespace

std::string JoinFourValues(const std::array<int32_t, 4>& values,
                           const std::string& separator) {
  return absl::StrJoin(values, separator);
}

bool ChainIsIdentity(const TensorMovementChain& chain) {
  return std::all_of(chain.transforms().begin(), chain.transforms().end(),
                     [](const Step& step) {
                       // An unset step is not an identity, so a single one makes the whole answer
                       // false.
                       return step.transform_case() == Step::kIdentity;
                     });
}

bool ChainHasPermute(const TensorMovementChain& chain) {
  return AnyStepOf(chain, Step::kPermute);
}

bool ChainHasReshape(const TensorMovementChain& chain) {
  return AnyStepOf(chain, Step::kReshape);
}

bool ChainHasDuplicate(const TensorMovementChain& chain) {
  return AnyStepOf(chain, Step::kDuplicate);
}

bool ChainHasPad(const TensorMovementChain& chain) {
  return AnyStepOf(chain, Step::kPad);
}

bool ChainHasBatchDuplicate(const TensorMovementChain& chain) {
  for (const Step& step : chain.transforms()) {
    // Only a duplicate's dimensions count: a reverse step that lists the batch does not make this
    // true.
    if (step.transform_case() != Step::kDuplicate) continue;
    for (int dimension : step.duplicate().dimensions()) {
      if (dimension == model::DIMENSION_BATCH) return true;
    }
  }
  return false;
}

bool ChainIsSliceOrPadOnly(const TensorMovementChain& chain) {
  return std::all_of(chain.transforms().begin(), chain.transforms().end(),
                     [](const Step& step) {
                       const auto kind = step.transform_case();
                       // An unset step equals none of the three kinds and so gives false, as an
                       // unpad does.
                       return kind == Step::kIdentity || kind == Step::kSlice ||
                              kind == Step::kPad;
                     });
}

bool ChainFirstOpRearranges(const TensorMovementChain& chain) {
  // Every step decides: identity, slice and pad keep the data in place,
  // an unset step and every other kind move it.
  if (chain.transforms().empty()) return false;
  // Only step 0 is read, so the empty check must come first. Slice then permute gives false,
  // permute then slice gives true.
  const auto kind = chain.transforms(0).transform_case();
  return !(kind == Step::kIdentity || kind == Step::kSlice ||
           kind == Step::kPad);
}

}  // namespace korvex
