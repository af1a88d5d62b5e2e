#include "codegen/layers/elementwise/elementwise_rescaling.h"

#include <vector>

#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "loops/buffers/buffer_views.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/kind_support.h"
#include "model/layers/vector_layer.h"
#include "model/numeric/float_bits.h"
#include "model/numeric/float_narrowing.h"
#include "program/forward_transfers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

uint16_t BFloat16Of(float value) {
  return model::BFloat16FromParts(model::PackParameterBfloat16(
      model::FloatToParts(value), model::NarrowingMode::kRounding));
}

uint16_t HalfOf(float value) {
  return model::HalfFromParts(model::PackParameterHalf(
      model::FloatToParts(value), model::NarrowingMode::kRounding));
}

// The transfers of one call: the mesh directions in turn, their arrivals
// summed.
class ConstantWriter {
 public:
  ConstantWriter(ModelCodeGenerator& context, const LayerTileInfo& tiles)
      : context_(context), tiles_(tiles), delta_(context.config()) {}

  // The 32-bit `payload` into `view` of every tile's "vector_rescaling"
  // buffer.
  template <typename View>
  absl::Status Write(uint32_t payload, const View& view) {
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(payload),
                                        static_cast<uint8_t>(payload >> 8),
                                        static_cast<uint8_t>(payload >> 16),
                                        static_cast<uint8_t>(payload >> 24)};
    MeshCodeGenerator* mesh = context_.mesh_code_generator();
    KORVEX_CHECK(mesh != nullptr);
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta sent,
        program::EmitForwardTransfers(
            *mesh, direction_, bytes,
            [&](const tiles::TileCoord& position) {
              return view(NarrowBuffer(
                  tiles_.rows.at(position.first).at(position.second),
                  NarrowMemoryBufferKind::kVectorRescaling));
            },
            tiles::kOutsideLoopPosition, context_.current_program()));
    direction_ = (direction_ + 1) % 4;
    delta_.Add(sent);
    return absl::OkStatus();
  }

  // `count` rows from `row` on, as whole rows.
  absl::Status WriteRows(uint32_t payload, int32_t row, int32_t count) {
    return Write(payload, [row, count](const model::MemoryBuffer& buffer) {
      return tiles::RowSlice(buffer, row, count);
    });
  }

  const tiles::SyncFlagDelta& delta() const { return delta_; }

 private:
  ModelCodeGenerator& context_;
  const LayerTileInfo& tiles_;
  tiles::SyncFlagDelta delta_;
  int32_t direction_ = 0;
};

}  // namespace

ElementWiseConstants ElementWiseRescalingConstants(const Layer& layer) {
  const int32_t t = InputDataType(layer, 0);
  ElementWiseConstants constants;
  const auto& vector = dynamic_cast<const VectorLayer&>(layer);
  const bool add = vector.operation() == model::VectorLayerParameters::ADD;
  switch (t) {
    case 0:
    case 1:
      constants.scales = {vector.rescale().rescale0, vector.rescale().rescale1};
      constants.constant = vector.rescale().subtract_rescale;
      break;
    case 3:
      constants.scales = {BFloat16Of(1.0f), BFloat16Of(add ? 1.0f : -1.0f)};
      constants.constant = BFloat16Of(0.0f);
      break;
    case 4:
      constants.scales = {HalfOf(1.0f), HalfOf(add ? 1.0f : -1.0f)};
      constants.constant = HalfOf(0.0f);
      break;
    default:
      Fatal("Element-wise rescaling of 32-bit data");
  }
  return constants;
}

bool BuildsElementWiseRescaling(const ModelCodeGenerator& context,
                                const Layer& layer) {
  const int32_t t = InputDataType(layer, 0);
  if (t == 0 || t == 1) return true;
  return (t == 3 || t == 4) &&
         context.config().tile_config().tensor_op_option_112() &&
         emit::TensorOperationsTakeFloatKind(context.config(), t);
}

absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingConstantTransfers(
    ModelCodeGenerator& context, const Layer& layer, int32_t count,
    uint16_t fill, const LayerTileInfo& tiles,
    const ElementWiseConstants& constants) {
  const uint32_t scales =
      uint32_t{constants.scales[0]} | uint32_t{constants.scales[1]} << 16;
  const uint32_t filled = uint32_t{fill} | uint32_t{fill} << 16;
  ConstantWriter writer(context, tiles);
  if (context.config().tile_config().tensor_op_option_112()) {
    KORVEX_RETURN_IF_ERROR(writer.Write(
        scales, [](const model::MemoryBuffer& buffer) { return buffer; }));
    return writer.delta();
  }
  const int32_t n = context.lane_count();
  const int32_t t = InputDataType(layer, 0);
  if (t == 1) {
    for (int32_t k = 0; k < n; ++k) {
      KORVEX_RETURN_IF_ERROR(writer.WriteRows(scales, k * (n + 1), 1));
    }
    KORVEX_RETURN_IF_ERROR(
        writer.Write(filled, [n](const model::MemoryBuffer& buffer) {
          model::TensorLayout box;
          box.box = model::TensorBox{
              {0, (n + 1) * n - 1}, {0, n - 2}, {0, 0}, {0, 0}, {0, 0}};
          model::MemoryBuffer view =
              model::CopyMemoryBufferWithBox(buffer, n, box);
          box.box.z = {0, n * n - 1};
          view.SetSlice(box);
          return view;
        }));
    return writer.delta();
  }
  if (t != 0) return absl::InternalError("High BW mode supports ");
  // The shift and the pair step below need two lanes at least.
  KORVEX_CHECK(n >= 2);
  KORVEX_CHECK(count >= 0 && count <= 2);
  const int32_t half = n / 2;
  int32_t row = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = constants.scales[i];
    const uint32_t first = uint32_t{fill} << 16 | s;
    const uint32_t second = uint32_t{fill} | s << ((8 * half) % 32);
    for (int32_t pair = 0; pair < 2; ++pair) {
      KORVEX_RETURN_IF_ERROR(writer.WriteRows(first, row++, 1));
      KORVEX_RETURN_IF_ERROR(writer.WriteRows(second, row++, 1));
      if (pair == 0) {
        KORVEX_RETURN_IF_ERROR(writer.WriteRows(filled, row, n));
        row += n;
      }
    }
  }
  return writer.delta();
}

absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingWordTransfer(
    ModelCodeGenerator& context, const LayerTileInfo& tiles, uint32_t payload) {
  ConstantWriter writer(context, tiles);
  KORVEX_RETURN_IF_ERROR(writer.Write(
      payload, [](const model::MemoryBuffer& buffer) { return buffer; }));
  return writer.delta();
}

absl::Status CopyRescalingConstantsToWide(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles,
                                          const tiles::SyncFlagDelta& arrived) {
  context.sync_flags().Apply(arrived);
  // The copy waits on the outermost loop of its narrow walk: the batch
  // loop of a walk into whole wide rows, else the row loop.
  const model::TensorMemoryBuffer& vectors =
      WideBuffer(tiles.rows[0][0], WideMemoryBufferKind::kVector);
  const int32_t wait_loop =
      vectors.ZOutPerRow() * vectors.line_bytes == vectors.row_width
          ? tiles::kPosition6Kind
          : tiles::kRowTransferKind;
  std::vector<tiles::SyncFlagRef> references;
  for (int32_t kind : {3, 5, 6, 4}) {
    if (!arrived.AnyTilePositive(kind, 0)) continue;
    // The first pass waits for every constant: the others wait for no more.
    tiles::SyncFlagRef reference;
    reference.flag = kind;
    reference.count = 0;
    reference.loop_attribute = wait_loop;
    references.push_back(reference);
  }
  NarrowWideCodeGenerator* narrow_wide = context.narrow_wide_code_generator();
  KORVEX_CHECK(narrow_wide != nullptr);
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta copied,
      narrow_wide->NarrowToWide(
          layer.name(),
          // The banks share the tile's wide vectors: bank 0 copies them
          // once, and every bank's operations wait for that copy.
          [&tiles](const tiles::TileBankKey& key) {
            const TileInfo& tile = tiles.rows[key.row][key.column];
            if (tile.output_buffer.slice().box.empty() ||
                key.bank.value_or(0) != 0) {
              return model::MemoryBuffer(0, 0, model::TensorLayout());
            }
            return NarrowBuffer(tile, NarrowMemoryBufferKind::kVectorRescaling);
          },
          std::nullopt,
          [&tiles](const tiles::TileBankKey& key) {
            return WideBuffer(tiles.rows[key.row][key.column],
                              WideMemoryBufferKind::kVector);
          },
          tiles::kPosition6Kind, references, {}, context.current_program()));
  context.sync_flags().Apply(copied);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
