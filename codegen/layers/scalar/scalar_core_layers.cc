#include "codegen/layers/scalar/scalar_core_layers.h"

#include <optional>
#include <utility>

#include "codegen/core/fences.h"
#include "codegen/core/layer_counts.h"
#include "codegen/core/program_merging.h"
#include "codegen/core/programs.h"
#include "codegen/core/scalar_tile_graphs.h"
#include "codegen/layer_pieces/classifier_programs.h"
#include "codegen/layer_pieces/multinomial_programs.h"
#include "codegen/layer_pieces/scalar_op_program.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "codegen/layer_pieces/top_k_program.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/layers/scalar/classifier_bias_staging.h"
#include "codegen/transfers/relocation.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/graph/domain_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_distribution.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using emit::ScalarBufferKind;
using emit::ScalarMemoryAllocator;
using model::CeilDivide;
using model::RangeSize;

int32_t TileGroups(const ModelCodeGenerator& context) {
  return context.parallelism().group_count();
}

int64_t Positions(const model::Region& region) {
  return RangeSize(region.batch) * RangeSize(region.y) * RangeSize(region.x);
}

int32_t RowsFor(int64_t bytes, int32_t row_width) {
  return static_cast<int32_t>(CeilDivide<int64_t>(bytes, row_width));
}

ScalarProgramContext MakeContext(ModelCodeGenerator& context,
                                 const Layer& layer) {
  return MakeScalarProgramContext(layer, &context.instruction_emitter(),
                                  &context.register_allocator(),
                                  &context.scalar_memory_allocator(),
                                  context.integer_multiply_code_generator());
}

// The layer's own program goes f programs back, before the f programs of
// the tile groups.
void FoldBackLayerProgram(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  const int32_t groups = TileGroups(context);
  KORVEX_CHECK(static_cast<int64_t>(programs.size()) > groups);
  Program& target = programs[programs.size() - 1 - groups];
  target.insert(target.end(), programs.back().begin(), programs.back().end());
  programs.pop_back();
}

// One program per tile group: the group's tile data into `buffer` when
// the tensor domain reads the result, then the scalar program; the
// programs then folded back and, when the tiles took part, closed.
absl::Status EmitGroupPrograms(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const model::ScalarMemoryBuffer& buffer,
    const std::function<absl::Status(const ScalarProgramContext&, int32_t,
                                     ScalarProgram&)>& program_of) {
  FoldBackLayerProgram(context);
  const ScalarProgramContext scalar = MakeContext(context, layer);
  const bool tiles_take_part = HasTensorConsumer(layer);
  for (int32_t group = 0; group < TileGroups(context); ++group) {
    AppendEmptyProgram(context);
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        program_of(scalar, group, context.current_program())));
    if (!tiles_take_part) continue;
    emit::TensorMovementCodeGenerator* movement =
        context.tensor_movement_code_generator();
    KORVEX_CHECK(movement != nullptr);
    const absl::StatusOr<tiles::SyncFlagDelta> moved =
        movement->EmitNarrowToScalar(layer.name(), tiles, group,
                                     OutputCallback(), buffer,
                                     context.current_program());
    if (!moved.ok()) return CompilerInternalError();
    context.sync_flags().Apply(*moved);
  }
  MergeThreadPrograms(context);
  if (!tiles_take_part) return absl::OkStatus();
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, nullptr)));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

}  // namespace

MultinomialMode ChooseMultinomialMode(const Layer& layer) {
  const model::Region& logits = layer.InputShape(0);
  const int64_t positions = Positions(logits);
  const int64_t z = RangeSize(logits.z);
  const int32_t type = LayerInputDataType(layer, 0);
  if (positions == 1 && z % 4 == 0 && type == model::UFIXED_INT16) {
    return MultinomialMode::kScalarProgram;
  }
  if ((positions != 1 || z % 4 != 0) && positions % 4 == 0 &&
      type == model::FLOAT32) {
    return MultinomialMode::kBatchLoop;
  }
  return MultinomialMode::kSampling;
}

int32_t RegionSizeInBytes(const Layer& layer) {
  const model::Region& region = layer.output_region();
  return static_cast<int32_t>(Positions(region) * RangeSize(region.z) *
                              LayerOutputElementBytes(layer));
}

absl::Status GenerateTopKCode(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles) {
  const model::Region& output = layer.output_region();
  KORVEX_INTERNAL_CHECK(RangeSize(output.y) == 1 && RangeSize(output.x) == 1);
  const int32_t count = LayerIntByNameOrGraph(context, layer);
  KORVEX_ASSIGN_OR_RETURN(
      const model::ScalarMemoryBuffer buffer,
      context.scalar_memory_allocator().AllocateKind(
          layer,
          static_cast<int32_t>(RangeSize(output.z) * RangeSize(output.batch) *
                               count * TileGroups(context)),
          emit::kTopPool, ScalarBufferKind::kOutput));
  const std::optional<int32_t> offset = context.loop_offset_register();
  return EmitGroupPrograms(
      context, layer, tiles, buffer,
      [count, offset](const ScalarProgramContext& scalar, int32_t group,
                      ScalarProgram& program) {
        return EmitTopKScalarProgram(scalar, group, count, offset, program);
      });
}

