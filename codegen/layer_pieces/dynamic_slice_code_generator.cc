/*
 * Emits scalar instructions that turn a slice start known only at run time into a one-hot tile
 * bitmap and a memory address, then points transfers at the registers holding them. SearchTile
 * finds the tile by arithmetic on an even split, while ComputeYTile compares the start with the
 * recorded extent of one tile row after another. Both fill the two address registers, and OneHot
 * fills bitmap register 0. The methods share these registers, so the computing code must be
 * emitted ahead of the transfers that read them, and ReleaseRegisters comes last.
 */
#include "codegen/layer_pieces/dynamic_slice_code_generator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "codegen/layer_pieces/scalar_element_access.h"
#include "codegen/subgen/scalar_steps.h"
#include "emit/scalar_assembler.h"
#include "isa/instruction.pb.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kModeY = 3;
constexpr int32_t kModeX = 2;

// The callers pass powers of two, for which the logarithm is a whole number and the cast loses
// nothing: 32 gives 5.
int32_t Log2(int32_t value) {
  return static_cast<int32_t>(std::log2(static_cast<double>(value)));
}

}  // namespace

DynamicSliceCodeGenerator::DynamicSliceCodeGenerator(
    const Layer& layer, const tiles::LoopNest& loop_nest,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator,
    IntegerMultiplyCodeGenerator* integer_multiply_code_generator,
    const Parallelism* parallelism, bool multicast,
    std::vector<isa::InstructionProto>* layer_program)
    : layer_(layer),
      loop_nest_(loop_nest),
      instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      register_allocator_(
          CheckNotNull(register_allocator, "register_allocator")),
      scalar_memory_allocator_(
          CheckNotNull(scalar_memory_allocator, "scalar_memory_allocator")),
      integer_multiply_code_generator_(CheckNotNull(
          integer_multiply_code_generator, "integer_multiply_code_generator")),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      multicast_(multicast),
      layer_program_(CheckNotNull(layer_program, "layer_program")) {
  // Row and byte addresses convert by a shift of the row width's log.
  const int32_t width = loop_nest_.row_width;
  // A power of two shares no bit with its predecessor: 32 & 31 is 0, but 48 & 47 is 32. Other
  // widths would make the shifts between row and byte addresses wrong.
  KORVEX_CHECK(width > 0 && (width & (width - 1)) == 0);
  int32_t bitmaps = 1;
  // Only an update along y addresses a whole row of tiles at once; the other layers use bitmap
  // register 0 alone.
  if (Is(layer_kind::kDynamicUpdateSlice) && Mode() == kModeY) {
    bitmaps = std::max(parallelism->group_tile_columns(), 0);
  }
  for (int32_t i = 0; i < bitmaps; ++i) {
    bitmap_registers_.push_back(register_allocator->AllocateScalar());
  }
  row_address_register_ = register_allocator->AllocateScalar();
  byte_address_register_ = register_allocator->AllocateScalar();
}

// The register numbers stay in the members after the call, so a second call would free them again.
// Call it once, after the last instruction that uses them is emitted.
void DynamicSliceCodeGenerator::ReleaseRegisters() {
  for (int32_t reg : bitmap_registers_) register_allocator_->FreeScalar(reg);
  register_allocator_->FreeScalar(row_address_register_);
  register_allocator_->FreeScalar(byte_address_register_);
}

bool DynamicSliceCodeGenerator::Is(LayerType kind) const {
  return layer_.kind() == kind;
}

// The mode sits in a different parameter message for each layer kind. Other kinds yield 0, which
// matches neither kModeY nor kModeX.
int32_t DynamicSliceCodeGenerator::Mode() const {
  const model::LayerProto& proto = layer_.layer_proto();
  if (Is(layer_kind::kDynamicSlice)) return proto.dynamic_slice().mode();
  if (Is(layer_kind::kDynamicUpdateSlice)) {
    return proto.dynamic_update_slice().mode();
  }
  if (Is(layer_kind::kIndexedSlice)) return proto.indexed_slice().mode();
  return 0;
}

