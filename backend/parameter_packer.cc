/*
 * Concatenates the parameter bytes of a model's layers, each layer's run zero-padded to its
 * alignment. Pack takes the byte count the compile records imply from TotalSize, then walks the
 * same SelectedLayers list while WriteLayer appends each layer through its kind's writer, and
 * compares the two counts at the end. Layers keep the order of the list given to the constructor.
 * The packer refers to the config, options, compile state, plan and pieces, so all of them must
 * outlive it.
 */
#include "backend/parameter_packer.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;

}  // namespace

// Must name the same kinds whose cases in WriteLayer fetch weight blocks. Rescaling also needs a
// layout, but no blocks, so it is absent here.
bool LayerKindNeedsParameterPieces(LayerType kind) {
  return kind == k::kConvolution || kind == k::kDepthwiseConvolution ||
         kind == k::kFullyConnected || kind == k::kSfc;
}

int32_t ParameterAlignment(const ChipConfig& config, const Layer& layer) {
  if (!LayerKindHasParameterArray(layer.kind()) &&
      layer.kind() != k::kClassifier) {
    return 1;
  }
  const ScalarCoreConfig& scalar = config.scalar_core();
  // Integer division turns bits into whole bytes, so 1024 transfer bits and 512 row bits give
  // max(128, 64) = 128, while widths below 8 bits give 0 and fail the check below.
  const int32_t alignment =
      std::max(scalar.cached_parameter_transfer_bits() / 8,
               scalar.parameter_memory_row_bits() / 8);
  // 0 would pass the power-of-two test and then divide by zero.
  if (alignment <= 0 || (alignment & (alignment - 1)) != 0) {
    Fatal(absl::StrCat("Parameter alignment ", alignment,
                       " is not a positive power of two"));
  }
  return alignment;
}

int64_t AlignParameterSize(int64_t size, int32_t alignment) {
  KORVEX_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0);
  // Minus a power of two has its low bits clear, so the mask drops the remainder. With alignment
  // 64, 100 becomes 163 and then 128, 128 becomes 191 and then 128, and 0 stays 0.
  return (size + alignment - 1) & -int64_t{alignment};
}

bool IsParameterCached(const executable::ParameterCachingInfo* plan,
                       const Layer& layer) {
  if (plan == nullptr) return false;
  // An error from the plan counts as not cached, which leaves the layer to the streamed mode.
  const absl::StatusOr<bool> dynamic = plan->IsDynamic(layer);
  return dynamic.ok() && !*dynamic;
}

// Members initialise in declaration order, which fixes the order of the null checks and binds
// config_ before writer_ takes it. A null caching_plan is valid and means nothing is cached.
ParameterPacker::ParameterPacker(
    const ChipConfig* config, const CompilerOptions* options,
    const tiles::ModelCompileState* compile_target,
    std::vector<const Layer*> layers,
    const executable::ParameterCachingInfo* caching_plan,
    const ParameterPieces* pieces)
    : config_(*CheckNotNull(config, "config")),
      options_(*CheckNotNull(options, "compiler_options")),
      compile_target_(*CheckNotNull(compile_target, "compile_target")),
      layers_(std::move(layers)),
      caching_plan_(caching_plan),
      pieces_(*CheckNotNull(pieces, "pieces")),
      writer_(config_) {}

std::vector<ParameterPacker::Selected> ParameterPacker::SelectedLayers(
    PackingMode mode) const {
  std::vector<Selected> selected;
  absl::flat_hash_set<std::string> keys;
  for (const Layer* layer : layers_) {
    const bool cached = IsParameterCached(caching_plan_, *layer);
    if (mode == PackingMode::kCached) {
      // A group sharing parameters is cached once, through its first layer.
      if (!cached || layer->parameter_owner() != layer) continue;
      selected.push_back({layer, ""});
      continue;
    }
    if (cached) continue;
    // Streamed layers are told apart by variant name, so two layers with one name are written
    // once, at the place of the first. Cached layers skip this test: two owners with equal names
    // are both packed.
    std::string key =
        tiles::ParameterVariantName(*layer, config_, options_, compile_target_);
    if (!keys.insert(key).second) continue;
    selected.push_back({layer, std::move(key)});
  }
  return selected;
}