absl::Status GenerateMultinomialCode(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles) {
  ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  const int32_t width = memory.row_width();
  const MultinomialMode mode = ChooseMultinomialMode(layer);
  const int32_t spare = mode == MultinomialMode::kScalarProgram ? 4 : 0;
  const model::Region& logits = layer.InputShape(0);
  const model::Region& random = layer.InputShape(1);
  const model::Region& output = layer.output_region();
  const int64_t positions = Positions(logits);
  const int64_t z = RangeSize(logits.z);
  const std::pair<std::string, int32_t> reservations[] = {
      {ScalarMemoryAllocator::BufferName(*FollowInputChain(layer, 0),
                                         ScalarBufferKind::kOutput),
       spare +
           RowsFor(z * positions * LayerInputElementBytes(layer, 0), width)},
      {ScalarMemoryAllocator::BufferName(*FollowInputChain(layer, 1),
                                         ScalarBufferKind::kOutput),
       RowsFor(Positions(random) * RangeSize(output.z) *
                   LayerInputElementBytes(layer, 1),
               width)},
      {ScalarMemoryAllocator::BufferName(layer, ScalarBufferKind::kScratch),
       spare + RowsFor(4 * positions * z, width)},
      {ScalarMemoryAllocator::BufferName(layer, ScalarBufferKind::kOutput),
       RowsFor(Positions(output) * RangeSize(output.z) *
                   LayerOutputElementBytes(layer),
               width)},
  };
  for (const auto& [name, rows] : reservations) {
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        memory.AllocateNamed(name, rows, emit::kTopPool).status()));
  }
  const model::ScalarMemoryBuffer buffer = memory.Find(
      ScalarMemoryAllocator::BufferName(layer, ScalarBufferKind::kOutput));
  return EmitGroupPrograms(context, layer, tiles, buffer,
                           [mode](const ScalarProgramContext& scalar, int32_t,
                                  ScalarProgram& program) {
                             switch (mode) {
                               case MultinomialMode::kScalarProgram:
                                 return EmitMultinomialScalarProgram(scalar,
                                                                     program);
                               case MultinomialMode::kBatchLoop:
                                 return EmitBatchLoop(scalar, program);
                               case MultinomialMode::kSampling:
                                 break;
                             }
                             return EmitMultinomial(scalar, program);
                           });
}

absl::Status MergeClassifierInputSlice(const model::StridedBox& box,
                                       const model::Region& piece,
                                       model::Region& merged) {
  const auto elements = [](const model::Region& region) {
    return RangeSize(region.batch) * RangeSize(region.y) * RangeSize(region.x) *
           RangeSize(region.z);
  };
  const int64_t before = model::RegionIsValid(merged) ? elements(merged) : 0;
  if (model::RegionIsValid(merged)) {
    model::RegionHull(&merged, piece);
  } else {
    merged = piece;
  }
  if (!model::StridedBoxCoversContiguously(box, merged) ||
      elements(piece) + before != elements(merged)) {
    return absl::UnimplementedError(
        "Bounding shape of adjacent slices in classifier input must be the "
        "union of the inputs");
  }
  return absl::OkStatus();
}

namespace {

// The classifier's input must reach the scalar core as one piece.
absl::Status CheckClassifierInput(const ModelCodeGenerator& context,
                                  const Layer& layer) {
  const Layer& input = *layer.inputs().front();
  const model::Region& shape = layer.InputShape(0);
  const model::Region& output = layer.output_region();
  const Parallelism& groups = context.parallelism();
  if (RangeSize(shape.batch) >= 2) {
    if (RangeSize(output.x) >= 2 &&
        RangeSize(output.y) > groups.group_tile_rows()) {
      return absl::UnimplementedError(
          "With batching, we require each tile slice to have a max size of 1 "
          "along y or require x to be 1");
    }
    return absl::OkStatus();
  }
  const model::StridedBox box = model::MakeStridedBox(shape);
  for (const model::Interval& interval : box.intervals) {
    KORVEX_CHECK(!interval.empty());
  }
  const model::TensorDistribution& distribution =
      context.compile_target().Record(input).output_distribution;
  model::Region overall;
  for (int32_t i = 0; i < groups.group_tile_rows(); ++i) {
    model::Region row;
    for (int32_t j = 0; j < groups.group_tile_columns(); ++j) {
      const std::vector<model::Region>& pieces = distribution.pieces.At(i, j);
      if (pieces.empty()) continue;
      KORVEX_CHECK(pieces.size() == 1);
      if (!model::StridedBoxCoversContiguously(box, pieces[0])) {
        return absl::UnimplementedError(
            "Slices of the input tensor to classifier must not have gaps "
            "within");
      }
      KORVEX_RETURN_IF_ERROR(MergeClassifierInputSlice(box, pieces[0], row));
    }
    if (model::RegionIsValid(row)) {
      KORVEX_RETURN_IF_ERROR(MergeClassifierInputSlice(box, row, overall));
    }
  }
  return absl::OkStatus();
}

}  // namespace