// The reference points into a vector, so the next append may invalidate it. Fill the instruction
// in before emitting another.
isa::InstructionProto& DynamicSliceCodeGenerator::AppendInstruction() {
  return layer_program_->emplace_back();
}

// Divides the start by the elements per tile without a division instruction: it multiplies by the
// reciprocal in floating point, then corrects the quotient with integer arithmetic. The remainder
// is the index inside the tile, from which both address registers are set. The start register is
// only read.
absl::Status DynamicSliceCodeGenerator::SearchTile(int32_t start, int32_t tile,
                                                   int32_t tile_base) {
  ScalarSteps steps(*instruction_emitter_, *layer_program_);
  IntegerMultiplyCodeGenerator& multiply = *integer_multiply_code_generator_;
  const std::string& name = layer_.name();
  emit::RegisterAllocator& registers = *register_allocator_;

  const model::Region& input = layer_.InputShape(0);
  const model::IndexRange* range = &input.z;
  if (Is(layer_kind::kDynamicSlice) || Is(layer_kind::kIndexedSlice)) {
    // FindSourceTile, the sole caller, turns away a dynamic slice along y, so here y serves
    // indexed slices.
    if (Mode() == kModeY) range = &input.y;
    if (Mode() == kModeX) range = &input.x;
  }
  const int64_t elements = RangeSize(*range);
  const int64_t tiles = int64_t{parallelism_->group_tile_columns()} *
                        parallelism_->group_tile_rows();
  // Rounds up, so the last tiles may hold fewer elements or none: 100 elements on 8 tiles give 13
  // a tile, and the eighth tile holds 9.
  const int32_t per_tile = static_cast<int32_t>((elements + tiles - 1) / tiles);
  const float reciprocal = 1.0f / static_cast<float>(per_tile);

  const int32_t index = registers.AllocateScalar();
  const int32_t product = registers.AllocateScalar();
  const int32_t estimate = registers.AllocateScalar();
  // The float estimate rounds to the nearest tile: one too high at most.
  KORVEX_ASSEMBLER_STEP(steps.Unary(isa::ALU_INT_TO_FLOAT, estimate, start));
  // The immediate carries the bit pattern of the float, since the operand field is an integer.
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_FLOAT_MULTIPLY, estimate,
                                        estimate, FloatBits(reciprocal)));
  KORVEX_ASSEMBLER_STEP(steps.Unary(isa::ALU_FLOAT_TO_INT, estimate, estimate));
  KORVEX_ASSEMBLER_STEP(multiply.MultiplyImmediate(name, product, estimate,
                                                   per_tile, *layer_program_));
  const int32_t over = registers.AllocatePredicate();
  // With 13 elements a tile, start 25 gives 1.92, which rounds to 2. The product 26 exceeds 25, so
  // the estimate drops to 1.
  KORVEX_ASSEMBLER_STEP(
      steps.Registers(isa::ALU_GREATER, over, product, start));
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_SUBTRACT, estimate, estimate,
                                        1, Predicate{over, true}));
  // The product must be rebuilt from the corrected estimate before it is subtracted: 25 - 13
  // leaves index 12.
  KORVEX_ASSEMBLER_STEP(multiply.MultiplyImmediate(name, product, estimate,
                                                   per_tile, *layer_program_));
  KORVEX_ASSEMBLER_STEP(
      steps.Registers(isa::ALU_SUBTRACT, index, start, product));
  // An estimate one too low (a conversion that truncates a product just
  // below a multiple) leaves a whole tile's elements in the index.
  KORVEX_ASSEMBLER_STEP(
      steps.Immediate(isa::ALU_GREATER, over, index, per_tile - 1));
  // With 13 a tile, start 26 may come out just below 2 and truncate to 1, leaving index 13. As 13
  // is above 12, the estimate becomes 2 and the index 0. Both corrections hang on the same
  // predicate, so they happen together or not at all.
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_ADD, estimate, estimate, 1,
                                        Predicate{over, true}));
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_SUBTRACT, index, index,
                                        per_tile, Predicate{over, true}));
  registers.FreePredicate(over);

  // The row and byte address of the index inside the tile.
  KORVEX_CHECK(loop_nest_.size() > 0);
  // The trip count of the first loop is the number of memory rows one element of the sliced
  // dimension takes. With 4 rows an element, index 12 and base 100, the row address is 148; at a
  // row width of 32 the byte address is 4736.
  const int32_t rows_per_element = loop_nest_.At(0).Trip();
  KORVEX_ASSEMBLER_STEP(multiply.MultiplyImmediate(
      name, product, index, rows_per_element, *layer_program_));
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_ADD, row_address_register_,
                                        product, loop_nest_.base));
  KORVEX_ASSEMBLER_STEP(
      steps.Immediate(isa::ALU_SHIFT_LEFT, byte_address_register_,
                      row_address_register_, Log2(loop_nest_.row_width)));

  // The tile's number: its place in its group, then the groups before it
  // along x.
  if (parallelism_->groups_x() == 1) {
    // With one group along x the general formula below reduces to the estimate itself, so the
    // column count need not be a power of two here.
    KORVEX_ASSEMBLER_STEP(
        steps.Immediate(isa::ALU_ADD, tile, estimate, tile_base));
  } else {
    const int32_t columns = parallelism_->group_tile_columns();
    if (columns <= 0 || (columns & (columns - 1)) != 0) {
      return absl::InternalError("Model parallelism x is not power of two.");
    }
    // The mask and the shift split the estimate into column and row within the group, which works
    // only for a power of two. With 4 columns and 2 groups along x, estimate 6 is column 2 of row
    // 1. A full row spans 8 tiles, so the tile is 1 * 8 + 2 = 10, plus the base.
    KORVEX_ASSEMBLER_STEP(
        steps.Immediate(isa::ALU_AND, tile, estimate, columns - 1));
    KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_SHIFT_RIGHT_ARITHMETIC,
                                          product, estimate, Log2(columns)));
    KORVEX_ASSEMBLER_STEP(multiply.MultiplyImmediate(
        name, product, product, parallelism_->groups_x() * columns,
        *layer_program_));
    KORVEX_ASSEMBLER_STEP(steps.Registers(isa::ALU_ADD, tile, tile, product));
    KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_ADD, tile, tile, tile_base));
  }
  registers.FreeScalar(estimate);
  registers.FreeScalar(product);
  registers.FreeScalar(index);
  return absl::OkStatus();
}

