#ifndef KORVEX_LOOPS_BUFFERS_MEMORY_BUFFER_H_
#define KORVEX_LOOPS_BUFFERS_MEMORY_BUFFER_H_

// The memory buffers live with the model's shapes, where the memory planner
// above this folder reaches them too; tile-level code names them here.

#include "model/shapes/memory_buffer.h"

namespace korvex::tiles {

using model::BoxInterval;
using model::Extent;
using model::InitPartialMemoryBuffer;
using model::MemoryBuffer;
using model::MemoryBufferBase;
using model::RowMemoryBuffer;
using model::SameLayout;
using model::ScalarMemoryBuffer;
using model::StridedBoxContains;
using model::TensorMemoryBuffer;
using model::Volume;

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUFFERS_MEMORY_BUFFER_H_
