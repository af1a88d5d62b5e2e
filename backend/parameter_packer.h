#ifndef KORVEX_BACKEND_PARAMETER_PACKER_H_
#define KORVEX_BACKEND_PARAMETER_PACKER_H_

// The parameter bytes of one compiled model, in the order its programs read
// them: the parameters the cache keeps (for the parameter-caching
// executable) or those streamed from the host (for the main executable).
// Each layer's bytes come from its kind's writer and are padded to the
// chip's parameter alignment. Broken expectations (a missing layout or
// weight block list, a writer that appends other than what its layout
// counts) are fatal.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/layer_parameter_writer.h"
#include "executable/parameter_caching_info.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::backend {

enum class PackingMode : int32_t {
  // The parameters the parameter-caching executable loads into the cache.
  kCached = 0,
  // The parameters the main executable streams from the host.
  kStreamed = 1,
};

// The weight bytes code generation laid out for each layer with weights:
// one block list per parameter layout (one per thread for an SFC layer,
// else exactly one).
using ParameterPieces =
    absl::flat_hash_map<const Layer*, std::vector<executable::WeightBlocks>>;

// Whether the packer writes a layer of `kind` from the weight blocks code
// generation recorded for it (CONVOLUTION, DEPTHWISE_CONVOLUTION,
// FULLY_CONNECTED, SFC).
bool LayerKindNeedsParameterPieces(LayerType kind);

// Bytes a layer's parameters are padded to: for the kinds with a parameter
// array and CLASSIFIER, the larger of the cached-parameter transfer width
// and the parameter-memory row (bytes); 1 for every other kind. A result
// that is not a power of two, 0 included, is fatal.
int32_t ParameterAlignment(const ChipConfig& config, const Layer& layer);

// `size` rounded up to a multiple of the power of two `alignment`.
int64_t AlignParameterSize(int64_t size, int32_t alignment);

// Whether the plan caches the layer in the parameter-caching executable:
// it has an entry whose first range is static. False without a plan.
bool IsParameterCached(const executable::ParameterCachingInfo* plan,
                       const Layer& layer);

class ParameterPacker {
 public:
  // Every pointer but `caching_plan` is required (fatal when null, in
  // argument order). `layers` is code generation's layer order.
  ParameterPacker(const ChipConfig* config, const CompilerOptions* options,
                  const tiles::ModelCompileState* compile_target,
                  std::vector<const Layer*> layers,
                  const executable::ParameterCachingInfo* caching_plan,
                  const ParameterPieces* pieces);

  // The bytes Pack appends.
  int32_t TotalSize(PackingMode mode) const;
  // Appends the parameters of `mode` to `bytes`. A group of layers sharing
  // parameters is packed once: in the cached mode through its first layer,
  // in the streamed mode through the first layer of each parameter
  // variant.
  absl::Status Pack(PackingMode mode, std::vector<uint8_t>& bytes) const;

 private:
  // The layers the mode packs, each with its variant name.
  struct Selected {
    const Layer* layer;
    std::string key;
  };
  std::vector<Selected> SelectedLayers(PackingMode mode) const;
  // The layer's unpadded bytes as its layout counts them; 0 without one.
  int64_t LayerSize(const Layer& layer) const;
  void WriteLayer(const Layer& layer, std::vector<uint8_t>& bytes) const;
  const std::vector<executable::WeightBlocks>& PiecesOf(
      const Layer& layer) const;

  const ChipConfig& config_;
  const CompilerOptions& options_;
  const tiles::ModelCompileState& compile_target_;
  const std::vector<const Layer*> layers_;
  const executable::ParameterCachingInfo* const caching_plan_;
  const ParameterPieces& pieces_;
  const executable::LayerParameterWriter writer_;
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_PARAMETER_PACKER_H_