bool ClassifierCodeCovers(const Layer& layer) {
  // The program over 32-bit accumulators or float values reads one
  // position only.
  const int32_t input_type = LayerInputDataType(layer, 0);
  return (input_type != model::SFIXED_INT32 && input_type != model::FLOAT32) ||
         RangeSize(layer.output_region().batch) == 1;
}

absl::Status GenerateClassifierCode(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    const ClassifierBiasStaging& stage_bias) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  KORVEX_RETURN_IF_ERROR(CheckClassifierInput(context, layer));
  const model::ScalarMemoryBuffer input =
      context.scalar_memory_allocator().Find(ScalarMemoryAllocator::BufferName(
          *FollowInputChain(layer, 0), ScalarBufferKind::kOutput));
  const int32_t input_type = LayerInputDataType(layer, 0);
  const bool floating =
      input_type == model::SFIXED_INT32 || input_type == model::FLOAT32;
  if (input_type == model::SFIXED_INT32) {
    KORVEX_RETURN_IF_ERROR(stage_bias(context, layer, input));
  }
  KORVEX_CHECK(layer.layer_proto().classifier().op() == model::SOFTMAX);
  const bool float_output =
      layer.layer_proto().output_type().data_type() == model::FLOAT32;
  return EmitGroupPrograms(
      context, layer, tiles, input,
      [floating, float_output](const ScalarProgramContext& scalar, int32_t,
                               ScalarProgram& program) -> absl::Status {
        if (!floating) return EmitClassifierScalarProgram(scalar, program);
        KORVEX_INTERNAL_CHECK(float_output);
        return EmitClassifierFloatProgram(scalar, program);
      });
}

absl::Status GenerateClassifierLayerCode(ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tiles) {
  return GenerateClassifierCode(context, layer, tiles, StageClassifierBias);
}

absl::Status GenerateScalarOpCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles,
                                  const ScalarToTilePrograms& to_tiles) {
  if (RangeSize(layer.output_region().batch) >= 2) {
    return absl::UnimplementedError(
        "Batch support for scalar op layer is not ready.");
  }
  if (TileGroups(context) >= 2) {
    return absl::UnimplementedError(
        "Data parallelism for scalar op layer is not ready.");
  }
  ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  KORVEX_ASSIGN_OR_RETURN(
      const model::ScalarMemoryBuffer buffer,
      memory.AllocateNamed(
          layer.name(), RowsFor(RegionSizeInBytes(layer), memory.row_width()),
          emit::kTopPool));
  const ScalarProgramContext scalar = MakeContext(context, layer);
  AppendEmptyProgram(context);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      EmitScalarOpProgram(scalar, context.current_program())));
  if (!HasTensorConsumer(layer)) return absl::OkStatus();
  KORVEX_CHECK(buffer.has_address() &&
               buffer.address() % buffer.row_width == 0);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      to_tiles(context, layer, tiles, buffer.address() / buffer.row_width)));
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(EmitGlobalSyncReset(context, false)));
  return InternalErrorUnlessOk(EmitLayerBarrier(context));
}

absl::Status EmitScalarToTilePrograms(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles, int32_t row) {
  std::vector<std::unique_ptr<tiles::TensorGraph>> graphs =
      tiles::BuildScalarToTileGraph(
          layer, context.config(), ScalarAndTileWordBytes(context), row,
          model::MakeStridedBox(layer.output_region()), tiles);
  return AppendGraphsProgram(context, graphs);
}

bool ScalarOpCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  // The refusals of GenerateScalarOpCode, and the ring buffers the result
  // comes back through on every tile holding part of it.
  if (RangeSize(layer.output_region().batch) >= 2 || TileGroups(context) >= 2) {
    return false;
  }
  if (!CheckScalarOpProgram(layer, context.integer_multiply_code_generator())
           .ok()) {
    return false;
  }
  if (!HasTensorConsumer(layer)) return true;
  const bool mesh = context.config().interconnect().mesh_enabled();
  for (const auto& row : context.compile_target().TileInfoOf(layer).rows) {
    for (const TileInfo& tile : row) {
      if (tile.output_buffer.slice().box.empty()) continue;
      if (mesh ? tile.narrow_buffers.count(
                     NarrowMemoryBufferKind::kRingDoubleBuffered) == 0
               : tile.wide_buffers.count(
                     WideMemoryBufferKind::kRingDoubleBuffered) == 0) {
        return false;
      }
    }
  }
  return true;
}

absl::Status GenerateScalarOpLayerCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  return GenerateScalarOpCode(context, layer, tiles, EmitScalarToTilePrograms);
}

}  // namespace korvex::codegen