// Bit n stands for tile n, so tile 5 gives 32. The temporary can be freed at once because the
// emitted instructions already carry its number.
absl::Status DynamicSliceCodeGenerator::OneHot(int32_t tile) {
  ScalarSteps steps(*instruction_emitter_, *layer_program_);
  const int32_t one = register_allocator_->AllocateScalar();
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_MOVE, one, 0, 1));
  KORVEX_ASSEMBLER_STEP(
      steps.Registers(isa::ALU_SHIFT_LEFT, bitmap_registers_[0], one, tile));
  KORVEX_ASSEMBLER_STEP(
      instruction_emitter_->EmptyScalarBundle("", AppendInstruction()));
  register_allocator_->FreeScalar(one);
  return absl::OkStatus();
}

// SearchTile assumes the same number of elements on each tile but the last ones. A dynamic slice
// along y takes its extents from the tile records instead, through ComputeYTile.
absl::Status DynamicSliceCodeGenerator::FindSourceTile(int32_t start,
                                                       int32_t tile_base) {
  if (Is(layer_kind::kDynamicSlice) && Mode() == kModeY) {
    return absl::InternalError(
        "FindSourceTile does not work for dynamic slice along y dim.");
  }
  const int32_t tile = register_allocator_->AllocateScalar();
  KORVEX_RETURN_IF_ERROR(SearchTile(start, tile, tile_base));
  KORVEX_ASSEMBLER_STEP(OneHot(tile));
  register_allocator_->FreeScalar(tile);
  return absl::OkStatus();
}

