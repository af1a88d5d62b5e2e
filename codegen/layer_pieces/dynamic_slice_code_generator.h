#ifndef KORVEX_CODEGEN_LAYER_PIECES_DYNAMIC_SLICE_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_LAYER_PIECES_DYNAMIC_SLICE_CODE_GENERATOR_H_

// Addresses of dynamic slices. A DYNAMIC_SLICE (or INDEXED_SLICE) reads,
// and a DYNAMIC_UPDATE_SLICE writes, a window of a tensor spread over the
// tiles whose start along one dimension is known only at run time, in a
// scalar register. The generator emits the scalar-core code that finds,
// from that start, the tile holding it (as one-hot tile bitmaps) and the
// row and byte address of the start in that tile's memory, and marks the
// transfers the layer generator emits afterwards so that the hardware
// takes their tiles and base address from those registers.
//
// The registers it takes at construction keep their values between the
// operations, so that several transfers can use one computation; the
// layer generator releases them when done. Temporaries are released by
// each operation, except on a failure (the compile fails then).

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/subgen/integer_multiply_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/parallelism.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

class DynamicSliceCodeGenerator {
 public:
  // `loop_nest` walks the layer's source; its base row, row width (a power
  // of two) and first loop place the start. Every pointer is required
  // (fatal when null) and borrowed. Takes the bitmap registers (one per
  // tile column of a group for a DYNAMIC_UPDATE_SLICE along y, else one),
  // then the row-address and the byte-address register.
  DynamicSliceCodeGenerator(
      const Layer& layer, const tiles::LoopNest& loop_nest,
      const emit::InstructionEmitter* instruction_emitter,
      emit::RegisterAllocator* register_allocator,
      emit::ScalarMemoryAllocator* scalar_memory_allocator,
      IntegerMultiplyCodeGenerator* integer_multiply_code_generator,
      const Parallelism* parallelism, bool multicast,
      std::vector<isa::InstructionProto>* layer_program);

  // Frees the bitmap registers in order, then the two address registers.
  void ReleaseRegisters();

  // The tile of the start in `start` (tiles counted from `tile_base`) as
  // bitmap register 0, with its row and byte address. INTERNAL "FindSource
  // Tile does not work for dynamic slice along y dim." for such a slice.
  absl::Status FindSourceTile(int32_t start, int32_t tile_base);

  // The tile row holding the start along y, into `tile_row`, by a search
  // over the rows of `column` of the layer's tiles, and the addresses of
  // the start in `buffer` (the sliced tensor's buffer in tile memory).
  // INTERNAL "ComputeYTile: expect dynamic slice along y dim.", "...
  // expect valid tiles have the same base address.", "... inconsistent
  // number of iterations.".
  absl::Status ComputeYTile(const model::MemoryBuffer& buffer,
                            const LayerTileInfo& tiles, int32_t column,
                            int32_t start, int32_t tile_row);

  // A DYNAMIC_UPDATE_SLICE along y: the start's tile row, with one bitmap
  // per tile of that row.
  absl::Status ComputeBaseAddressAndAllMulticastBitmaps(
      const model::MemoryBuffer& buffer, const LayerTileInfo& tiles,
      int32_t start);

  // A DYNAMIC_SLICE along y: the start's tile in `column`, attached to the
  // instruction as by AttachOverwriteInfo.
  absl::Status ComputeAndUpdateOverwriteInfo(
      const model::MemoryBuffer& buffer, const LayerTileInfo& tiles,
      int32_t column, int32_t count, int32_t start,
      isa::InstructionProto& instruction);

  // Makes the DMA (of type 4, or 1 on a multicast chip) take its tiles from
  // bitmap register 0 and its base from the row-address register; a DMA of
  // type 1 elsewhere only its tiles. `count` cleared tile enables are
  // appended; the instruction must have none.
  void AttachOverwriteInfo(int32_t count, isa::InstructionProto& instruction);

  // Makes the instruction run on the tiles of bitmap register `index`:
  // `count` cleared tile enables are appended (the instruction must have
  // none; an index outside the bitmap registers is fatal).
  void PredicateOnRegister(int32_t count, int32_t index,
                           isa::InstructionProto& instruction);

  // Makes a DMA of type 6 or a tensor operation take its base from the
  // byte-address register; INTERNAL "OverwriteByteBaseAddress: unhandled
  // instruction" for others.
  absl::Status OverwriteByteBaseAddress(isa::InstructionProto& instruction);

  // A default instruction at the end of the layer program.
  isa::InstructionProto& AppendInstruction();

  const std::vector<int32_t>& bitmap_registers() const {
    return bitmap_registers_;
  }
  int32_t row_address_register() const { return row_address_register_; }
  int32_t byte_address_register() const { return byte_address_register_; }

 private:
  // The dimension mode of the layer's parameters: 3 y, 2 x, else z.
  int32_t Mode() const;
  bool Is(LayerType kind) const;
  // The tile index of the start, into `tile`; see FindSourceTile.
  absl::Status SearchTile(int32_t start, int32_t tile, int32_t tile_base);
  // Bitmap register 0 := 1 << (tile_row x tiles a row + column).
  absl::Status ColumnBitmap(int32_t tile_row, int32_t column);
  // Bitmap register 0 := 1 << tile.
  absl::Status OneHot(int32_t tile);

  const Layer& layer_;
  const tiles::LoopNest& loop_nest_;
  const emit::InstructionEmitter* instruction_emitter_;
  emit::RegisterAllocator* register_allocator_;
  emit::ScalarMemoryAllocator* scalar_memory_allocator_;
  IntegerMultiplyCodeGenerator* integer_multiply_code_generator_;
  const Parallelism* parallelism_;
  bool multicast_;
  std::vector<isa::InstructionProto>* layer_program_;
  std::vector<int32_t> bitmap_registers_;
  int32_t row_address_register_;
  int32_t byte_address_register_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYER_PIECES_DYNAMIC_SLICE_CODE_GENERATOR_H_
