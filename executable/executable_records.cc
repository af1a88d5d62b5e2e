/*
 * Serialises in-memory layer, layout, field and DMA hint records into FlatBuffers tables, bottom
 * up. FlatBuffers does not allow a string, vector or table to be started while another table is
 * open, so children are written first and their offsets are passed to the parent's Create call.
 * The functions share no state but the builder, which each one appends to. A returned offset means
 * something only within that same builder, and finishing the buffer is left to the caller.
 */
#include "executable/executable_records.h"

#include <vector>

namespace korvex::executable {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

Offset<format::TensorShape> CreateShape(
    FlatBufferBuilder& builder, absl::Span<const format::Range> ranges) {
  return format::CreateTensorShape(builder, CreateRangeVector(builder, ranges));
}

// Writes the variant's payload table first, then the DmaHint that points to it. Union() erases the
// payload's type, so each branch has to set the tag that matches its table; a mismatch would make
// readers interpret the bytes as the wrong table. The casts to int16_t do not check the range: a
// signal of 40000 would be stored as -25536.
Offset<format::DmaHint> CreateHint(FlatBufferBuilder& builder,
                                   const DmaHintRecord& hint) {
  Offset<void> value;
  format::DmaHintValue type = format::DmaHintValue::NONE;
  if (const auto* descriptor =
          std::get_if<DmaDescriptorHintRecord>(&hint.value)) {
    type = format::DmaHintValue::DmaDescriptorHint;
    value = format::CreateDmaDescriptorHint(
                builder, CreateFieldMetaTable(builder, descriptor->meta),
                descriptor->offset, descriptor->size)
                .Union();
  } else if (const auto* chunk =
                 std::get_if<InstructionHintRecord>(&hint.value)) {
    type = format::DmaHintValue::InstructionHint;
    value = format::CreateInstructionHint(builder, chunk->chunk).Union();
  } else if (const auto* signal = std::get_if<SignalHintRecord>(&hint.value)) {
    type = format::DmaHintValue::SignalHint;
    value =
        format::CreateSignalHint(builder, static_cast<int16_t>(signal->signal))
            .Union();
  } else {
    // Catches whatever the three tests above do not match, so a new alternative in the variant
    // would be written as a marker unless it gets its own branch.
    type = format::DmaHintValue::MarkerHint;
    value = format::CreateMarkerHint(builder).Union();
  }
  return format::CreateDmaHint(builder, type, value,
                               static_cast<int16_t>(hint.kind_class));
}

// The vectors are built as arguments of a single call, and C++ leaves their evaluation order open.
// The byte layout can therefore differ between compilers, while the content read back is the same.
Offset<format::OutputLayout> CreateOutput(FlatBufferBuilder& builder,
                                          const OutputLayoutRecord& record) {
  const TileMapsRecord& maps = record.tile_maps;
  const Offset<format::TileMaps> tile_maps =
      format::CreateTileMaps(builder, builder.CreateVector(maps.y_to_tile_base),
                             builder.CreateVector(maps.x_to_tile_column),
                             builder.CreateVector(maps.tile_offsets),
                             builder.CreateVector(maps.x_offsets),
                             builder.CreateVector(maps.y_to_local_row),
                             builder.CreateVector(maps.x_row_sizes));
  // A default offset is null, and FlatBuffers leaves a null field out of the table. Readers can
  // thus tell a record without slices from one whose slice lists are empty.
  Offset<format::SliceLayouts> slices;
  if (record.slices.has_value()) {
    slices = format::CreateSliceLayouts(
        builder, CreateTensorLayoutVector(builder, record.slices->layouts),
        builder.CreateVector(record.slices->byte_offsets));
  }
  return format::CreateOutputLayout(builder, tile_maps, /*reserved_1=*/0,
                                    slices);
}

}  // namespace

// The name is written anew on each call, so fields with equal names do not share one string.
Offset<format::FieldMeta> CreateFieldMetaTable(FlatBufferBuilder& builder,
                                               const isa::FieldMeta& meta) {
  return format::CreateFieldMeta(builder, static_cast<int16_t>(meta.desc),
                                 meta.batch, builder.CreateString(meta.name),
                                 static_cast<int16_t>(meta.position));
}