int64_t ParameterPacker::LayerSize(const Layer& layer) const {
  const tiles::LayerCompileRecord& record = compile_target_.Record(layer);
  // An SFC layer's size is taken over the layouts of all its threads, so this test comes before
  // the single layout.
  if (layer.kind() == k::kSfc && record.thread_parameter_layouts) {
    return tiles::PackedParameterLayoutListSize(
        *record.thread_parameter_layouts);
  }
  if (record.parameter_layout) return record.parameter_layout->Size();
  if (record.thread_parameter_layouts) {
    Fatal(absl::StrCat("Layer ", layer.name(),
                       " has per-thread parameter layouts but is no SFC"));
  }
  return 0;
}

int32_t ParameterPacker::TotalSize(PackingMode mode) const {
  int64_t total = 0;
  for (const Selected& selected : SelectedLayers(mode)) {
    // Padding is added per layer, not once at the end: at alignment 64, layers of 10 and 100 bytes
    // take 64 + 128 = 192.
    total += AlignParameterSize(LayerSize(*selected.layer),
                                ParameterAlignment(config_, *selected.layer));
  }
  // The sum is kept in 64 bits so that this check sees the true total before it is narrowed.
  KORVEX_CHECK(total <= INT32_MAX);
  return static_cast<int32_t>(total);
}

const std::vector<executable::WeightBlocks>& ParameterPacker::PiecesOf(
    const Layer& layer) const {
  const auto found = pieces_.find(&layer);
  if (found == pieces_.end()) {
    Fatal(absl::StrCat("No parameter pieces for layer ", layer.name()));
  }
  // The reference points into the caller's map and holds only while that map is not changed.
  return found->second;
}

void ParameterPacker::WriteLayer(const Layer& layer,
                                 std::vector<uint8_t>& bytes) const {
  const tiles::LayerCompileRecord& record = compile_target_.Record(layer);
  // Both lookups are lambdas so that they run only in the cases that call them. A constant or
  // classifier without a layout or weight blocks therefore does not end in a fatal error here.
  const auto layout = [&]() -> const tiles::PackedParameterLayout& {
    if (!record.parameter_layout) {
      Fatal(absl::StrCat("Layer ", layer.name(), " has no parameter layout"));
    }
    return *record.parameter_layout;
  };
  const auto single_pieces = [&]() -> const executable::WeightBlocks& {
    const std::vector<executable::WeightBlocks>& pieces = PiecesOf(layer);
    KORVEX_CHECK(pieces.size() == 1);
    return pieces.front();
  };
  switch (layer.kind()) {
    case k::kClassifier:
      writer_.WriteClassifierParameters(layer, bytes);
      return;
    case k::kConvolution:
    case k::kFullyConnected:
      writer_.WritePackedParameters(executable::ChannelValuesOf(layer),
                                    layout(), single_pieces(), bytes);
      return;
    case k::kDepthwiseConvolution:
      writer_.WriteDepthwiseParameters(layer, layout(), single_pieces(), bytes);
      return;
    case k::kConstant:
      writer_.WriteConstantParameters(layer, bytes);
      return;
    case k::kSfc: {
      if (!record.thread_parameter_layouts) {
        Fatal(absl::StrCat("SFC layer ", layer.name(),
                           " has no per-thread parameter layouts"));
      }
      const std::vector<executable::WeightBlocks>& pieces = PiecesOf(layer);
      KORVEX_CHECK(pieces.size() == record.thread_parameter_layouts->size());
      writer_.WriteSfcParameters(layer, *record.thread_parameter_layouts,
                                 pieces, bytes);
      return;
    }
    case k::kRescaling:
      writer_.WriteRescalingParameters(executable::ChannelValuesOf(layer),
                                       layout(), bytes);
      return;
    // Other kinds append nothing. If one had a layout of nonzero size, the count check in Pack
    // would fail.
    default:
      return;
  }
}

absl::Status ParameterPacker::Pack(PackingMode mode,
                                   std::vector<uint8_t>& bytes) const {
  const int32_t expected = TotalSize(mode);
  const size_t start = bytes.size();
  bytes.reserve(start + expected);
  for (const Selected& selected : SelectedLayers(mode)) {
    const size_t before = bytes.size();
    WriteLayer(*selected.layer, bytes);
    const int64_t appended = static_cast<int64_t>(bytes.size() - before);
    const int32_t alignment = ParameterAlignment(config_, *selected.layer);
    // Padding is measured from this layer's first byte, not from the start of the buffer, which
    // may already hold the caller's data.
    bytes.resize(before + AlignParameterSize(appended, alignment), 0);
  }
  if (bytes.size() - start != static_cast<size_t>(expected)) {
    Fatal(absl::StrCat("Packed ", bytes.size() - start,
                       " parameter bytes where the layouts count ", expected));
  }
  return absl::OkStatus();
}

}  // namespace korvex::backend