// Emits an unrolled linear search, one block per tile row, and then address code shared by all
// rows. With rows of 4, 4 and 2 elements and start 6, the test 6 < 4 fails and 6 < 8 holds, so the
// code leaves with tile row 1 and offset 2. A start beyond the last row falls through with the
// last row's values.
absl::Status DynamicSliceCodeGenerator::ComputeYTile(
    const model::MemoryBuffer& buffer, const LayerTileInfo& tiles,
    int32_t column, int32_t start, int32_t tile_row) {
  const bool slice = Is(layer_kind::kDynamicSlice);
  if (!(slice || Is(layer_kind::kDynamicUpdateSlice)) || Mode() != kModeY) {
    return absl::InternalError(
        "ComputeYTile: expect dynamic slice along y dim.");
  }
  ScalarSteps steps(*instruction_emitter_, *layer_program_);
  emit::RegisterAllocator& registers = *register_allocator_;
  const int32_t inside = registers.AllocateScalar();
  const int32_t found = registers.AllocatePredicate();
  const int32_t view_shift = registers.AllocateScalar();
  const int32_t address = buffer.address();
  auto release = [&] {
    registers.FreePredicate(found);
    registers.FreeScalar(inside);
    registers.FreeScalar(view_shift);
  };

  // Row by row: when the start lies in the row, jump past the other rows
  // with the row's registers set (each row is five instructions).
  const std::vector<model::MemoryBuffer>& first_inputs =
      tiles.rows.at(0).at(column).input_buffers;
  KORVEX_CHECK(!first_inputs.empty());
  const int32_t first_offset = first_inputs[0].SliceByteOffset();
  const int32_t rows = parallelism_->group_tile_rows();
  int32_t before = 0;
  for (int32_t i = 0; i < rows; ++i) {
    const TileInfo& record = tiles.rows.at(i).at(column);
    KORVEX_CHECK(!slice || !record.input_buffers.empty());
    // A slice reads the layer's input and an update writes its output, so the extents come from
    // the matching buffer.
    const model::MemoryBuffer& piece =
        slice ? record.input_buffers[0] : record.output_buffer;
    // The shared code after the search adds one base address for whichever row was found, so the
    // pieces must agree on it. Empty pieces are exempt.
    if (!piece.slice().box.empty() && piece.address() != address) {
      return absl::InternalError(
          "ComputeYTile: expect valid tiles have the same base address.");
    }
    KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_MOVE, tile_row, 0, i));
    // Records how far this row's slice offset differs from that of the first row. Only a slice
    // adds it later, but it is emitted for updates too, which keeps the block length the jump
    // relies on.
    KORVEX_ASSEMBLER_STEP(steps.Immediate(
        isa::ALU_MOVE, view_shift, 0, piece.SliceByteOffset() - first_offset));
    KORVEX_ASSEMBLER_STEP(
        steps.Immediate(isa::ALU_SUBTRACT, inside, start, before));
    // The order matters: the subtraction above needs the elements before this row, the comparison
    // below those up to its end.
    before += static_cast<int32_t>(model::Extent(piece.slice().box.y));
    KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_LESS, found, start, before));
    // The distance counts from the jump itself to the first instruction after the last block. With
    // 4 rows, the jump of row 1 is instruction 9 and 5 * 3 - 4 = 11 leads to 20, the end of 4
    // blocks of 5. Adding or removing an instruction in the block means changing both constants.
    KORVEX_ASSEMBLER_STEP(instruction_emitter_->JumpInstruction(
        "", found, 5 * (rows - i) - 4, /*flag=*/false, AppendInstruction()));
  }
  // The rows of the column must cover the whole y range of the input, or the search would assign
  // some starts to the wrong tile.
  if (before != RangeSize(layer_.InputShape(0).y)) {
    release();
    return absl::InternalError(
        "ComputeYTile: inconsistent number of iterations.");
  }

  const int64_t height = model::Extent(buffer.allocated().box.y);
  const int64_t bytes = buffer.RequiredBytes();
  // The division must be exact, as the quotient is the stride of one y step: 4096 bytes over
  // height 8 give 512, so offset 2 lies 1024 bytes in.
  KORVEX_CHECK(height > 0 && bytes % height == 0);
  KORVEX_ASSEMBLER_STEP(integer_multiply_code_generator_->MultiplyImmediate(
      layer_.name(), byte_address_register_, inside,
      static_cast<int32_t>(bytes / height), *layer_program_));
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_ADD, byte_address_register_,
                                        byte_address_register_,
                                        buffer.SliceByteOffset() + address));
  if (slice) {
    KORVEX_ASSEMBLER_STEP(steps.Registers(isa::ALU_ADD, byte_address_register_,
                                          byte_address_register_, view_shift));
  }
  // Here the byte address comes first and the row address is derived from it, the reverse of
  // SearchTile. The shift drops any offset within a row.
  KORVEX_ASSEMBLER_STEP(
      steps.Immediate(isa::ALU_SHIFT_RIGHT_LOGICAL, row_address_register_,
                      byte_address_register_, Log2(loop_nest_.row_width)));
  release();
  return absl::OkStatus();
}

