#ifndef KORVEX_EXECUTABLE_EXECUTABLE_RECORDS_H_
#define KORVEX_EXECUTABLE_EXECUTABLE_RECORDS_H_

// The object form of the executable's tables that code generation fills
// before the executable is written, and the functions that pack them into
// a FlatBuffers builder. Every create function takes the builder and
// returns the offset of what it created.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "absl/types/span.h"
#include "executable/executable_generated.h"
#include "executable/tensor_layout.h"
#include "flatbuffers/flatbuffers.h"
#include "isa/instruction_queries.h"
#include "isa/program_encoder.h"

namespace korvex::executable {

struct NumericsRecord {
  int32_t zero_point = 0;
  float scale = 0;
};

// Six vectors in the order of the TileMaps table.
struct TileMapsRecord {
  std::vector<int32_t> y_to_tile_base;
  std::vector<int32_t> x_to_tile_column;
  std::vector<int32_t> tile_offsets;
  std::vector<int32_t> x_offsets;
  std::vector<int32_t> y_to_local_row;
  std::vector<int32_t> x_row_sizes;
};

struct SliceLayoutsRecord {
  std::vector<TensorLayoutRecord> layouts;
  std::vector<int32_t> byte_offsets;
};

struct OutputLayoutRecord {
  TileMapsRecord tile_maps;
  std::optional<SliceLayoutsRecord> slices;
};

struct InputLayoutRecord {};

// One tensor the host exchanges with the program. The layout's alternative
// index is its union type: 0 none, 1 an output, 2 an input.
struct ExecutableLayerRecord {
  std::string name;
  int32_t size_bytes = 0;
  int32_t y_dim = 0;
  int32_t x_dim = 0;
  int32_t z_dim = 0;
  std::optional<NumericsRecord> numerics;
  int32_t data_type = 0;
  std::variant<std::monostate, OutputLayoutRecord, InputLayoutRecord> layout;
  int32_t iterations = 1;
  bool option_flag = false;
  // Batch, y, x, z.
  std::optional<std::vector<format::Range>> shape;
};

// One predicted transfer, or a marker between them. The value's
// alternative index plus 1 is its union type.
struct DmaDescriptorHintRecord {
  isa::FieldMeta meta;
  int32_t offset = 0;
  int32_t size = 0;
};
struct InstructionHintRecord {
  int32_t chunk = 0;
};
struct SignalHintRecord {
  int32_t signal = 0;
};
struct MarkerHintRecord {};
struct DmaHintRecord {
  std::variant<DmaDescriptorHintRecord, InstructionHintRecord, SignalHintRecord,
               MarkerHintRecord>
      value;
  int32_t kind_class = 0;
};

struct DmaHintsRecord {
  std::vector<DmaHintRecord> hints;
  bool fully_deterministic = false;
};

flatbuffers::Offset<format::FieldMeta> CreateFieldMetaTable(
    flatbuffers::FlatBufferBuilder& builder, const isa::FieldMeta& meta);
flatbuffers::Offset<
    flatbuffers::Vector<flatbuffers::Offset<format::FieldOffset>>>
CreateFieldOffsetVector(flatbuffers::FlatBufferBuilder& builder,
                        absl::Span<const isa::FieldOffset> field_offsets);
flatbuffers::Offset<format::DmaHints> CreateDmaHintsTable(
    flatbuffers::FlatBufferBuilder& builder, const DmaHintsRecord& hints);
flatbuffers::Offset<flatbuffers::Vector<const format::Range*>>
CreateRangeVector(flatbuffers::FlatBufferBuilder& builder,
                  absl::Span<const format::Range> ranges);
flatbuffers::Offset<
    flatbuffers::Vector<flatbuffers::Offset<format::TensorLayout>>>
CreateTensorLayoutVector(flatbuffers::FlatBufferBuilder& builder,
                         absl::Span<const TensorLayoutRecord> layouts);
// The whole ExecutableLayer table; an empty name is still written.
flatbuffers::Offset<format::ExecutableLayer> BuildExecutableLayerTable(
    flatbuffers::FlatBufferBuilder& builder,
    const ExecutableLayerRecord& record);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_EXECUTABLE_RECORDS_H_
