#include "absl/strings/str_cat.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "transform/sharding/input_pieces.h"
#include "transform/sharding/shard_builders.h"

namespace korvex::sharding {
namespace {

namespace k = layer_kind;

// The slice of the layer's first input that piece [r][c] reads.
const std::string& FirstInputSlice(const SlicedInputs& sliced,
                                   const Layer& layer, int32_t r, int32_t c) {
  KORVEX_CHECK(!layer.inputs().empty());
  const auto found = sliced.find(layer.inputs()[0]);
  KORVEX_CHECK(found != sliced.end());
  return found->second.at(r).at(c);
}

void InputShards(ShardingContext& context, const ChipConfig& config,
                 const Layer& layer, int32_t y, int32_t x) {
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  if (InputXCutting(config)) {
    for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
      for (size_t c = 0; c < shard_spec.inputs[r].size(); ++c) {
        const ShardPiece& piece = shard_spec.inputs[r][c];
        AddShardLayer(context, model::MakeInputShardLayer(
                                   ShardPieceName(context, layer, r, c, y, x),
                                   layer.layer_proto(), piece.y.start,
                                   piece.y.size, piece.x.start, piece.x.size));
      }
    }
    return;
  }
  KORVEX_CHECK(shard_spec.inputs.at(0).size() == 1);
  const int32_t width =
      static_cast<int32_t>(model::RangeSize(layer.output_region().x));
  for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
    const ShardPiece& row = shard_spec.inputs[r][0];
    const std::string row_name = AddShardLayer(
        context,
        model::MakeInputShardLayer(
            absl::StrCat(layer.name(), "_ry", r, "_y", y, "_x", x, "_shard"),
            layer.layer_proto(), row.y.start, row.y.size, 0, width));
    for (size_t c = 0; c < shard_spec.outputs.at(0).size(); ++c) {
      const ShardPiece& out = shard_spec.outputs.at(r).at(c);
      AddShardLayer(context, model::MakeSliceLayer(
                                 ShardPieceName(context, layer, r, c, y, x),
                                 model::DIMENSION_MODE_X, out.x.start,
                                 out.x.size, row_name));
    }
  }
}

void ConstantShards(ShardingContext& context, const Layer& layer, int32_t y,
                    int32_t x) {
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  const TypedArray& data = LayerParameterArray(layer);
  for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
    for (size_t c = 0; c < shard_spec.inputs[r].size(); ++c) {
      const ShardPiece& piece = shard_spec.inputs[r][c];
      model::Region region = layer.output_region();
      region.SetDimension(2, {0, piece.y.size - 1});
      region.SetDimension(1, {0, piece.x.size - 1});
      model::LayerProto constant =
          model::MakeConstantLayer(ShardPieceName(context, layer, r, c, y, x),
                                   layer.layer_proto().output_type(), region);
      // The array keeps the constant's own depth; only the output is padded
      // for the tiles.
      constant.mutable_constant()->set_z_dim(
          layer.layer_proto().constant().z_dim());
      TypedArray sliced =
          SliceTypedArray(SliceTypedArray(data, 1, piece.y.start, piece.y.size),
                          2, piece.x.start, piece.x.size);
      context.builder->AddLayerWithParameters(constant, std::move(sliced), {});
    }
  }
}

void SourceBroadcastShards(ShardingContext& context, const Layer& layer,
                           int32_t y, int32_t x, const SlicedInputs& sliced) {
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
    for (size_t c = 0; c < shard_spec.inputs[r].size(); ++c) {
      // A source broadcast piece is always one batch high.
      AddBroadcastPiece(
          context, layer, ShardPieceName(context, layer, r, c, y, x), 1,
          shard_spec.outputs.at(r).at(c), FirstInputSlice(sliced, layer, r, c));
    }
  }
}

}  // namespace

void AddSourceShards(ShardingContext& context, const ChipConfig& config,
                     const Layer& layer, int32_t y, int32_t x) {
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  LayerSet handled;
  switch (layer.kind()) {
    case k::kConcatenation:
      ShardConcatenation(context, layer, {}, y, x);
      return;
    case k::kInterleave:
      ShardInterleave(context, layer, {}, y, x);
      return;
    case k::kInput:
      InputShards(context, config, layer, y, x);
      return;
    case k::kConstant:
      ConstantShards(context, layer, y, x);
      return;
    case k::kSlice: {
      KORVEX_CHECK(!layer.inputs().empty());
      const SlicedInputs sliced = SliceUnshardedInputs(context, layer, handled,
                                                       y, x, shard_spec.inputs);
      for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
        for (size_t c = 0; c < shard_spec.inputs[r].size(); ++c) {
          AddSliceLayerPiece(
              context, layer, ShardPieceName(context, layer, r, c, y, x),
              shard_spec.inputs[r][c],
              FirstInputSlice(sliced, layer, static_cast<int32_t>(r),
                              static_cast<int32_t>(c)));
        }
      }
      return;
    }
    case k::kBroadcast: {
      KORVEX_CHECK(!layer.inputs().empty());
      const SlicedInputs sliced = SliceUnshardedInputs(context, layer, handled,
                                                       y, x, shard_spec.inputs);
      SourceBroadcastShards(context, layer, y, x, sliced);
      return;
    }
    case k::kImageInterpolation: {
      KORVEX_CHECK(!layer.inputs().empty());
      const SlicedInputs sliced = SliceUnshardedInputs(context, layer, handled,
                                                       y, x, shard_spec.inputs);
      // The pieces are those of this sharding: the same y and x.
      ShardImageInterpolation(
          context, layer, y, x, InterpolationFractionBits(config),
          [&](int32_t r, int32_t c, int32_t, int32_t, int32_t) {
            return FirstInputSlice(sliced, layer, r, c);
          });
      return;
    }
    default:
      ShardCopyLayer(context, layer, {}, y, x);
  }
}

}  // namespace korvex::sharding