// Tiles are numbered row by row: with 4 columns, row 2 and column 1 give tile 9, hence bitmap 512.
absl::Status DynamicSliceCodeGenerator::ColumnBitmap(int32_t tile_row,
                                                     int32_t column) {
  ScalarSteps steps(*instruction_emitter_, *layer_program_);
  const int32_t tile = register_allocator_->AllocateScalar();
  KORVEX_ASSEMBLER_STEP(integer_multiply_code_generator_->MultiplyImmediate(
      layer_.name(), tile, tile_row, parallelism_->group_tile_columns(),
      *layer_program_));
  KORVEX_ASSEMBLER_STEP(steps.Immediate(isa::ALU_ADD, tile, tile, column));
  KORVEX_ASSEMBLER_STEP(OneHot(tile));
  register_allocator_->FreeScalar(tile);
  return absl::OkStatus();
}

// Searches column 0 only and applies the tile row and addresses found there to the whole row of
// tiles.
absl::Status
DynamicSliceCodeGenerator::ComputeBaseAddressAndAllMulticastBitmaps(
    const model::MemoryBuffer& buffer, const LayerTileInfo& tiles,
    int32_t start) {
  if (!Is(layer_kind::kDynamicUpdateSlice) || Mode() != kModeY) {
    return absl::InternalError(
        "ComputeBaseAddressAndAllMulticastBitmaps: layer must be dynamic "
        "update slice along y dim.");
  }
  ScalarSteps steps(*instruction_emitter_, *layer_program_);
  const int32_t tile_row = register_allocator_->AllocateScalar();
  KORVEX_ASSEMBLER_STEP(ComputeYTile(buffer, tiles, 0, start, tile_row));
  KORVEX_ASSEMBLER_STEP(ColumnBitmap(tile_row, 0));
  // The other tiles of the row lie next to it.
  for (size_t k = 1; k < bitmap_registers_.size(); ++k) {
    // Moving one column right moves the bit up by one: in row 1 of 4 columns, register 0 holds 16
    // and registers 1 to 3 get 32, 64 and 128.
    KORVEX_ASSEMBLER_STEP(
        steps.Immediate(isa::ALU_SHIFT_LEFT, bitmap_registers_[k],
                        bitmap_registers_[0], static_cast<int32_t>(k)));
  }
  register_allocator_->FreeScalar(tile_row);
  return absl::OkStatus();
}