Offset<flatbuffers::Vector<Offset<format::FieldOffset>>>
CreateFieldOffsetVector(FlatBufferBuilder& builder,
                        absl::Span<const isa::FieldOffset> field_offsets) {
  std::vector<Offset<format::FieldOffset>> tables;
  tables.reserve(field_offsets.size());
  for (const isa::FieldOffset& field : field_offsets) {
    tables.push_back(format::CreateFieldOffset(
        builder, CreateFieldMetaTable(builder, field.meta), field.offset_bit));
  }
  return builder.CreateVector(tables);
}

// Keeps the order of the records, which is the order the transfers are expected to start in. A
// chunk 0 with one 16-byte transfer at offset 0 gives two tables: an InstructionHint for chunk 0,
// then a DmaDescriptorHint with offset 0 and size 16.
Offset<format::DmaHints> CreateDmaHintsTable(FlatBufferBuilder& builder,
                                             const DmaHintsRecord& hints) {
  std::vector<Offset<format::DmaHint>> tables;
  tables.reserve(hints.hints.size());
  for (const DmaHintRecord& hint : hints.hints) {
    tables.push_back(CreateHint(builder, hint));
  }
  return format::CreateDmaHints(builder, builder.CreateVector(tables),
                                hints.fully_deterministic);
}

Offset<flatbuffers::Vector<const format::Range*>> CreateRangeVector(
    FlatBufferBuilder& builder, absl::Span<const format::Range> ranges) {
  // Ranges are structs, so they are copied inline into the vector rather than referenced through
  // offsets as tables are.
  return builder.CreateVectorOfStructs(ranges.data(), ranges.size());
}

Offset<flatbuffers::Vector<Offset<format::TensorLayout>>>
CreateTensorLayoutVector(FlatBufferBuilder& builder,
                         absl::Span<const TensorLayoutRecord> layouts) {
  std::vector<Offset<format::TensorLayout>> tables;
  tables.reserve(layouts.size());
  for (const TensorLayoutRecord& layout : layouts) {
    tables.push_back(
        format::CreateTensorLayout(builder, CreateShape(builder, layout.shape),
                                   builder.CreateVector(layout.stride)));
  }
  return builder.CreateVector(tables);
}

// Optional parts start as null offsets and stay out of the table unless the record holds them.
Offset<format::ExecutableLayer> BuildExecutableLayerTable(
    FlatBufferBuilder& builder, const ExecutableLayerRecord& record) {
  const Offset<flatbuffers::String> name = builder.CreateString(record.name);
  Offset<format::NumericsConstants> numerics;
  if (record.numerics.has_value()) {
    numerics = format::CreateNumericsConstants(
        builder, record.numerics->zero_point, record.numerics->scale);
  }
  // A layout that is neither output nor input keeps the NONE tag together with the null offset;
  // the two must agree.
  format::LayerLayout layout_type = format::LayerLayout::NONE;
  Offset<void> layout;
  if (const auto* output = std::get_if<OutputLayoutRecord>(&record.layout)) {
    layout_type = format::LayerLayout::OutputLayout;
    layout = CreateOutput(builder, *output).Union();
  } else if (std::holds_alternative<InputLayoutRecord>(record.layout)) {
    layout_type = format::LayerLayout::InputLayout;
    // The input layout is created without any field values, so the union tag is what carries the
    // information.
    layout = format::CreateInputLayout(builder).Union();
  }
  Offset<format::TensorShape> shape;
  // A shape that is present but has no ranges is still written, as a table with an empty vector,
  // and so stays distinct from an absent shape.
  if (record.shape.has_value()) shape = CreateShape(builder, *record.shape);
  return format::CreateExecutableLayer(
      builder, name, record.size_bytes, record.y_dim, record.x_dim,
      record.z_dim, numerics, static_cast<int16_t>(record.data_type),
      layout_type, layout, record.iterations, record.option_flag, shape);
}

}  // namespace korvex::executable
