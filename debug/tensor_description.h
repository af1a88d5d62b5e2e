#ifndef KORVEX_DEBUG_TENSOR_DESCRIPTION_H_
#define KORVEX_DEBUG_TENSOR_DESCRIPTION_H_

#include <cstdint>
#include <string>

#include "model/shapes/memory_buffer.h"

namespace korvex::debug {

// One host buffer of an executable as the runtime provides it: the
// scalar-memory rows that receive its host address, its size and what it
// is. Kinds 5 ("TILE_TRACE") and 6 ("SCALAR_TRACE") are the trace buffers.
struct TensorDescription {
  model::RowMemoryBuffer buffer{0, 0};
  int32_t size_bytes = 0;
  std::string name;
  int32_t kind = 0;
  int32_t value = 0;
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TENSOR_DESCRIPTION_H_