// The instruction must not be an element of the layer program: the code emitted first appends to
// that vector and may move its elements, leaving the reference dangling before it is used.
absl::Status DynamicSliceCodeGenerator::ComputeAndUpdateOverwriteInfo(
    const model::MemoryBuffer& buffer, const LayerTileInfo& tiles,
    int32_t column, int32_t count, int32_t start,
    isa::InstructionProto& instruction) {
  if (!Is(layer_kind::kDynamicSlice) || Mode() != kModeY) {
    return absl::InternalError(
        "ComputeAndUpdateOverwriteInfo: layer must be dynamic slice along y "
        "dim.");
  }
  const int32_t tile_row = register_allocator_->AllocateScalar();
  KORVEX_ASSEMBLER_STEP(ComputeYTile(buffer, tiles, column, start, tile_row));
  KORVEX_ASSEMBLER_STEP(ColumnBitmap(tile_row, column));
  AttachOverwriteInfo(count, instruction);
  register_allocator_->FreeScalar(tile_row);
  return absl::OkStatus();
}

void DynamicSliceCodeGenerator::AttachOverwriteInfo(
    int32_t count, isa::InstructionProto& instruction) {
  KORVEX_CHECK(instruction.tile_enables().empty());
  for (int32_t i = 0; i < count; ++i) instruction.add_tile_enables(false);
  isa::InstructionField5Proto& control = *instruction.mutable_tile_control();
  control.set_tile_mask_register(bitmap_registers_[0]);
  control.set_tiles_from_register(true);
  // An instruction without a DMA counts as type 0 and so ends in the fatal error below.
  const int32_t type =
      instruction.has_dma() ? instruction.dma().dma_opcode() : 0;
  // The tile mask is already set at this point, while the base address and the DMA mode stay as
  // they were.
  if (type == 1 && !multicast_) return;
  if (type != 1 && type != 4) Fatal("Overwrite info on an unexpected DMA");
  control.set_base_address_register(row_address_register_);
  instruction.mutable_dma()->set_dma_mode(isa::RANGE2_1);
}

// Sets only the tile selection and leaves the base address alone, so it does not depend on the
// kind of instruction. After ComputeBaseAddressAndAllMulticastBitmaps, index k selects column k of
// the row found.
void DynamicSliceCodeGenerator::PredicateOnRegister(
    int32_t count, int32_t index, isa::InstructionProto& instruction) {
  KORVEX_CHECK(instruction.tile_enables().empty());
  KORVEX_CHECK(index >= 0 &&
               index < static_cast<int32_t>(bitmap_registers_.size()));
  for (int32_t i = 0; i < count; ++i) instruction.add_tile_enables(false);
  isa::InstructionField5Proto& control = *instruction.mutable_tile_control();
  control.set_tile_mask_register(bitmap_registers_[index]);
  control.set_tiles_from_register(true);
}

// Also switches off tile selection by register, which undoes an earlier PredicateOnRegister or
// AttachOverwriteInfo. To have both the byte base and a register mask, call this one first. The
// tile enables are left as they are.
absl::Status DynamicSliceCodeGenerator::OverwriteByteBaseAddress(
    isa::InstructionProto& instruction) {
  isa::InstructionField5Proto& control = *instruction.mutable_tile_control();
  control.set_base_address_register(byte_address_register_);
  control.set_tile_mask_register(0);
  control.set_tiles_from_register(false);
  // The same mode value goes into a different field for a DMA than for a tensor operation. For any
  // other instruction the control fields above have already changed when the error is returned.
  if (instruction.has_dma() && instruction.dma().dma_opcode() == 6) {
    instruction.mutable_dma()->set_dma_mode(isa::RANGE2_1);
    return absl::OkStatus();
  }
  if (instruction.has_tensor_operation()) {
    instruction.mutable_tensor_operation()->mutable_operation()->set_flag_38(
        isa::RANGE2_1);
    return absl::OkStatus();
  }
  return absl::InternalError("OverwriteByteBaseAddress: unhandled instruction");
}

}  // namespace korvex::codegen
