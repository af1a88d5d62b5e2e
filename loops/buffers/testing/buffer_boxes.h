#ifndef KORVEX_LOOPS_BUFFERS_TESTING_BUFFER_BOXES_H_
#define KORVEX_LOOPS_BUFFERS_TESTING_BUFFER_BOXES_H_

#include <cstdint>

#include "loops/buffers/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

// Short forms of buffer boxes for tests.

namespace korvex::tiles::testing {

inline model::TensorLayout Box(model::Interval z, model::Interval x = {0, 0},
                               model::Interval y = {0, 0},
                               model::Interval batch = {0, 0},
                               model::Interval thread = {0, 0}) {
  model::TensorLayout layout;
  layout.box = model::TensorBox{z, x, y, batch, thread};
  return layout;
}

// A box buffer placed at `address`.
inline MemoryBuffer Placed(const model::TensorLayout& allocated,
                           int32_t row_width = 4, int32_t data_type = 0,
                           int32_t address = 0) {
  MemoryBuffer buffer(row_width, data_type, allocated);
  buffer.byte_address = address;
  return buffer;
}

// The same buffer with a slice.
inline MemoryBuffer Sliced(MemoryBuffer buffer,
                           const model::TensorLayout& slice) {
  buffer.SetSlice(slice);
  return buffer;
}

// A parameter buffer of `z_in` x `z_out` elements whose rows hold
// `z_in_per_cell` z_in elements of `cells` cells per z_out, `z_out_per_row`
// z_out side by side, kept `buffers` times.
inline TensorMemoryBuffer Parameters(int32_t row_width, int32_t line_bytes,
                                     int32_t z_in, int32_t z_out,
                                     int32_t z_in_per_cell,
                                     int32_t z_out_per_row, int32_t cells,
                                     int32_t buffers = 1) {
  model::ParameterTensorLayout layout;
  layout.tensor = Box({0, z_in - 1}, {0, 0}, {0, 0}, {0, z_out - 1});
  layout.tensor.row = model::ParameterRowLayout{
      {0, z_in_per_cell - 1}, {0, z_out_per_row - 1}, cells};
  layout.memory = model::ParameterMemoryLayout{
      {0, z_in - 1}, {0, 0}, {0, 0}, {0, z_out - 1}, {0, 0}, {0, buffers - 1}};
  return TensorMemoryBuffer(row_width, 0, line_bytes, layout);
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_LOOPS_BUFFERS_TESTING_BUFFER_BOXES_H_
