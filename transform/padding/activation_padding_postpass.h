#ifndef KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_POSTPASS_H_
#define KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_POSTPASS_H_

// The phase after activation padding: every INTERNAL_PADDING layer that
// phase left is rewritten into layers the back end compiles well, or kept
// for the tensor-movement code generator. Four sweeps run in order over a
// copy of the layer list, each seeing the layers the previous one made:
//   1. a layer whose input repeats a short z padding pattern many times
//      moves part of the repetition into x between two reshapes;
//   2. a layer that grows one dimension and shrinks another is split in
//      two;
//   3. a layer that only removes z padding is cut into z pieces joined by
//      a concatenation;
//   4. every remaining layer is dropped, kept, or replaced by a slice, a
//      tensor movement, a rescaling or an identity convolution.
// Broken preconditions are fatal checks. Run returns RESOURCE_EXHAUSTED
// when an identity convolution would need more weight bytes than the tile
// array's wide memory holds.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"
#include "transform/padding/activation_padding.h"

namespace korvex {

// The 32-bit pattern padding positions hold for a padding type: 0 for zero
// and any, the lowest or highest value (infinities for float types). Other
// types are fatal.
uint32_t InternalPaddingValue(model::InternalPaddingType type, bool is_float);

// The Regions recorded for the named layers, joined by `separator`.
std::string RegionsOfLayersToString(const ActivationPadding& pass,
                                    const std::vector<std::string>& names,
                                    const std::string& separator);

class ActivationPaddingPostpass : public ActivationPadding {
 public:
  using ActivationPadding::ActivationPadding;

  absl::Status Run() override;

  // ---- Sweeps 1 to 3: each leaves the layer alone or replaces it.
  void ReshapeRepeatedZPattern(const model::LayerProto& layer);
  void SplitUnpadAndPad(const model::LayerProto& layer);
  void SplitZHorizontally(const model::LayerProto& layer);
  // Slices one z piece out of the layer's input and, when the piece holds
  // padding, removes it; returns the last layer's name.
  std::string InsertZPiece(const model::LayerProto& layer,
                           const model::IndexRange& piece,
                           const std::string& suffix);

  // ---- Sweep 4.
  void EmulateInternalPadding(const model::LayerProto& layer);
  bool CanConvertToSlice(const model::LayerProto& layer);
  bool CanConvertToTmlUnpad(const model::LayerProto& layer);

  // ---- Replacements; each returns the replacing layer's name.
  std::string ConvertToTmlSlice(const model::LayerProto& layer);
  std::string ConvertToTmlUnpad(const model::LayerProto& layer);
  std::string ConvertToTmlPad(const model::LayerProto& layer);
  std::string ConvertToRescaling(const model::LayerProto& layer);
  std::string ConvertToFp32IdentityConvolution(const model::LayerProto& layer);
  // Empty when the layer is too small or its z pattern does not divide.
  std::string ConvertToReshapeConvReshape(const model::LayerProto& layer);
  // Empty, changing nothing and setting the pass's failure, when the
  // weights would not fit (IdentityConvolutionFits); so is the float one.
  std::string ConvertToIdentityConvolution(const model::LayerProto& layer);

 private:
  absl::Status failure_;

  // Whether the weights of an identity convolution from `in_z` to `out_z`
  // channels stay within the wide memory of the whole tile array; sets the
  // pass's failure when not.
  bool IdentityConvolutionFits(const model::LayerProto& layer,
                               const model::IndexRange& in_z,
                               const model::IndexRange& out_z);

  // Consumers of `old_name` read `new_name` (first occurrences).
  void RedirectAllConsumers(const std::string& old_name,
                            const std::string& new_name);
  // Bytes of the layer's parameter elements; 1 without a parameter type.
  int32_t ParameterElementSizeOf(const model::LayerProto& layer) const;
  // Inserts `replacement` right after the layer, hands it the layer's
  // consumers, removes the layer and records the new layer's Region.
  std::string ReplaceWith(const model::LayerProto& layer,
                          const model::LayerProto& replacement);
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PADDING_ACTIVATION_PADDING_POSTPASS_H_
