#include "program/memory_buffer_initializers.h"

namespace korvex::program {
namespace {

model::RowMemoryBuffer& RowsUpTo(int32_t width, int32_t rows, int64_t address,
                                 model::RowMemoryBuffer& buffer) {
  buffer = model::RowMemoryBuffer(width, rows);
  buffer.byte_address = static_cast<int32_t>(address);
  return buffer;
}

// All `rows` rows of `width` bytes, starting at row `row` taken modulo them.
model::RowMemoryBuffer& RowsFrom(int32_t width, int32_t rows, int32_t row,
                                 model::RowMemoryBuffer& buffer) {
  return RowsUpTo(width, rows, int64_t{rows > 0 ? row % rows : 0} * width,
                  buffer);
}

}  // namespace

model::MemoryBuffer& InitRangeMemoryBuffer(const tiles::MemoryGeometry& memory,
                                           int32_t rows, int32_t extent,
                                           model::MemoryBuffer& buffer) {
  const int32_t width = memory.narrow_row_bytes;
  model::TensorLayout box;
  box.box.z = {0, extent * width - 1};
  box.box.x = box.box.y = box.box.batch = box.box.thread = {0, 0};
  buffer = model::MemoryBuffer(width, /*data_type=*/0, box);
  buffer.element_bytes = 1;
  buffer.SetSlice(box);
  buffer.byte_address = rows * width;
  return buffer;
}

model::TensorMemoryBuffer& InitLayoutMemoryBuffer(
    const tiles::MemoryGeometry& memory, int32_t rows, int32_t extent,
    model::TensorMemoryBuffer& buffer) {
  const int32_t cell = memory.line_bytes;
  const int32_t cells = cell > 0 ? memory.line_row_bytes / cell : 0;
  model::ParameterTensorLayout layout;
  layout.memory.z_in = {0, extent - 1};
  // One copy of the rows: a complete layout answers its row count.
  layout.memory.x = layout.memory.y = layout.memory.batch =
      layout.memory.buffer = {0, 0};
  layout.memory.z_out = {0, cells - 1};
  layout.tensor.row.z_in_per_cell = {0, 0};
  layout.tensor.row.z_out = {0, cells - 1};
  layout.tensor.row.cells_per_z_out = 1;
  // The tensor box is the memory box: z_in, x, y, z_out, batch.
  layout.tensor.box.z = layout.memory.z_in;
  layout.tensor.box.x = layout.memory.x;
  layout.tensor.box.y = layout.memory.y;
  layout.tensor.box.batch = layout.memory.z_out;
  layout.tensor.box.thread = layout.memory.batch;
  buffer = model::TensorMemoryBuffer(memory.line_row_bytes, /*data_type=*/0,
                                     cell, layout);
  buffer.byte_address = rows * cell;
  return buffer;
}

model::RowMemoryBuffer& InitRowsMemoryBufferA(
    const tiles::MemoryGeometry& memory, int32_t row,
    model::RowMemoryBuffer& buffer) {
  return RowsFrom(memory.memory_a_row_bytes, memory.memory_a_rows, row, buffer);
}

model::RowMemoryBuffer& InitRowsMemoryBufferB(
    const tiles::MemoryGeometry& memory, int32_t row,
    model::RowMemoryBuffer& buffer) {
  return RowsFrom(memory.memory_b_row_bytes, memory.memory_b_rows, row, buffer);
}

model::RowMemoryBuffer& InitEmptyMemoryBuffer(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer) {
  return RowsUpTo(memory.memory_c_row_bytes, memory.memory_c_rows, 0, buffer);
}

model::RowMemoryBuffer& InitWholeMemoryBuffer(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer) {
  return RowsUpTo(memory.memory_c_row_bytes, memory.memory_c_rows,
                  int64_t{memory.memory_c_row_bytes} * memory.memory_c_rows,
                  buffer);
}

model::RowMemoryBuffer& InitEmptyMemoryBufferM4(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer) {
  return RowsUpTo(memory.memory_d_row_bytes, memory.memory_d_rows, 0, buffer);
}

}  // namespace korvex::program
