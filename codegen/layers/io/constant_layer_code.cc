/*
 * Turns a constant into the instructions that carry its values from the parameter stream to the
 * tiles holding its output. One tensor record, built from the layer alone, feeds the block size,
 * the coverage answer and the movement, so the three agree on shape and element size. The coverage
 * query asks the movement generator that later emits the code. Without a mesh, both the query and
 * the generation hand over to the input layer's code.
 */
#include "codegen/layers/io/constant_layer_code.h"

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "model/graph/pad_value_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// Intervals include both ends: size 4 becomes [0:3], and size 0 becomes the empty [0:-1].
model::Interval Whole(int64_t size) {
  return {0, static_cast<int32_t>(size) - 1};
}

// Each tile receives its own output piece.
model::MemoryBuffer OutputPiece(const TileInfo& tile) {
  return tile.output_buffer;
}

}  // namespace

// The address stays unset here; GenerateConstantCode fills it in, while the size and coverage
// callers work without one.
emit::HostTensorRecord ConstantParameterTensor(const Layer& layer) {
  const model::Region& shape = layer.InputShape(0);
  emit::HostTensorRecord tensor;
  tensor.name = layer.name();
  tensor.box.z = Whole(model::RangeSize(shape.z));
  tensor.box.x = Whole(model::RangeSize(shape.x));
  tensor.box.y = Whole(model::RangeSize(shape.y));
  tensor.box.batch = Whole(model::RangeSize(shape.batch));
  tensor.box.thread = {0, 0};
  tensor.element_bytes = LayerOutputElementBytes(layer);
  tensor.byte_offset = 0;
  return tensor;
}

int32_t ConstantBlockBytes(const ModelCodeGenerator& context,
                           const Layer& layer) {
  const emit::HostTensorRecord tensor = ConstantParameterTensor(layer);
  const int64_t row = context.parameter_row_bytes();
  // The row is a divisor below, so zero has to stop here.
  KORVEX_CHECK(row > 0);
  const int64_t bytes =
      tensor.byte_offset + model::Volume(tensor.box) * tensor.element_bytes;
  // With 32-byte rows, a tensor of 100 bytes takes 4 rows, so its block is 128 bytes.
  return static_cast<int32_t>(model::CeilDivide<int64_t>(bytes, row) * row);
}

std::vector<uint8_t> ConstantFillValue(const Layer& layer) {
  const int32_t bytes = LayerOutputElementBytes(layer);
  if (bytes != 1 && bytes != 2) return {};
  const uint32_t value = PadValueForConsumers(layer);
  std::vector<uint8_t> fill;
  for (int32_t i = 0; i < bytes; ++i) {
    // A 16-bit value 0x1234 is pushed as 0x34, then 0x12; bits above the element's width are
    // dropped.
    fill.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return fill;
}

bool ConstantCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  if (!context.config().interconnect().mesh_enabled()) {
    return InputCodeCovers(context, layer);
  }
  // The cast gives null for another kind of movement generator, and the constant is then reported
  // as not covered.
  const auto* mesh = dynamic_cast<const MeshTensorMovementCodeGenerator*>(
      context.tensor_movement_code_generator());
  const LayerTileInfo* tile_info = context.compile_target().FindTileInfo(layer);
  if (mesh == nullptr || tile_info == nullptr || tile_info->rows.empty() ||
      tile_info->rows.front().empty()) {
    return false;
  }
  return mesh
      ->CheckStagedHostInput(layer.name(), *tile_info, 0,
                             ConstantParameterTensor(layer), OutputPiece,
                             /*parameters=*/true)
      .ok();
}

absl::Status GenerateConstantCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info) {
  if (!context.config().interconnect().mesh_enabled()) {
    return GenerateInputCode(context, layer, tile_info);
  }
  KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  emit::HostTensorRecord tensor = ConstantParameterTensor(layer);
  // The block's offset is added into this address, which is why the record's own byte offset stays
  // zero.
  tensor.address = address;
  const std::string variant = tiles::ParameterVariantName(
      layer, context.config(), context.compiler_options(),
      context.compile_target());
  const int64_t offset = context.parameter_stream_names().Offset(
      variant, ConstantBlockBytes(context, layer));
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      layer.name() + "::parameter::dma", address, context.parameter_registers(),
      static_cast<uint64_t>(offset), program));
  KORVEX_RETURN_IF_ERROR(
      context.tensor_movement_code_generator()->EmitHostToTilesReplicated(
          layer.name(), tile_info, tensor, OutputPiece,
          ConstantFillValue(layer), program));
  // The movement reads the pair, so it is released only after that code has been emitted.
  FreeRegisterPair(context.register_allocator(), address);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
