#ifndef KORVEX_CODEGEN_MOVEMENT_TESTING_V1_GENERATOR_H_
#define KORVEX_CODEGEN_MOVEMENT_TESTING_V1_GENERATOR_H_

// The first-generation movement generator over the embedded chip with the
// sub-generators it works through, for tests and benchmarks; tile tables
// whose records carry the ring staging buffers; and the checks every
// movement test makes: the emitted instructions verify and encode, and
// replaying their sync effects from the flags as they were before gives
// the flags the generator modelled (sync_replay.h).

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/hib_code_generators.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/subgen/unsigned_code_generators.h"
#include "emit/parameter_stream_info.h"
#include "emit/register_allocator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/spill_memory_layout.h"
#include "emit/testing/generator_services.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/memory_geometry.h"
#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "program/sync_effects.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen::testing {

// A ring staging buffer as the wide planner lays one out: two halves of
// `rows_per_half` rows of 64 four-byte lines, from wide row `row` on.
inline model::TensorMemoryBuffer RingBuffer(int32_t row,
                                            int32_t rows_per_half = 1) {
  model::TensorMemoryBuffer buffer(
      256, 0, 4, tiles::WideLayout(1, 64, 1, rows_per_half, 1, 1, 64, 1, 2));
  buffer.byte_address = row * 4;
  return buffer;
}

// Gives the record its ring staging buffer (13) at wide row 100 and its
// receive buffer (14) at wide row 200.
inline void AddRingBuffers(TileInfo& tile, int32_t rows_per_half = 1) {
  tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {
      RingBuffer(100, rows_per_half)};
  tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBufferedConsumeA] = {
      RingBuffer(200, rows_per_half)};
}

// A rows x columns table whose records carry their ring buffers.
inline LayerTileInfo RingTiles(int32_t rows = 4, int32_t columns = 4,
                               int32_t rows_per_half = 1) {
  return TileGrid(rows, columns, [rows_per_half](TileInfo& tile) {
    AddRingBuffers(tile, rows_per_half);
  });
}

// A narrow-memory piece of z [first, last] (one-byte elements) in an
// allocation of z [0, allocated - 1], or none.
inline model::MemoryBuffer NarrowPiece(int32_t first, int32_t last,
                                       int32_t allocated = 1024,
                                       int32_t address = 4096) {
  model::TensorLayout box;
  box.box = {{0, allocated - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer buffer(4, 0, box);
  buffer.byte_address = address;
  model::TensorLayout slice = box;
  slice.box.z =
      first <= last ? model::Interval{first, last} : model::kEmptyInterval;
  buffer.SetSlice(slice);
  return buffer;
}

// The endpoints of the 4 x 4 grid with only the scalar core's (the last).
inline std::vector<bool> ScalarCoreOnly() {
  std::vector<bool> endpoints(17, false);
  endpoints.back() = true;
  return endpoints;
}

// A view holding z [0, bytes - 1] on the listed tiles and nothing
// elsewhere.
inline RecordView Bytes(std::map<TileCoord, int32_t> bytes) {
  return [bytes](const TileInfo& tile) {
    const auto found = bytes.find({tile.y, tile.x});
    if (found == bytes.end()) return NarrowPiece(0, -1);
    return NarrowPiece(0, found->second - 1);
  };
}

// `rows` rows of scalar memory from row `first` on.
inline model::ScalarMemoryBuffer ScalarRows(int32_t first, int32_t rows) {
  model::ScalarMemoryBuffer buffer(4, rows);
  buffer.byte_address = 4 * first;
  return buffer;
}

struct V1Generator {
  static constexpr int64_t kDmaLimit = int64_t{1} << 20;

  explicit V1Generator(
      const ChipConfig& chip = isa::testing::FirstGenerationChip(),
      const CompilerOptions& options = CompilerOptions())
      : services(chip, options),
        registers(services.chip),
        unsigned_code(&services.emitter, &registers),
        hib(services.chip, kDmaLimit, kDmaLimit, &services.emitter, &registers,
            &unsigned_code),
        scalar(services.chip, &services.emitter, &registers,
               &services.sync_flags),
        narrow_wide(services.Make<NarrowWideCodeGeneratorV1>()),
        geometry(services.chip),
        spill(&services.chip, &services.options),
        movement(&services.chip, &services.options, &services.parallelism,
                 &services.emitter, &services.sync_flags, &services.id_manager,
                 spill, &streams, &hib, &scalar, &unsigned_code, &narrow_wide,
                 &geometry) {}

  // Every instruction of the program verifies and encodes; the first
  // failure names its instruction.
  absl::Status Encode(const std::vector<isa::InstructionProto>& program) const {
    std::vector<isa::InstructionProto> numbered = program;
    std::vector<isa::InstructionProto>* programs[] = {&numbered};
    emit::NumberTileInstructions(services.chip, false, programs);
    isa::InstructionEncoder encoder(services.chip);
    for (size_t i = 0; i < numbered.size(); ++i) {
      const absl::Status status = encoder.EncodeAndPad(numbered[i]);
      if (!status.ok()) {
        return absl::Status(
            status.code(),
            absl::StrCat("instruction ", i, " (", numbered[i].name(),
                         "): ", status.message()));
      }
    }
    return absl::OkStatus();
  }

  // The per-tile flags of `before` after the program's sync effects
  // (scalar bundles and framing have none).
  tiles::SyncFlags Replay(
      const tiles::SyncFlags& before,
      const std::vector<isa::InstructionProto>& program) const {
    tiles::SyncFlags flags = before;
    for (const isa::InstructionProto& instruction : program) {
      switch (instruction.kind_case()) {
        case isa::InstructionProto::kTensorOperation:
        case isa::InstructionProto::kDma:
        case isa::InstructionProto::kSyncWatcher:
        case isa::InstructionProto::kInfeed:
        case isa::InstructionProto::kOutfeed:
        case isa::InstructionProto::kSyncFlagOperation:
        case isa::InstructionProto::kGlobalSyncToken:
          program::ApplyInstructionSyncEffects(instruction, services.id_manager,
                                               flags);
          break;
        default:
          break;
      }
    }
    return flags;
  }

  // The flags the generator modelled.
  const tiles::SyncFlags& Model() const { return services.sync_flags; }

  emit::testing::GeneratorServices services;
  emit::RegisterAllocator registers;
  SignTestUnsignedCodeGenerator unsigned_code;
  ImmediateAddressHibCodeGenerator hib;
  emit::ScalarCoreCodeGenerator scalar;
  NarrowWideCodeGeneratorV1 narrow_wide;
  tiles::MemoryGeometry geometry;
  emit::SpillMemoryLayout spill;
  emit::ParameterStreamInfo streams;
  TensorMovementCodeGeneratorV1 movement;
};

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_MOVEMENT_TESTING_V1_GENERATOR_H_
